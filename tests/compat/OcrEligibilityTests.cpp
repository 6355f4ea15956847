// The OCR eligibility classifier over the two extension lists of the machine root (a scratch
// registry each), the PDF helper's report of the maker's own PDF files and the HTML page that
// carries a native document.
#include <gtest/gtest.h>
#include <windows.h>
#include <stdio.h>
#include <string>
#include <vector>
#include "QivTest.h"
#include "compat/OcrEligibility.h"
#include "PathNames.h"

using namespace qiv;

namespace {

using qivtest::TestFolder;

void WriteText(const std::wstring& path, const std::string& text)
{
    FILE* f = _wfopen(path.c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

// The string values of a list key below the maker's machine root (redirected by the scratch
// registry), one value per entry given.
void SetList(const wchar_t* key, const std::vector<std::wstring>& values)
{
    HKEY k;
    const std::wstring path = std::wstring(L"Software\\Corvanta\\") + key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    int n = 0;
    for (const std::wstring& v : values) {
        const std::wstring name = L"v" + std::to_wstring(n++);
        RegSetValueExW(k, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                       DWORD((v.size() + 1) * sizeof(wchar_t)));
    }
    RegCloseKey(k);
}

struct Case {
    const wchar_t* path;
    BOOL linkFile;
    int want;
};

void Check(const Case* cases, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        EXPECT_EQ(ClassifyFileForOcr(cases[i].path, cases[i].linkFile), cases[i].want)
            << qivtest::WideToUtf8(cases[i].path) << " link file " << cases[i].linkFile;
}

const char kQivPage[] =
    "<html><meta content=\"image/qiv\"><object classid=\"clsid:9C134253-E8A3-4759-9F98-302B7981922E\">"
    "<param name=\"f\" value=\"file.qiv\"><param name=\"SourceBitmap\"></object><script>x()</script>TWFu\"";

} // namespace

TEST(OcrEligibility, DefaultListsTakeImagesAndNativeDocuments)
{
    qivtest::ScratchRegistry scratch;
    const Case cases[] = {
        {L"C:\\scans\\PAGE.TIF", FALSE, OcrFileImage},
        {L"C:\\scans\\page.tiff", FALSE, OcrFileImage},
        {L"C:\\scans\\fax.Dcx", FALSE, OcrFileImage},
        {L"C:\\scans\\any.pdf", FALSE, OcrFileImage},
        {L"C:\\docs\\Letter.QIV", FALSE, OcrFileNative},
        {L"C:\\docs\\Letter.qiv", TRUE, OcrFileNative},
        // ".tif" is in the list because ";" follows it there; ".ti" is not.
        {L"C:\\scans\\page.ti", FALSE, OcrFileOther},
        {L"C:\\scans\\page.if", FALSE, OcrFileOther},
        {L"C:\\web\\start.url", FALSE, OcrFileOther},
        {L"C:\\web\\start.URL", TRUE, OcrFileText},
        {L"C:\\web\\start.urls", TRUE, OcrFileOther},
        {L"C:\\docs\\notes.txt", FALSE, OcrFileOther},
        // No extension: none at all, a dot only in a folder name, a trailing dot.
        {L"C:\\docs\\README", FALSE, OcrFileOther},
        {L"C:\\v1.tif\\README", FALSE, OcrFileOther},
        {L"C:/scans.tif/page", FALSE, OcrFileOther},
        {L"C:\\docs\\README.", FALSE, OcrFileOther},
        {L"", TRUE, OcrFileOther},
        {nullptr, TRUE, OcrFileOther},
    };
    Check(cases, sizeof cases / sizeof cases[0]);
}

TEST(OcrEligibility, EmptyTextIsInNoList)
{
    // The classifier relies on this for a file without extension: the empty text followed by ";"
    // would be found in any list.
    EXPECT_EQ(IsInSemicolonList(L"", L".tiff;.tif;.pdf;.dcx;"), 0);
    EXPECT_EQ(IsInSemicolonList(L".TIF", L".tiff;.tif;.pdf;.dcx;"), 1);
    EXPECT_EQ(IsInSemicolonList(L".ti", L".tiff;.tif;.pdf;.dcx;"), 0);
}

TEST(OcrEligibility, ListedTextFilesAndTheMakersPdf)
{
    qivtest::ScratchRegistry scratch;
    TestFolder dir;
    // Values joined with ";" after each; case is ignored.
    // A folder stored among the values must not make a file without extension a text file.
    SetList(kOcrTextExtsKey, {L".TXT;.pdf", L".htm;.html;", L".qiv", L"C:\\Tools.old\\Viewer"});
    SetList(kOcrImageExtsKey, {L".png;.url"});
    const std::wstring makers = dir / L"makers.pdf", other = dir / L"other.pdf", page = dir / L"doc.htm",
                       plain = dir / L"plain.html", qivNamed = dir / L"x.qiv", missing = dir / L"missing.pdf";
    WriteText(makers, "QPDF 2 100 100 200 0 maker\n");
    WriteText(other, "QPDF 2 100 100 200 0\n");
    WriteText(page, kQivPage);
    WriteText(plain, "<html><body>text</body></html>");
    const Case cases[] = {
        {makers.c_str(), FALSE, OcrFileImage},
        {other.c_str(), FALSE, OcrFileText},
        {missing.c_str(), FALSE, OcrFileText},
        {page.c_str(), FALSE, OcrFileNative},
        {plain.c_str(), FALSE, OcrFileText},
        {L"C:\\docs\\Notes.Txt", FALSE, OcrFileText},
        {L"D:\\Tools.old\\Viewer", FALSE, OcrFileOther},
        // ".qiv" answers 0 whatever the lists say.
        {qivNamed.c_str(), FALSE, OcrFileNative},
        // The lists replace the default: .tif is no longer an image.
        {L"C:\\scans\\page.tif", FALSE, OcrFileOther},
        {L"C:\\scans\\page.png", FALSE, OcrFileImage},
        // ".url" listed: an image without the flag, a text file with it.
        {L"C:\\web\\a.url", FALSE, OcrFileImage},
        {L"C:\\web\\a.url", TRUE, OcrFileText},
    };
    Check(cases, sizeof cases / sizeof cases[0]);

    EXPECT_EQ(IsOcrCandidateFile(qivNamed.c_str()), 1);
    EXPECT_EQ(IsOcrCandidateFile(page.c_str()), 1);
    EXPECT_EQ(IsOcrCandidateFile(makers.c_str()), 1);
    EXPECT_EQ(IsOcrCandidateFile(L"C:\\scans\\page.png"), 1);
    EXPECT_EQ(IsOcrCandidateFile(other.c_str()), 0);
    EXPECT_EQ(IsOcrCandidateFile(plain.c_str()), 0);
    EXPECT_EQ(IsOcrCandidateFile(L"C:\\docs\\README"), 0);
    EXPECT_EQ(IsOcrCandidateFile(L"C:\\web\\a.url"), 1) << "the candidate test passes no link-file flag";
    EXPECT_EQ(IsOcrCandidateFile(nullptr), 0);
}

TEST(OcrEligibility, MakersPdfOnlyCountsAmongTheTextExtensions)
{
    qivtest::ScratchRegistry scratch;
    TestFolder dir;
    const std::wstring makers = dir / L"makers.pdf";
    WriteText(makers, "QPDF 1 100 100 200 0 maker\n");
    SetList(kOcrImageExtsKey, {L".tif;"});
    EXPECT_EQ(ClassifyFileForOcr(makers.c_str(), FALSE), OcrFileOther) << "neither list names .pdf";
}

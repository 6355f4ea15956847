// The OCR eligibility classifier.
#include "compat/OcrEligibility.h"
#include "core/Guard.h"
#include "formats/HtmlPage.h"
#include "standins/PDFUtil/PdfHelper.h"
#include "PathNames.h"
#include "RegComIniHelpers.h"
#include "WideStr.h"
#include <new>
#include <string>

namespace qiv {

const wchar_t kOcrTextExtsKey[] = L"Tessarine\\SupportedTextExts";
const wchar_t kOcrImageExtsKey[] = L"Tessarine\\ImageExtsForOCR";
const wchar_t kOcrImageExtsDefault[] = L".tiff;.tif;.pdf;.dcx;";

namespace {

std::wstring LowerAscii(std::wstring text)
{
    for (wchar_t& c : text)
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    return text;
}

// Non-zero when the PDF helper reports the file as made by the maker. The helper is outside
// code: a fault inside it answers 0.
int IsMakersPdf(const wchar_t* path)
{
    alignas(CPDF) unsigned char room[sizeof(CPDF)];
    CPDF* pdf = nullptr;
    int made = 0;
    if (GuardedCall([&] { pdf = new (room) CPDF(path); }) || !pdf)
        return 0;
    if (GuardedCall([&] { made = pdf->IsCRVT(); }))
        made = 0;
    GuardedCall([&] { pdf->~CPDF(); });
    return made;
}

} // namespace

int ClassifyFileForOcr(const wchar_t* path, BOOL linkFile)
{
    if (!path)
        return OcrFileOther;
    const std::wstring ext = LowerAscii(GetPathExtension(path));
    // No extension: no dot at all, or the last dot in a folder's name. An empty search text would
    // be found in any list.
    if (ext.empty() || ext.find_first_of(L"\\/") != std::wstring::npos)
        return OcrFileOther;
    const std::wstring textList = JoinRegValueStrings(kOcrTextExtsKey, L"", FALSE);
    const std::wstring imageList = JoinRegValueStrings(kOcrImageExtsKey, kOcrImageExtsDefault, FALSE);

    const bool isLinkFile = linkFile && ext == L".url";
    if (ext == L".qiv")
        return OcrFileNative;
    if (IsInSemicolonList(ext, textList.c_str()) || isLinkFile) {
        if (ext == L".pdf")
            return IsMakersPdf(path) ? OcrFileImage : OcrFileText;
        if (ext.find(L".htm") != std::wstring::npos && IsQivHtmlPage(path))
            return OcrFileNative;
        return OcrFileText;
    }
    if (IsInSemicolonList(ext, imageList.c_str()))
        return OcrFileImage;
    return OcrFileOther;
}

int IsOcrCandidateFile(const wchar_t* path)
{
    const int answer = ClassifyFileForOcr(path, FALSE);
    return answer == OcrFileImage || answer == OcrFileNative ? 1 : 0;
}

} // namespace qiv

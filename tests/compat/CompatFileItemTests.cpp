// File items and the outside viewer against the compatibility DLL, as the host calls FI_GetItemType
// (by ordinal) and as a link calls link service 127: a ".pdf" file is left to the extension lists
// and the viewer even where a filter plug-in lists the PDF import; the viewer is given the path in
// 260 bytes; a page may have up to 40000 rows. The formats come from the stand-in filter plug-in
// QIVFILT.flt in the utilities folder, the viewer is the stand-in sccvw.dll.
#include <gtest/gtest.h>
#include <windows.h>
#include <memory>
#include <string>
#include <vector>
#include "BuildNumbers.h"
#include "LinkTestKit.h"
#include "QivTest.h"

using namespace qiv;

namespace {

typedef int32_t(WINAPI* GetTypeFn)(const wchar_t*);
typedef uint32_t(QIV_CDECL* ConvertFn)(const wchar_t*, const wchar_t*, int32_t, uint32_t, uint32_t(QIV_CDECL*)(uint32_t),
                                       uint32_t);

const wchar_t kLink[] = L"FILEITEM.G32";
const wchar_t kMakerKey[] = L"Software\\Corvanta\\Tessarine";

std::wstring DovOvoText(UINT id) {
    HMODULE res = LoadLibraryExW((qivtest::ExeDir() + L"\\DovOvo.Dll").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    wchar_t text[256] = {};
    if (res) {
        LoadStringW(res, id, text, 256);
        FreeLibrary(res);
    }
    return text;
}

bool WriteBytes(const std::wstring& path, const std::string& bytes) { return qivtest::WriteFileBytes(path, bytes); }

class CompatFileItems : public linktest::OneItemTest {
protected:
    qivtest::ItemContext context;
    std::wstring viewerDir;

    CompatFileItems() : OneItemTest(kLink) {}
    void SetUp() override {
        OneItemTest::SetUp();
        if (HasFatalFailure()) return;
        if (!dir.empty() && dir.back() == L'\\') dir.pop_back();
        // The viewer stand-in, from the current build's folder.
        viewerDir = dir + L"\\viewer";
        CreateDirectoryW(viewerDir.c_str(), nullptr);
        ASSERT_TRUE(CopyFileW((qivtest::ExeDir() + L"\\..\\sccvw.dll").c_str(), (viewerDir + L"\\sccvw.dll").c_str(), FALSE));
        Setting(L"Directories", L"Inso", viewerDir);
        // A filter plug-in that lists the imports of format codes 32 (PDF) and 33 (AWD).
        const std::wstring filters = dir + L"\\filters";
        CreateDirectoryW(filters.c_str(), nullptr);
        const std::wstring flt = filters + L"\\import.flt";
        ASSERT_TRUE(CopyFileW((qivtest::ExeDir() + L"\\QIVFILT.flt").c_str(), flt.c_str(), FALSE));
        // The build's own names of the two codes (texts 140 and 141 of its import table).
        const std::wstring pdf = DovOvoText(140), awd = DovOvoText(141);
        ASSERT_FALSE(pdf.empty() || awd.empty());
        ASSERT_TRUE(WriteBytes(flt + L".cfg", "I|" + qivtest::WideToUtf8(pdf) + "|.PDF|1|0|0x1|0\r\nI|" +
                                                  qivtest::WideToUtf8(awd) + "|.AWD|1|0|0x1|0\r\n"));
        Setting(L"Directories", L"QivUtilities", filters);
        Setting(L"SupportedTextExts", L"v0", L".txt;.pdf");
        Setting(L"AsciiExts", L"v0", L".txt");
        Setting(L"SupportedImageExts", L"v0", L".tif");
    }
    void BeforeUnload() override { LeaveLink(); }

    void Setting(const wchar_t* key, const wchar_t* name, const std::wstring& value) {
        linktest::SetString(HKEY_LOCAL_MACHINE, std::wstring(kMakerKey) + L"\\" + key, name, value);
    }
    // An item of the host's own link, for the FI_ exports.
    void MakeHostItem() {
        ASSERT_NE(qivtest::CreateHostItem(host->Services(), host->HostLinkId()), 0u);
    }
    void EnterLink() { context.Enter(host->Entries(), linkId, itemId); }
    void LeaveLink() { context.Leave(); }
    GetTypeFn GetType() {
        return reinterpret_cast<GetTypeFn>(GetProcAddress(host->Host().Dll(), MAKEINTRESOURCEA(18)));
    }
    std::wstring WriteFileAt(const std::wstring& name, const std::string& bytes) {
        const std::wstring p = dir + L"\\" + name;
        EXPECT_TRUE(WriteBytes(p, bytes));
        return p;
    }
    // The viewer stand-in's log lines that begin with `prefix`.
    std::vector<std::wstring> ViewerLines(const std::wstring& prefix) {
        std::vector<std::wstring> out;
        HMODULE m = GetModuleHandleW((viewerDir + L"\\sccvw.dll").c_str());
        if (!m) return out;
        auto log = reinterpret_cast<const wchar_t*(__cdecl*)()>(GetProcAddress(m, "SccStandin_Log"));
        std::wstring line;
        for (const wchar_t* p = log(); *p; ++p) {
            if (*p != L'\n') { line += *p; continue; }
            if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
            line.clear();
        }
        return out;
    }
};

} // namespace

// The plug-in's AWD import makes a ".awd" file an image; its PDF import does not: a ".pdf" file
// goes on to the text list and the viewer, which renders it (the current build answers 1).
TEST_F(CompatFileItems, APdfFileIsLeftToTheListsAndTheViewer) {
    MakeHostItem();
    const GetTypeFn getType = GetType();
    ASSERT_NE(getType, nullptr);
    EXPECT_EQ(getType(WriteFileAt(L"fax.awd", "fax").c_str()), 1);
    EXPECT_EQ(getType(WriteFileAt(L"report.PDF", "%PDF-1.4\r\nplain enough\r\n").c_str()), 2);
    EXPECT_EQ(ViewerLines(L"2074 337785=").size(), 1u);   // the viewer was asked, for the PDF file
    EXPECT_EQ(host->boxes.Count(), 0u) << linktest::BoxTexts(host->boxes);
}

// The path goes to the viewer in 260 bytes of the ANSI code page: a path whose form there takes
// more is not opened, and the file's kind stays unknown. Only a code page of several bytes a
// character (where a kana takes two) gives a path of fewer than 260 characters such a form.
TEST_F(CompatFileItems, AViewerPathOfMoreThan260BytesIsNotOpened) {
    CPINFO cp = {};
    if (!GetCPInfo(CP_ACP, &cp) || cp.MaxCharSize < 2)
        GTEST_SKIP() << "the ANSI code page " << GetACP() << " has one byte a character";
    MakeHostItem();
    // Two names of 70 kana (a file name of the Linux side holds at most 255 bytes).
    const std::wstring kana(70, L'\u3042'), name = kana + L"\\" + kana + L".txt";
    ASSERT_TRUE(CreateDirectoryW((dir + L"\\" + kana).c_str(), nullptr));
    const int bytes = WideCharToMultiByte(CP_ACP, 0, (dir + L"\\" + name).c_str(), -1, nullptr, 0, nullptr, nullptr);
    ASSERT_GT(bytes, 260);
    ASSERT_LT(dir.size() + 1 + name.size(), size_t(MAX_PATH));
    EXPECT_EQ(GetType()(WriteFileAt(name, "text\r\n").c_str()), 3);
    EXPECT_EQ(ViewerLines(L"2076 ").size(), 0u);
    EXPECT_EQ(GetType()(WriteFileAt(L"short.txt", "text\r\n").c_str()), 2);
}

// Link service 127: pages of up to 40000 rows (at 1100 rows for each 100 dots per inch): 1455 dots
// per inch make 16005 rows, which the current build refuses; 3637 make 40007, refused here too.
TEST_F(CompatFileItems, AConvertedPageMayHaveUpTo40000Rows) {
    EnterLink();
    linktest::SetString(HKEY_CURRENT_USER, L"Software\\QivStandins\\SCCVW", L"Crop", L"0,0,0,0");
    const std::wstring source = WriteFileAt(L"tall.txt", "one line\r\n");
    const std::wstring refused = dir + L"\\refused.qiv";
    LastError();
    EXPECT_EQ(S<ConvertFn>(LS_ConvertFileToQiv)(source.c_str(), refused.c_str(), 3637, 0, nullptr, 0), 0u);
    EXPECT_EQ(LastError(), qivtest::BuildNumber(4001));
    EXPECT_EQ(GetFileAttributesW(refused.c_str()), INVALID_FILE_ATTRIBUTES);

    const std::wstring target = dir + L"\\tall.qiv";
    ASSERT_EQ(S<ConvertFn>(LS_ConvertFileToQiv)(source.c_str(), target.c_str(), 1455, 0, nullptr, 0), 1u)
        << linktest::BoxTexts(host->boxes);
    EXPECT_EQ(LastError(), 0u);
    const std::vector<std::wstring> pages = ViewerLines(L"2077 ");
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_NE(pages[0].find(L"x16005x1"), std::wstring::npos) << qivtest::WideToUtf8(pages[0]);
    EXPECT_NE(GetFileAttributesW(target.c_str()), INVALID_FILE_ATTRIBUTES);
}

// The scan of the utilities folder for filter plug-ins and the format lists it fills, through the
// compatibility build's own objects and its resource library.
#include <gtest/gtest.h>
#include <windows.h>
#include <algorithm>
#include <string>
#include <vector>
#include "QivTest.h"
#include "compat/FilterPlugins.h"
#include "core/CoreState.h"
#include "core/Errors.h"
#include "formats/FormatRegistry.h"

using namespace qiv;

namespace {

std::vector<std::wstring> Entries(wchar_t* const* list) {
    std::vector<std::wstring> out;
    for (; list && *list; ++list) out.push_back(*list);
    return out;
}

std::wstring Text(uint32_t number) {
    wchar_t buffer[256] = {};
    LoadLibString(number, buffer, sizeof buffer);
    return buffer;
}

void WriteText(const std::wstring& path, const char* bytes) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ::WriteFile(h, bytes, DWORD(strlen(bytes)), &n, nullptr);
    CloseHandle(h);
}

class FilterScan : public ::testing::Test {
protected:
    qivtest::ScratchRegistry scratch;
    qivtest::MessageBoxCatcher boxes;
    HMODULE res = nullptr;
    std::wstring dir, savedCwd;

    void SetUp() override {
        res = LoadLibraryW((qivtest::ExeDir() + L"\\DovOvo.Dll").c_str());
        ASSERT_NE(res, nullptr);
        Core().resourceModule = res;
        dir = qivtest::TempDir();
        wchar_t cwd[MAX_PATH];
        GetCurrentDirectoryW(MAX_PATH, cwd);
        savedCwd = cwd;
    }
    void TearDown() override {
        SetCurrentDirectoryW(savedCwd.c_str());
        FreeFormatLists();
        FreeFilterLists();
        Core().resourceModule = nullptr;
        FreeLibrary(res);
        qivtest::DeleteTree(dir);
    }
    void Utilities(const std::wstring& value) {
        HKEY key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Corvanta\\Tessarine\\Directories", 0, nullptr, 0,
                                  KEY_WRITE, nullptr, &key, nullptr), ERROR_SUCCESS);
        RegSetValueExW(key, L"QivUtilities", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       DWORD((value.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }
};

} // namespace

TEST_F(FilterScan, AnEmptySettingScansNothingNotEvenTheCurrentFolder) {
    WriteText(dir + L"\\here.flt", "not a library");
    SetCurrentDirectoryW(dir.c_str());
    Utilities(L"");
    ASSERT_EQ(ScanFilterPlugins(), 1u);
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, Text(4015));
    EXPECT_EQ(FilterDescriptors(), nullptr);

    // Only the native and built-in entries, the native one first.
    const FilterLists& lists = CurrentFilterLists();
    const std::wstring native = Text(4088), tiff = Text(4124), exe = Text(149);
    ASSERT_FALSE(native.empty());
    EXPECT_EQ(Entries(lists.exportNames), (std::vector<std::wstring>{native, tiff}));
    EXPECT_EQ(Entries(lists.exportExts), (std::vector<std::wstring>{L".QIV", L".TIF"}));
    EXPECT_EQ(Entries(lists.importNames), (std::vector<std::wstring>{native, tiff, exe}));
    EXPECT_EQ(Entries(lists.importExts), (std::vector<std::wstring>{L".QIV", L".TIF", L".EXE"}));
    EXPECT_EQ(Entries(lists.shownImportNames), Entries(lists.importNames));
    EXPECT_EQ(lists.exportCount, 2u);
    EXPECT_EQ(lists.importCount, 3u);
}

TEST_F(FilterScan, OnlyFltFilesAreLoadedAndOneWithoutItsEntryKeepsAnEmptyDescriptor) {
    WriteText(dir + L"\\broken.flt", "not a library");
    WriteText(dir + L"\\wqxnever.flt", "not a library");   // never loaded: no message for it
    WriteText(dir + L"\\longer.fltx", "not a library");
    CreateDirectoryW((dir + L"\\folder.flt").c_str(), nullptr);
    // A real library without the plug-in's entries.
    ASSERT_TRUE(CopyFileW((qivtest::ExeDir() + L"\\OCRTESTA.dll").c_str(), (dir + L"\\noentry.flt").c_str(), FALSE));
    Utilities(dir);
    ASSERT_EQ(ScanFilterPlugins(), 1u);
    // Message 14 for the file that is no library and the one without the entry; none for the
    // others, and no message 15 since plug-in files were found.
    // Each names its plug-in by its path, in the order the system lists the files.
    ASSERT_EQ(boxes.Count(), 2u);
    const std::wstring unusable = Text(4014);
    const size_t at = unusable.find(L"%s");
    ASSERT_NE(at, std::wstring::npos);
    std::vector<std::wstring> named;
    for (const qivtest::Box& b : boxes.Boxes()) {
        EXPECT_EQ(b.text.substr(0, at), unusable.substr(0, at));
        EXPECT_EQ(b.text.find(L"%s"), std::wstring::npos);
        for (const wchar_t* file : {L"\\broken.flt", L"\\noentry.flt"})
            if (b.text.find(dir + file) != std::wstring::npos)
                named.push_back(file);
    }
    std::sort(named.begin(), named.end());
    EXPECT_EQ(named, (std::vector<std::wstring>{L"\\broken.flt", L"\\noentry.flt"}));
    EXPECT_EQ(GetModuleHandleW((dir + L"\\noentry.flt").c_str()), nullptr);   // freed after the questions

    const FilterDescriptor* d = FilterDescriptors();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(std::wstring(d->path), dir + L"\\noentry.flt");
    EXPECT_EQ(d->exportIndexes, nullptr);
    EXPECT_EQ(d->importIndexes, nullptr);
    EXPECT_EQ(d->next, nullptr);

    // The walks take the empty descriptor as offering nothing: no plug-in for the format.
    boxes.Clear();
    EXPECT_EQ(SelectExportFilter(Text(4124).c_str()), 0u);
    EXPECT_EQ(SelectImportFilter(L"Anything (*.any)"), 0u);
    EXPECT_EQ(CurrentBoundFilter().module, nullptr);
}

TEST(FilterNames, OneFormatIsListedUnderItsOtherName) {
    uint32_t alias = 7;
    EXPECT_EQ(std::wstring(CanonicalFilterName(L"PICT MacIntosh (*.pct)", &alias)), L"Macintosh PICT (*.pct)");
    EXPECT_EQ(alias, 1u);
    EXPECT_EQ(std::wstring(CanonicalFilterName(L"PCX (*.pcx)", &alias)), L"PCX (*.pcx)");
    EXPECT_EQ(alias, 0u);
}

// The registry's lists are the plug-ins' lists: loading it scans the folder, freeing it frees them.
TEST_F(FilterScan, TheFormatRegistryListsWhatTheScanFound) {
    Utilities(L"");
    FreeFormatLists();
    ASSERT_TRUE(EnsureFormatRegistry());
    ASSERT_EQ(boxes.Count(), 1u);   // message 15 of the scan, nothing else
    EXPECT_EQ(boxes.Boxes()[0].text, Text(4015));
    const FilterLists& lists = CurrentFilterLists();
    ASSERT_NE(lists.exportNames, nullptr);
    EXPECT_EQ(GetExportFormatNames(), lists.exportNames);
    EXPECT_EQ(GetImportFormatNames(), lists.shownImportNames);
    EXPECT_EQ(GetExportExtensionList(), lists.exportExts);
    EXPECT_EQ(GetImportExtensionList(), lists.importExts);
    const std::wstring tiff = Text(4124);
    EXPECT_EQ(std::wstring(GetExportFormatOfPath(L"C:\\a\\b.tif")), tiff);
    EXPECT_EQ(std::wstring(GetImportFormatExt(tiff.c_str())), L".TIF");

    FreeFormatLists();
    EXPECT_EQ(CurrentFilterLists().exportNames, nullptr);
    EXPECT_EQ(CurrentFilterLists().importNames, nullptr);
    // Loaded again on the next question, with a fresh scan.
    boxes.Clear();
    EXPECT_EQ(Entries(const_cast<wchar_t* const*>(GetExportFormatNames())).size(), 2u);
    EXPECT_EQ(boxes.Count(), 1u);
    FreeFormatLists();
}

// The ImgType mask of an export format: 63 for the library's own kinds, a plug-in's record for
// its formats, nothing for a format no plug-in exports.
TEST_F(FilterScan, ExportFormatTypeMaskKnowsTheOwnKindsOnly) {
    Utilities(L"");
    struct Case { std::wstring name; uint32_t answer, mask; } cases[] = {
        {Text(4088), 1, 63},                    // native
        {Text(4121), 1, 63},                    // the native variant of code 34
        {Text(149), 1, 63},                     // the executable kind
        {Text(4124), 0, 0},                     // the built-in TIFF entry has no plug-in
        {L"Nothing (*.xyz)", 0, 0},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.name.empty());
        uint32_t mask = 77;
        EXPECT_EQ(ExportFormatTypeMask(c.name.c_str(), &mask), c.answer) << std::string(c.name.begin(), c.name.end());
        EXPECT_EQ(mask, c.mask);
    }
    FreeFormatLists();
}

// The two self-contained kinds are told by their exact names only.
TEST_F(FilterScan, KindNamesMatchExactly) {
    const std::wstring exe = Text(149), html = Text(161);
    ASSERT_FALSE(exe.empty());
    ASSERT_FALSE(html.empty());
    struct Case { const wchar_t* name; uint32_t exeKind, htmlKind; } cases[] = {
        {exe.c_str(), 1, 0},
        {html.c_str(), 0, 1},
        {nullptr, 0, 0},   // the name with a blank after it (below)
        {nullptr, 0, 0},   // the name in capitals (below)
        {L"", 0, 0},
        {nullptr, 0, 0},
    };
    const std::wstring padded = exe + L" ";
    cases[2].name = padded.c_str();
    std::wstring upper = exe;
    for (wchar_t& c : upper) c = towupper(c);
    cases[3].name = upper.c_str();
    for (const Case& c : cases) {
        EXPECT_EQ(IsExeKindName(c.name), c.exeKind) << (c.name ? std::string(c.name, c.name + wcslen(c.name)) : "NULL");
        EXPECT_EQ(IsHtmlKindName(c.name), c.htmlKind);
    }
}

namespace {
std::string ReadAll(const std::wstring& path) {
    std::string out;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return out;
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n) out.append(buf, n);
    CloseHandle(h);
    return out;
}
} // namespace

// A plug-in's formats follow the native entry in the order it gives them, before the built-in
// entries; its export record answers the type mask; it is asked and freed again.
TEST_F(FilterScan, APlugInsFormatsAreListedAndItsMaskAnswers) {
    const std::wstring flt = dir + L"\\stand.flt";
    ASSERT_TRUE(CopyFileW((qivtest::ExeDir() + L"\\QIVFILT.flt").c_str(), flt.c_str(), FALSE));
    WriteText(flt + L".cfg",
              "E|Alpha (*.alp)|.ALP|1|0|0x18|1\r\n"
              "I|Beta (*.bet)|.BET|0|1|0x4|0\r\n"
              "E|Gamma (*.gam)|.GAM|0|0|0x2|0\r\n");
    Utilities(dir);
    ASSERT_EQ(ScanFilterPlugins(), 1u);
    EXPECT_EQ(boxes.Count(), 0u);
    EXPECT_EQ(GetModuleHandleW(flt.c_str()), nullptr);

    const FilterLists& lists = CurrentFilterLists();
    const std::wstring native = Text(4088), tiff = Text(4124), exe = Text(149);
    EXPECT_EQ(Entries(lists.exportNames), (std::vector<std::wstring>{native, L"Alpha (*.alp)", L"Gamma (*.gam)", tiff}));
    EXPECT_EQ(Entries(lists.exportExts), (std::vector<std::wstring>{L".QIV", L".ALP", L".GAM", L".TIF"}));
    EXPECT_EQ(Entries(lists.importNames), (std::vector<std::wstring>{native, L"Beta (*.bet)", tiff, exe}));
    const FilterDescriptor* d = FilterDescriptors();
    ASSERT_NE(d, nullptr);
    ASSERT_NE(d->exportIndexes, nullptr);
    EXPECT_EQ(d->exportIndexes[0], 1u);
    EXPECT_EQ(d->exportIndexes[1], 2u);
    EXPECT_EQ(d->exportIndexes[2], 0u);
    EXPECT_EQ(d->exportRecords[0].multiPage, 1u);
    EXPECT_EQ(d->importRecords[0].resolution, 1u);

    // The registry then lists the same, and the mask comes from the plug-in's export record; an
    // import-only format has none.
    FreeFormatLists();
    ASSERT_TRUE(EnsureFormatRegistry());
    struct Case { const wchar_t* name; uint32_t answer, mask; } cases[] = {
        {L"Alpha (*.alp)", 1, 0x18}, {L"Gamma (*.gam)", 1, 0x2}, {L"Beta (*.bet)", 0, 0}};
    for (const Case& c : cases) {
        uint32_t mask = 77;
        EXPECT_EQ(ExportFormatTypeMask(c.name, &mask), c.answer);
        EXPECT_EQ(mask, c.mask);
    }
    // Asked for the count of each direction, imports first.
    const std::string log = ReadAll(flt + L".log");
    EXPECT_EQ(log.find("GetInfo 1 1 0 4\n"), 0u) << log;
    EXPECT_NE(log.find("GetInfo 1 0 0 4\n"), std::string::npos) << log;
    FreeFormatLists();
}

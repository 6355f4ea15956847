// The scan of the utilities folder for filter plug-ins and the format lists it fills, through the
// compatibility build's own objects and its resource library.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include <vector>
#include "QivTest.h"
#include "compat/FilterPlugins.h"
#include "core/CoreState.h"
#include "core/Errors.h"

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
    ASSERT_EQ(boxes.Count(), 2u);
    EXPECT_EQ(boxes.Boxes()[0].text.find(Text(4014)), 0u);
    EXPECT_EQ(boxes.Boxes()[1].text.find(Text(4014)), 0u);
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

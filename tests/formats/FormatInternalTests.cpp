// What the library's own parts ask of the format registry and no link service shows: the export
// class, the export check's traits, the combo box's native names, the extension lists of the
// 16-bit bridge, and the maps kept over a reload. The library's objects in the test program, over
// the stand-in converter server.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "ConverterServer.h"
#include "QivTest.h"
#include "core/CoreState.h"
#include "core/InterimEntries.h"
#include "formats/FormatRegistry.h"
#include "formats/FileItems.h"

using namespace qiv;
using namespace formatstest;

namespace {

std::vector<std::wstring> Strings(const wchar_t* const* list)
{
    std::vector<std::wstring> out;
    for (; list && *list; ++list)
        out.push_back(*list);
    return out;
}

class Registry : public ::testing::Test {
protected:
    explicit Registry(bool server = true) : registration(server) {}
    ComScope com;
    ServerRegistration registration;
    qivtest::ScratchRegistry scratch;
    qivtest::MessageBoxCatcher boxes;
    HMODULE res = nullptr;

    void SetUp() override
    {
        res = LoadLibraryW((qivtest::ExeDir() + L"\\LinksRes.dll").c_str());
        ASSERT_NE(res, nullptr);
        Core().resourceModule = res;
        ASSERT_TRUE(LoadFormatCodeNames());
    }
    void TearDown() override
    {
        FreeFormatLists();
        FreeFormatCodeNames();
        Core().resourceModule = nullptr;
        FreeLibrary(res);
    }
};

class RegistryWithoutServer : public Registry {
protected:
    RegistryWithoutServer() : Registry(false) {}
};

} // namespace

TEST_F(Registry, ExportClassesAndTheExportChecksTraits)
{
    struct Case {
        const wchar_t* name;
        uint32_t formatClass;          // GetExportFormatClass: the name as it is
        ExportFormatTraits traits;     // the export check: the name's alias resolved first
    } cases[] = {
        {L"TIFF Image", 6, {6, 1}},
        {L"Plain Text", 7, {7, 0}},
        {L"Portable Document Format", 7, {7, 1}},   // an import record only
        {L"TIFF", 6, {7, 1}},                       // code 40's name: code 30 "TIFF Deflate" for the check
        {L"Qiv Document", 6, {6, 1}},
        {L"Qiv Document (Compressed)", 6, {6, 1}},
        {L"Unknown", 3, {3, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetExportFormatClass(c.name), c.formatClass) << c.name;
        const ExportFormatTraits t = LookupExportFormatTraits(c.name);
        EXPECT_EQ(t.formatClass, c.traits.formatClass) << c.name;
        EXPECT_EQ(t.multiPage, c.traits.multiPage) << c.name;
    }
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(Registry, NativeNamesOfTheComboBoxAndTheVariants)
{
    struct Case {
        const wchar_t* name;
        bool native, v39, v41;
    } cases[] = {
        {L"Qiv Document", true, false, false},
        {L"Qiv Document (Version 2)", true, true, false},
        {L"Qiv Self-Viewing Document", true, false, true},
        {L"Qiv Document (Compressed)", false, false, false},   // counts as native only for IsAnyQivFormatName
        {L"TIFF Image", false, false, false},
        {L"", false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsNativeFormatName(c.name), c.native) << c.name;
        EXPECT_EQ(IsQivFormat39Name(c.name), c.v39) << c.name;
        EXPECT_EQ(IsQivFormat41Name(c.name), c.v41) << c.name;
    }
    EXPECT_TRUE(IsQivAltFormatName(L"Qiv Document (Compressed)"));
}

TEST_F(Registry, BridgeExtensionListsAreParallelToTheNames)
{
    EXPECT_EQ(Strings(GetExportExtensionList()),
              (std::vector<std::wstring>{L".BMP", L".TIF", L".JPG", L".TIZ", L".TFA", L".PDF", L".TXT"}));
    EXPECT_EQ(Strings(GetImportExtensionList()),
              (std::vector<std::wstring>{L".BMP", L".TIF", L".JPG", L".PDF", L".QCB", L".TFA"}));
}

TEST_F(Registry, AReloadKeepsTheNumbersOfFormatsNoLongerListed)
{
    ASSERT_TRUE(EnsureFormatRegistry());
    FreeFormatLists();
    SetServerList({L"E|Windows Bitmap|.DIB|0|1|0|0", L"I|Windows Bitmap|.DIB|0|0|0|1"});
    ASSERT_TRUE(EnsureFormatRegistry());
    EXPECT_EQ(Strings(GetExportFormatNames()), std::vector<std::wstring>{L"Windows Bitmap"});
    EXPECT_EQ(std::wstring(GetExportFormatExt(L"Windows Bitmap")), L".DIB");
    EXPECT_EQ(IsMultiPageFormat(L"Windows Bitmap"), 1u);   // overwritten by the reload
    EXPECT_EQ(GetExportFormatExt(L"Plain Text"), nullptr);
    EXPECT_EQ(GetExportFormatClass(L"Plain Text"), 7u);    // its record stays
}

TEST_F(RegistryWithoutServer, FallbacksAndOneMessagePerUse)
{
    EXPECT_FALSE(EnsureFormatRegistry());
    EXPECT_EQ(Strings(GetExportExtensionList()), std::vector<std::wstring>{L".QIV"});
    EXPECT_EQ(Strings(GetImportExtensionList()), std::vector<std::wstring>{L".QIV"});
    const ExportFormatTraits t = LookupExportFormatTraits(L"Qiv Document");
    EXPECT_EQ(t.formatClass, 6u);
    EXPECT_EQ(t.multiPage, 1u);
    EXPECT_EQ(LookupExportFormatTraits(L"TIFF Image").formatClass, 3u);
    // Each use tries the server once and shows its message once.
    EXPECT_EQ(boxes.CountContaining(L"The list of file formats cannot be read from the converter."), 5u);
}

namespace {

std::wstring ResText(HMODULE res, UINT id)
{
    wchar_t t[256] = {};
    LoadStringW(res, id, t, 256);
    return t;
}

// The page compressions the imaging toolkit names choose the export code of a conversion
// context: LZW falls back to code 45 when code 18 is not listed; a page whose compression cannot
// be read keeps the code of the page before it.
TEST_F(Registry, PageCompressionsChooseExportCodes)
{
    SetServerList({L"E|" + ResText(res, 4103) + L"|.Q16|0|1|0|1", L"E|" + ResText(res, 4107) + L"|.Q20|0|1|0|1",
                   L"E|" + ResText(res, 4113) + L"|.Q26|0|1|0|1", L"E|" + ResText(res, 4117) + L"|.Q30|0|1|0|1"});
    struct Case {
        const wchar_t* compression;
        uint32_t previous, code;
    } cases[] = {{L"CCITT Group 4 Fax", 30, 20}, {L"LZW", 20, 45},        {L"JPEG", 45, 26},
                 {L"None", 30, 15},              {L"CCITT", 30, 16},      {L"Run Length", 30, 17},
                 {L"CCITT Group 3 Fax", 30, 19}, {nullptr, 20, 20},       {L"Deflate", 20, 30},
                 {L"jpeg", 20, 30}};
    for (const Case& c : cases)
        EXPECT_EQ(ExportCodeForCompression(c.compression, c.previous), c.code)
            << (c.compression ? c.compression : L"(unreadable)");
    SetServerList({L"E|" + ResText(res, 4132) + L"|.Q45|0|1|0|1"});
    FreeFormatLists();
    EXPECT_EQ(ExportCodeForCompression(L"Deflate", 20), 45u);   // code 30 not listed
}

} // namespace

namespace {

// The temporary export names: the counter is raised before each use, passes over names that
// exist and starts again at 1 after 9999; a folder that cannot hold the file ends the search.
TEST(ExportTempNames, TheCounterWrapsAfter9999AndPassesOverExistingNames)
{
    std::wstring dir = qivtest::TempDir();
    if (dir.back() != L'\\')
        dir += L'\\';
    const uint32_t kept = ExportCounterValue();
    SetExportCounterValue(9997);
    CloseHandle(CreateFileW((dir + L"~qiv9998.TMP").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    CloseHandle(CreateFileW((dir + L"~qiv0001.TMP").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    wchar_t name[MAX_PATH];
    for (const wchar_t* expected : {L"~qiv9999.TMP", L"~qiv0002.TMP", L"~qiv0003.TMP"}) {
        ASSERT_TRUE(MakeExportTempFile(dir.c_str(), name, MAX_PATH));
        EXPECT_EQ(std::wstring(name), dir + expected);
        EXPECT_NE(GetFileAttributesW(name), INVALID_FILE_ATTRIBUTES);
    }
    EXPECT_FALSE(MakeExportTempFile((dir + L"missing\\").c_str(), name, MAX_PATH));
    SetExportCounterValue(kept);
    qivtest::DeleteTree(dir);
}

} // namespace

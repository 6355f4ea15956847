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

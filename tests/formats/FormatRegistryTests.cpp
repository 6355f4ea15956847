// The format registry as the host reaches it through the LinkServiceTable: the lists, names,
// extensions and file-dialog filters built from the stand-in converter server, the code tables,
// and the failures of a missing or failing server.
#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>

#include <string>
#include <vector>

#include "ConverterServer.h"
#include "HostKit.h"
#include "QivTest.h"

using namespace qivtest;
using namespace qiv;
using namespace formatstest;

namespace {

typedef const wchar_t* const*(QIV_CDECL* ListFn)();
typedef const wchar_t*(QIV_CDECL* CodeFn)(uint32_t);
typedef const wchar_t*(QIV_CDECL* TextFn)(const wchar_t*);
typedef wchar_t*(QIV_CDECL* FilterFn)(const wchar_t* const*);
typedef uint32_t(QIV_CDECL* TestFn)(const wchar_t*);
typedef void(QIV_CDECL* FreeHeapFn)(void*);

const wchar_t kListsUnreadable[] = L"The list of file formats cannot be read from the converter.";

std::vector<std::wstring> Strings(const wchar_t* const* list)
{
    std::vector<std::wstring> out;
    for (; list && *list; ++list)
        out.push_back(*list);
    return out;
}

std::wstring Text(const wchar_t* p) { return p ? p : L"(null)"; }

// The converter server is registered before the scratch registry redirects the class root.
struct ServerScope {
    explicit ServerScope(bool server) : registration(server) {}
    ComScope com;
    ServerRegistration registration;
};

class Formats : public ServerScope, public qivtest::HandshakeTest {
protected:
    explicit Formats(bool server = true) : ServerScope(server) {}

    std::vector<std::wstring> ExportNames() { return Strings(S<ListFn>(LS_GetExportFormatNames)()); }
    std::vector<std::wstring> ImportNames() { return Strings(S<ListFn>(LS_GetImportFormatNames)()); }
    size_t UnreadableBoxes() { return boxes.CountContaining(kListsUnreadable); }
};

class NoServer : public Formats {
protected:
    NoServer() : Formats(false) {}
};

} // namespace

TEST_F(Formats, ListsFollowTheServerAndHideTheHiddenImportName)
{
    ASSERT_TRUE(registration.registered);
    EXPECT_EQ(ExportNames(), (std::vector<std::wstring>{L"Windows Bitmap", L"TIFF Image", L"JPEG Image",
                                                        L"TIFF Deflate", L"TIFF",
                                                        L"Portable Document Format (Image Only)", L"Plain Text"}));
    EXPECT_EQ(ImportNames(), (std::vector<std::wstring>{L"Windows Bitmap", L"TIFF Image", L"JPEG Image",
                                                        L"Portable Document Format", L"TIFF"}));
    // The lists are built once: the same arrays again, the server made and released once.
    EXPECT_EQ(S<ListFn>(LS_GetExportFormatNames)(), S<ListFn>(LS_GetExportFormatNames)());
    EXPECT_EQ(ReadDwordValue(kServerKey, L"Created"), 1u);
    EXPECT_EQ(ReadDwordValue(kServerKey, L"Released"), 1u);
    EXPECT_EQ(UnreadableBoxes(), 0u);
    // The hidden name is still an import format of its extension.
    EXPECT_EQ(Text(S<TextFn>(LS_GetImportFormatOfPath)(L"C:\\clip\\item.qcb")), L"Qiv Clipboard Item");
}

TEST_F(Formats, CodesNameOnlyFormatsTheServerLists)
{
    struct Case {
        bool import;
        uint32_t code;
        const wchar_t* name;
    } cases[] = {
        {false, 1, L"Qiv Document"},
        {false, 34, L"Qiv Document (Compressed)"},
        {false, 39, L"Qiv Document (Version 2)"},
        {false, 41, L"Qiv Self-Viewing Document"},
        {false, 2, L"Windows Bitmap"},
        {false, 5, L"TIFF Image"},
        {false, 30, L"TIFF Deflate"},
        {false, 32, L"Portable Document Format (Image Only)"},  // export 32 is not import 32
        {false, 3, nullptr},     // a row whose name the server does not list
        {false, 33, nullptr},    // no row
        {false, 0, nullptr},
        {true, 1, L"Qiv Document"},
        {true, 5, L"TIFF Image"},
        {true, 7, L"TIFF Image"},                 // counts as code 5
        {true, 48, L"TIFF Image"},
        {true, 12, nullptr},                      // looked up as itself
        {true, 49, nullptr},                      // no row
        {true, 31, nullptr},                      // the native name, which the server does not list
        {true, 32, L"Portable Document Format"},
        {true, 2, L"Windows Bitmap"},
    };
    for (const Case& c : cases) {
        const wchar_t* got = S<CodeFn>(c.import ? LS_GetImportFormatName : LS_GetExportFormatName)(c.code);
        EXPECT_EQ(Text(got), Text(c.name)) << (c.import ? "import " : "export ") << c.code;
    }
}

TEST_F(Formats, PathsLeadToTheFormatOfTheirExtension)
{
    struct Case {
        bool import;
        const wchar_t* path;
        const wchar_t* name;
    } cases[] = {
        {false, L"C:\\docs\\scan.tif", L"TIFF Image"},
        {false, L"C:\\docs\\scan.TIFF", L"TIFF Image"},
        {false, L"photo.jpeg", L"JPEG Image"},
        {false, L"C:\\docs\\viewer.exe", L"Qiv Document"},
        {false, L"C:\\docs\\file.QiV", L"Qiv Document"},
        {false, L"C:\\docs\\out.pdf", L"Portable Document Format (Image Only)"},
        {true, L"C:\\docs\\in.pdf", L"Portable Document Format"},
        {false, L"C:\\docs.v2\\file", nullptr},   // the dot is in a folder name
        {false, L"file", nullptr},
        {false, L"", nullptr},
        {false, L"C:\\docs\\file.xyz", nullptr},
        {false, L"C:\\docs\\file.", nullptr},
    };
    for (const Case& c : cases) {
        const wchar_t* got = S<TextFn>(c.import ? LS_GetImportFormatOfPath : LS_GetExportFormatOfPath)(c.path);
        EXPECT_EQ(Text(got), Text(c.name)) << c.path;
    }
    EXPECT_EQ(S<TextFn>(LS_GetExportFormatOfPath)(nullptr), nullptr);
    EXPECT_EQ(S<TextFn>(LS_GetImportFormatOfPath)(reinterpret_cast<const wchar_t*>(16)), nullptr);
}

TEST_F(Formats, ExtensionsOfNamesWithNativeNamesAndTheAlias)
{
    struct Case {
        bool import;
        const wchar_t* name;
        const wchar_t* ext;
    } cases[] = {
        {false, L"TIFF Image", L".TIF"},
        {false, L"Plain Text", L".TXT"},
        {false, L"Qiv Document", L".QIV"},
        {false, L"Qiv Document (Compressed)", L".QIV"},
        {false, L"Qiv Self-Viewing Document", L".QIV"},
        {false, L"TIFF", L".TIZ"},       // export code 40's name: the extension of code 30
        {true, L"TIFF", L".TIF"},        // for imports that of import code 5
        {false, L"tiff image", nullptr}, // names are compared with regard to case
        {true, L"Plain Text", nullptr},  // an export format only
        {true, L"Qiv Clipboard Item", L".QCB"},
    };
    for (const Case& c : cases) {
        const wchar_t* got = S<TextFn>(c.import ? LS_GetImportFormatExt : LS_GetExportFormatExt)(c.name);
        EXPECT_EQ(Text(got), Text(c.ext)) << (c.import ? "import " : "export ") << c.name;
    }
    EXPECT_EQ(S<TextFn>(LS_GetExportFormatExt)(nullptr), nullptr);
    EXPECT_EQ(S<TextFn>(LS_GetImportFormatExt)(reinterpret_cast<const wchar_t*>(16)), nullptr);
}

TEST_F(Formats, AliasTakesCode45WhenCode30IsNotListed)
{
    SetServerList({L"E|TIFF|.TFA|0|0|0|1", L"E|TIFF Multi-page Color|.TMC|0|1|0|1", L"I|TIFF|.TFA|0|0|0|1"});
    EXPECT_EQ(Text(S<TextFn>(LS_GetExportFormatExt)(L"TIFF")), L".TMC");
    EXPECT_EQ(S<TestFn>(LS_IsMultiPageFormatName)(L"TIFF"), 1u);
    // No import code 5 listed: the name stands for itself.
    EXPECT_EQ(Text(S<TextFn>(LS_GetImportFormatExt)(L"TIFF")), L".TFA");
}

TEST_F(Formats, MultiPageAndNativeNameTests)
{
    struct Case {
        const wchar_t* name;
        uint32_t multiPage, anyQiv;
    } cases[] = {
        {L"TIFF Image", 1, 0},
        {L"Windows Bitmap", 0, 0},
        {L"Portable Document Format", 1, 0},   // listed only for imports: its import record
        {L"TIFF", 1, 0},                       // the alias: the numbers of code 30
        {L"Qiv Document", 1, 1},
        {L"Qiv Document (Compressed)", 1, 1},
        {L"Qiv Document (Version 2)", 1, 1},
        {L"Qiv Self-Viewing Document", 1, 1},
        {L"qiv document", 0, 0},
        {L"Unknown", 0, 0},
        {L"", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(S<TestFn>(LS_IsMultiPageFormatName)(c.name), c.multiPage) << c.name;
        EXPECT_EQ(S<TestFn>(LS_IsAnyQivFormatName)(c.name), c.anyQiv) << c.name;
    }
    EXPECT_EQ(S<TestFn>(LS_IsMultiPageFormatName)(nullptr), 0u);
    EXPECT_EQ(S<TestFn>(LS_IsAnyQivFormatName)(nullptr), 0u);
}

TEST_F(Formats, FileDialogFilterPairsNamesWithExtensions)
{
    const wchar_t* names[] = {L"Windows Bitmap", L"Not Listed", L"Qiv Document", L"Portable Document Format",
                              nullptr};
    wchar_t* filter = S<FilterFn>(LS_BuildFileDialogFilter)(names);
    ASSERT_NE(filter, nullptr);
    const wchar_t expected[] = L"Windows Bitmap\0*.BMP\0Qiv Document\0*.QIV\0Portable Document Format\0*.PDF\0";
    EXPECT_EQ(std::wstring(filter, sizeof expected / sizeof(wchar_t)),
              std::wstring(expected, sizeof expected / sizeof(wchar_t)));
    S<FreeHeapFn>(LS_FreeHeap)(filter);

    const wchar_t* none[] = {L"Not Listed", L"tiff image", nullptr};
    EXPECT_EQ(S<FilterFn>(LS_BuildFileDialogFilter)(none), nullptr);
    const wchar_t* empty[] = {nullptr};
    EXPECT_EQ(S<FilterFn>(LS_BuildFileDialogFilter)(empty), nullptr);
    EXPECT_EQ(S<FilterFn>(LS_BuildFileDialogFilter)(nullptr), nullptr);
    const wchar_t* bad[] = {L"Windows Bitmap", reinterpret_cast<const wchar_t*>(16), nullptr};
    EXPECT_EQ(S<FilterFn>(LS_BuildFileDialogFilter)(bad), nullptr);
}

TEST_F(NoServer, OnlyTheNativeFormatAndMessage4013AtEachAttempt)
{
    EXPECT_EQ(ExportNames(), std::vector<std::wstring>{L"Qiv Document"});
    EXPECT_EQ(UnreadableBoxes(), 1u);
    EXPECT_EQ(ImportNames(), std::vector<std::wstring>{L"Qiv Document"});
    EXPECT_EQ(UnreadableBoxes(), 2u);
    EXPECT_EQ(Text(S<TextFn>(LS_GetExportFormatExt)(L"Qiv Document")), L".QIV");
    EXPECT_EQ(S<CodeFn>(LS_GetExportFormatName)(2), nullptr);
    EXPECT_EQ(Text(S<CodeFn>(LS_GetExportFormatName)(1)), L"Qiv Document");
    EXPECT_EQ(Text(S<TextFn>(LS_GetExportFormatOfPath)(L"a.qiv")), L"Qiv Document");
    EXPECT_EQ(S<TextFn>(LS_GetExportFormatOfPath)(L"a.tif"), nullptr);
    EXPECT_EQ(UnreadableBoxes(), 6u);
}

TEST_F(Formats, FailingServerGivesTheFallbackAndIsAskedAgainLater)
{
    // Each failure: no list, the server released when it was made, the next use tries again.
    const wchar_t* failures[] = {L"create", L"E", L"E2", L"I", L"I3"};
    size_t shown = 0;
    for (const wchar_t* fail : failures) {
        SetServer(L"Fail", fail);
        EXPECT_EQ(ExportNames(), std::vector<std::wstring>{L"Qiv Document"}) << fail;
        EXPECT_EQ(UnreadableBoxes(), ++shown) << fail;
        EXPECT_EQ(ReadDwordValue(kServerKey, L"Created"), ReadDwordValue(kServerKey, L"Released")) << fail;
        EXPECT_EQ(S<CodeFn>(LS_GetExportFormatName)(2), nullptr) << fail;
        ++shown;   // the code lookup tried once more
    }
    SetServer(L"Fail", L"");
    EXPECT_EQ(ExportNames().size(), 7u);
    EXPECT_EQ(Text(S<CodeFn>(LS_GetExportFormatName)(2)), L"Windows Bitmap");
    EXPECT_EQ(UnreadableBoxes(), shown);
}

// After a failed load only the native names are known, though the numbers of the formats an
// earlier load listed are kept for the next load that succeeds.
TEST_F(Formats, AFailedLoadKnowsOnlyTheNativeNamesAndTheNextLoadKnowsTheRestAgain)
{
    ASSERT_EQ(S<TestFn>(LS_IsMultiPageFormatName)(L"TIFF Image"), 1u);
    host.Unload();
    SetServer(L"Fail", L"create");
    GateResult r = host.Handshake();
    ASSERT_EQ(r.answer, 0);
    t = r.services;
    EXPECT_EQ(S<TestFn>(LS_IsMultiPageFormatName)(L"TIFF Image"), 0u);
    EXPECT_EQ(S<TestFn>(LS_IsMultiPageFormatName)(L"Qiv Document"), 1u);
    EXPECT_EQ(S<TextFn>(LS_GetExportFormatExt)(L"TIFF Image"), nullptr);
    EXPECT_EQ(UnreadableBoxes(), 3u);
    SetServer(L"Fail", L"");
    SetServerList({L"E|Windows Bitmap|.DIB|0|0|0|1"});
    EXPECT_EQ(S<TestFn>(LS_IsMultiPageFormatName)(L"TIFF Image"), 1u) << "kept from the first load";
    EXPECT_EQ(S<TextFn>(LS_GetExportFormatExt)(L"TIFF Image"), nullptr) << "no longer listed";
}

TEST_F(Formats, ShutDownFreesTheListsAndTheNextStartReadsThemAgain)
{
    ASSERT_EQ(ExportNames().size(), 7u);
    LinkServiceTable* kept = t;
    host.Unload();
    t = nullptr;
    EXPECT_EQ(ReadDwordValue(kServerKey, L"Released"), 1u);
    // A link that still calls after the shut-down gets the native format alone: nothing loads
    // again, and no message is shown, until the next start.
    EXPECT_EQ(Strings(TestHost::Service<ListFn>(kept, LS_GetExportFormatNames)()),
              std::vector<std::wstring>{L"Qiv Document"});
    EXPECT_EQ(TestHost::Service<TextFn>(kept, LS_GetExportFormatExt)(L"Windows Bitmap"), nullptr);
    EXPECT_EQ(TestHost::Service<TestFn>(kept, LS_IsMultiPageFormatName)(L"TIFF Image"), 0u);
    EXPECT_EQ(ReadDwordValue(kServerKey, L"Created"), 1u);
    SetServerList({L"E|Windows Bitmap|.DIB|0|0|0|1"});
    GateResult r = host.Handshake();
    ASSERT_EQ(r.answer, 0);
    t = r.services;
    EXPECT_EQ(ExportNames(), std::vector<std::wstring>{L"Windows Bitmap"});
    EXPECT_EQ(Text(S<TextFn>(LS_GetExportFormatExt)(L"Windows Bitmap")), L".DIB");
    EXPECT_EQ(Text(S<CodeFn>(LS_GetExportFormatName)(2)), L"Windows Bitmap");
    EXPECT_EQ(ReadDwordValue(kServerKey, L"Created"), 2u);
    EXPECT_EQ(UnreadableBoxes(), 0u);
}

// The host hand-shake as a host program drives it: through the DLL's exports, with a real owner
// window, brush and HostCallbackTable. The program of the compatibility build's tests runs them
// too: message and text numbers go through qivtest::BuildNumber.
#include <gtest/gtest.h>
#include "HostKit.h"
#include "QivTest.h"
#include "BuildNumbers.h"

using namespace qivtest;
using namespace qiv;

namespace {

class HostGate : public ::testing::Test {
protected:
    qivtest::ScratchRegistry scratch;
    qivtest::MessageBoxCatcher boxes;
};

void ExpectTablesComplete(const GateResult& r)
{
    ASSERT_NE(r.entries, nullptr);
    EXPECT_EQ(r.entries->version, 1u);
    EXPECT_EQ(r.entries->kind, 3u);
    // The compatibility build's table has entries 1 to 30 only.
    const int handedOut = kCompatBuild ? 30 : 32;
    EXPECT_EQ(r.entries->size, 16u + 4 * handedOut);
    EXPECT_EQ(r.entries->reserved, 0u);
    for (int n = 0; n < handedOut; ++n)
        EXPECT_NE(r.entries->entry[n], nullptr) << "host entry " << n + 1;

    ASSERT_NE(r.services, nullptr);
    EXPECT_EQ(r.services->level, 10240u);
    EXPECT_EQ(r.services->size, 540u);
    EXPECT_EQ(r.services->zero, 0u);
    for (int n = 0; n < kLinkServiceCount; ++n)
        EXPECT_NE(r.services->entry[n], nullptr) << "link service " << n;

    ASSERT_NE(r.services->prefPages, nullptr);
    EXPECT_EQ(r.services->prefPages->version, 1u);
    EXPECT_EQ(r.services->prefPages->size, 44u);
    const PrefPageProc* pages = &r.services->prefPages->Create;
    for (int n = 0; n < 9; ++n)
        EXPECT_NE(pages[n], nullptr) << "page callback " << n;

    ASSERT_NE(r.services->loadFlags, nullptr);
    EXPECT_EQ(r.services->loadFlags->zero, 0u);
    EXPECT_EQ(r.services->loadFlags->IsPrinterLink, 0u);
    EXPECT_EQ(r.services->loadFlags->IsMailLink, 0u);
}

// A link's entry points for QivLink_Entry_Gate calls.
int QIV_CDECL LinkInit(HINSTANCE) { return 0; }
int QIV_CDECL LinkUninit() { return 0; }
uint32_t QIV_CDECL LinkQuery(uint32_t, uint32_t, uint32_t, void*) { return 0; }
int QIV_CDECL LinkDrop(uint32_t, uint32_t, const void*, uint32_t, uint32_t) { return 0; }
int QIV_CDECL LinkCommand(uint32_t, uint32_t, const qiv::LinkCommand*) { return 0; }
LRESULT QIV_CDECL LinkDialog(uint32_t, uint32_t, HWND, UINT, WPARAM, LPARAM) { return 0; }
int QIV_CDECL LinkInitEx(HINSTANCE, HMODULE*) { return 0; }

LinkInfo GoodLinkInfo(uint32_t level)
{
    LinkInfo info = {level, 44, 0, 0, LinkInit, LinkUninit, LinkQuery, LinkDrop, LinkCommand, LinkDialog, LinkInitEx};
    return info;
}

} // namespace

TEST_F(HostGate, AcceptedHandshakeHandsOutBothTables)
{
    TestHost host;
    ASSERT_TRUE(host.Loaded());
    ASSERT_NE(host.Resources(), nullptr) << "LinksRes.dll beside the tests";
    GateResult r = host.Handshake();
    ASSERT_EQ(r.answer, 0);
    EXPECT_EQ(r.linkId, 1u);   // the host's record is the first one made
    ExpectTablesComplete(r);
    EXPECT_EQ(boxes.Count(), 0u);
    host.Unload();
    EXPECT_EQ(boxes.Count(), 0u);   // nothing was left behind: no 4057
}

TEST_F(HostGate, RefusedHandshakesLeaveNoHostRecord)
{
    TestHost host;
    ASSERT_TRUE(host.Loaded());

    HWND gone = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    DestroyWindow(gone);
    HPEN pen = CreatePen(PS_SOLID, 1, 0);

    struct Case {
        const char* what;
        void (*change)(GateArgs&, HostCallbackTable&, HWND, HPEN);
    } cases[] = {
        {"magic 26", [](GateArgs& a, HostCallbackTable&, HWND, HPEN) { a.magic = 26; }},
        {"size word 167", [](GateArgs&, HostCallbackTable& t, HWND, HPEN) { t.size = 167; }},
        {"NULL entry at offset 156", [](GateArgs&, HostCallbackTable& t, HWND, HPEN) { t.Yield = nullptr; }},
        {"NULL entry at offset 8", [](GateArgs&, HostCallbackTable& t, HWND, HPEN) { t.ShowStatusText = nullptr; }},
        {"data address at offset 52",
         [](GateArgs&, HostCallbackTable& t, HWND, HPEN) {
             static int data;
             t.Reserved52 = reinterpret_cast<HostCallbackProc>(&data);
         }},
        {"a pen for the brush", [](GateArgs& a, HostCallbackTable&, HWND, HPEN p) { a.brush = reinterpret_cast<HBRUSH>(p); }},
        {"a destroyed owner window", [](GateArgs& a, HostCallbackTable&, HWND w, HPEN) { a.owner = w; }},
        {"no HostCallbackTable", [](GateArgs& a, HostCallbackTable&, HWND, HPEN) {
             a.callbacks = reinterpret_cast<HostCallbackTable*>(static_cast<uintptr_t>(0x10));
         }},
    };
    for (const Case& c : cases) {
        HostCallbackTable table = *host.Callbacks();
        GateArgs args;
        args.callbacks = &table;
        c.change(args, table, gone, pen);
        GateResult r = host.Handshake(args);
        EXPECT_EQ(r.answer, 2) << c.what;
        EXPECT_EQ(r.linkId, 0u) << c.what;
    }
    EXPECT_EQ(boxes.Count(), 0u);

    // No record was made by any of them: the first accepted hand-shake gets the first id, and
    // its unload finds nothing left.
    GateResult ok = host.Handshake();
    ASSERT_EQ(ok.answer, 0);
    EXPECT_EQ(ok.linkId, 1u);
    host.Unload();
    EXPECT_EQ(boxes.Count(), 0u);
    DeleteObject(pen);
}

TEST_F(HostGate, UncheckedEntriesAt160And164MayBeNull)
{
    TestHost host;
    ASSERT_TRUE(host.Loaded());
    host.Callbacks()->GetNewDocumentPath = nullptr;
    host.Callbacks()->Extension = nullptr;
    GateResult r = host.Handshake();
    EXPECT_EQ(r.answer, 0);
    host.Unload();
}

TEST_F(HostGate, SecondHandshakeCountsAReference)
{
    TestHost host;
    ASSERT_TRUE(host.Loaded());
    GateResult first = host.Handshake();
    ASSERT_EQ(first.answer, 0);
    // A later call is not checked against this call's table or window.
    GateArgs other;
    HostCallbackTable copy = *host.Callbacks();
    other.callbacks = &copy;
    GateResult second = host.Handshake(other);
    ASSERT_EQ(second.answer, 0);
    EXPECT_EQ(second.linkId, first.linkId);
    EXPECT_EQ(second.services, first.services);
    EXPECT_EQ(second.entries, first.entries);

    // While the library is up, the entry gate checks a registration and reports a bad block.
    LinkServiceTable* out = nullptr;
    uint32_t id = 0;
    host.Unload();
    EXPECT_EQ(host.EntryGate(GetModuleHandleW(nullptr), nullptr, &out, &id), 2);
    EXPECT_EQ(boxes.Count(), 1u) << "still initialised after the first unload";

    host.Unload();
    boxes.Clear();
    EXPECT_EQ(host.EntryGate(GetModuleHandleW(nullptr), nullptr, &out, &id), 2);
    EXPECT_EQ(boxes.Count(), 0u) << "shut down after the second unload";

    // A new hand-shake starts over with a new host record.
    GateResult again = host.Handshake();
    ASSERT_EQ(again.answer, 0);
    EXPECT_EQ(again.linkId, first.linkId + 1);
    ExpectTablesComplete(again);
    host.Unload();
}

TEST_F(HostGate, UnloadWithoutAHandshakeChangesNothing)
{
    TestHost host;
    ASSERT_TRUE(host.Loaded());
    host.Unload();
    host.Unload();
    EXPECT_EQ(boxes.Count(), 0u);
    GateResult r = host.Handshake();
    EXPECT_EQ(r.answer, 0);
    EXPECT_EQ(r.linkId, 1u);
    host.Unload();
    host.Unload();   // a second shut-down in a row frees nothing again
    EXPECT_EQ(host.Handshake().answer, 0);
    host.Unload();
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(HostGate, TextsMissingFromTheResourcesFailTheStartUpWith4035)
{
    TestHost host(false);   // no InitLinksRes: the test program's own resources have no texts
    ASSERT_TRUE(host.Loaded());
    GateResult r = host.Handshake();
    EXPECT_EQ(r.answer, 2);
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, L"Cannot load string resource from QIVLINK3.DLL.");
    EXPECT_EQ(boxes.Boxes()[0].caption, L"DefaultProblemCaption");
    EXPECT_EQ(boxes.Boxes()[0].style, 0x11030u);

    // The failed start-up was shut down again: a box shown now has the caption of a finished run.
    boxes.Clear();
    r = host.Handshake();
    EXPECT_EQ(r.answer, 2);
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].caption, L"Brintarel Tessarine Problem");

    // With the texts handed over, the same host is accepted.
    HMODULE res = LoadLibraryW((qivtest::ExeDir() + L"\\LinksRes.dll").c_str());
    ASSERT_NE(res, nullptr);
    host.InitLinksRes(res);
    boxes.Clear();
    r = host.Handshake();
    EXPECT_EQ(r.answer, 0);
    EXPECT_EQ(r.linkId, 1u);
    EXPECT_EQ(boxes.Count(), 0u);
    host.Unload();
    FreeLibrary(res);
}

TEST_F(HostGate, InitLinksResAnswersTheHandleItWasGiven)
{
    TestHost host;
    ASSERT_TRUE(host.Loaded());
    HMODULE fake = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x12340000));
    EXPECT_EQ(host.InitLinksRes(fake), fake);
    // A handle that is no module makes every text unloadable, nothing worse.
    GateResult r = host.Handshake();
    EXPECT_EQ(r.answer, 2);
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, L"Cannot load string resource from QIVLINK3.DLL.");
    EXPECT_EQ(host.InitLinksRes(host.Resources()), host.Resources());
    EXPECT_EQ(host.Handshake().answer, 0);
    host.Unload();
}

TEST_F(HostGate, EntryGateChecksTheBlockAndSetsTheSizeWord)
{
    TestHost host;
    ASSERT_TRUE(host.Loaded());
    LinkServiceTable* out = nullptr;
    uint32_t id = 0;
    LinkInfo info = GoodLinkInfo(0x1000);

    // No hand-shake yet: refused, nothing reported.
    EXPECT_EQ(host.EntryGate(GetModuleHandleW(nullptr), &info, &out, &id), 2);
    EXPECT_EQ(boxes.Count(), 0u);

    GateResult r = host.Handshake();
    ASSERT_EQ(r.answer, 0);

    // A good block outside a load is refused but still sets the shared size word.
    EXPECT_EQ(host.EntryGate(GetModuleHandleW(nullptr), &info, &out, &id), 2);
    EXPECT_EQ(r.services->size, 496u);
    info = GoodLinkInfo(10240);
    EXPECT_EQ(host.EntryGate(GetModuleHandleW(nullptr), &info, &out, &id), 2);
    EXPECT_EQ(r.services->size, 540u);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(id, 0u);

    // A 40-byte block needs no LE_InitializeEx.
    info = GoodLinkInfo(0x1000);
    info.size = 40;
    info.LE_InitializeEx = nullptr;
    EXPECT_EQ(host.EntryGate(GetModuleHandleW(nullptr), &info, &out, &id), 2);
    EXPECT_EQ(r.services->size, 496u);
    EXPECT_EQ(boxes.Count(), 0u);

    // A 44-byte block without it is a bad block: 4001 with the module's file name, size word
    // unchanged.
    info = GoodLinkInfo(10240);
    info.LE_InitializeEx = nullptr;
    HMODULE linkModule = GetModuleHandleW(L"kernel32.dll");
    EXPECT_EQ(host.EntryGate(linkModule, &info, &out, &id), 2);
    EXPECT_EQ(r.services->size, 496u);
    ASSERT_EQ(boxes.Count(), 1u);
    std::wstring text4001 = ResourceText(host.Resources(), qivtest::BuildNumber(4001));
    ASSERT_FALSE(text4001.empty());
    const std::wstring& shown = boxes.Boxes()[0].text;
    EXPECT_NE(shown.find(L"kernel32.dll"), std::wstring::npos) << qivtest::WideToUtf8(shown);
    EXPECT_EQ(shown.find(L"\\"), std::wstring::npos) << "the file name, not the path";
    EXPECT_NE(shown.find(text4001), std::wstring::npos);
    EXPECT_EQ(boxes.Boxes()[0].caption, ResourceText(host.Resources(), qivtest::BuildNumber(4018)));

    // The host's own module is named by the host format 4059 instead.
    boxes.Clear();
    EXPECT_EQ(host.EntryGate(GetModuleHandleW(nullptr), nullptr, &out, &id), 2);
    ASSERT_EQ(boxes.Count(), 1u);
    std::wstring hostFormat = ResourceText(host.Resources(), qivtest::BuildNumber(4059));
    size_t at = hostFormat.find(L"%s");
    ASSERT_NE(at, std::wstring::npos);
    EXPECT_EQ(boxes.Boxes()[0].text, hostFormat.substr(0, at) + text4001 + hostFormat.substr(at + 2));
    host.Unload();
}

TEST_F(HostGate, ResourceLibraryWithout4018FailsWithTheBuiltInText)
{
    TestHost host(false);
    ASSERT_TRUE(host.Loaded());
    HMODULE res = LoadLibraryW((qivtest::ExeDir() + L"\\no4018\\LinksRes.dll").c_str());
    ASSERT_NE(res, nullptr);
    ASSERT_FALSE(ResourceText(res, 4009).empty()) << "the variant lacks 4018 only";
    host.InitLinksRes(res);
    GateResult r = host.Handshake();
    EXPECT_EQ(r.answer, 2);
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, L"Cannot load string resource from QIVLINK3.DLL.");
    EXPECT_EQ(boxes.Boxes()[0].caption, L"DefaultProblemCaption");
    FreeLibrary(res);
}

TEST_F(HostGate, MissingEntryPointOfAnOutsideLibraryFailsTheStartUp)
{
    const wchar_t kDirs[] = L"Software\\Corvanta\\Tessarine\\Directories";
    struct Case {
        const wchar_t* folder;
        uint32_t number;
    } cases[] = {{L"missing_pref", 4021}, {L"missing_note", 4029}};
    TestHost host;
    ASSERT_TRUE(host.Loaded());
    for (const Case& c : cases) {
        SetString(HKEY_LOCAL_MACHINE, kDirs, L"QivUtilities", qivtest::ExeDir() + L"\\" + c.folder);
        boxes.Clear();
        GateResult r = host.Handshake();
        EXPECT_EQ(r.answer, 2) << c.number;
        ASSERT_EQ(boxes.Count(), 1u) << c.number;
        const std::wstring text = ResourceText(host.Resources(), qivtest::BuildNumber(c.number));
        EXPECT_NE(boxes.Boxes()[0].text.find(text), std::wstring::npos);
        EXPECT_EQ(boxes.Boxes()[0].caption, ResourceText(host.Resources(), qivtest::BuildNumber(4018)));
    }
    // The failed start-ups were shut down again and left no record: with the complete libraries
    // (an empty folder value: the host program's folder) the next hand-shake is the first.
    SetString(HKEY_LOCAL_MACHINE, kDirs, L"QivUtilities", L"");
    boxes.Clear();
    GateResult ok = host.Handshake();
    EXPECT_EQ(ok.answer, 0);
    EXPECT_EQ(ok.linkId, 1u);
    EXPECT_EQ(boxes.Count(), 0u);
    host.Unload();
}

// The compatibility build (bin/compat/QIVLINK3.DLL) driven as a host and a link drive it: its
// exports by ordinal, its message numbers, boxes and texts from "DovOvo.Dll", the 40-byte LinkInfo
// and its limits.
#include <gtest/gtest.h>
#include <cstring>
#include "HostKit.h"
#include "QivTest.h"
#include "BuildNumbers.h"
#include "PeFile.h"

using namespace qivtest;
using namespace qiv;

namespace {

typedef uint32_t(QIV_CDECL* SetVerboseFn)(uint32_t, uint32_t);
typedef uint32_t(QIV_CDECL* LastErrorFn)(uint32_t, wchar_t*, uint32_t, uint32_t);

int QIV_CDECL Stub() { return 0; }

// The hand-shake tests of the current build that check what only it does: InitLinksRes, a
// resource library handed over without texts, the 44-byte LinkInfo, the outside libraries'
// missing entry points (their variants stand beside the current build only).
const bool kSharedTestsLeftOut = [] {
    ::testing::GTEST_FLAG(filter) =
        "-HostGate.TextsMissingFromTheResourcesFailTheStartUpWith4035:"
        "HostGate.InitLinksResAnswersTheHandleItWasGiven:"
        "HostGate.ResourceLibraryWithout4018FailsWithTheBuiltInText:"
        "HostGate.EntryGateChecksTheBlockAndSetsTheSizeWord:"
        "HostGate.MissingEntryPointOfAnOutsideLibraryFailsTheStartUp";
    return true;
}();

LinkInfo GoodLinkInfo(uint32_t level)
{
    LinkInfo info = {};
    info.level = level;
    info.size = 44;
    auto f = reinterpret_cast<void*>(&Stub);
    info.LE_Initialize = reinterpret_cast<LE_InitializeProc>(f);
    info.LE_Uninitialize = reinterpret_cast<LE_UninitializeProc>(f);
    info.LE_Query = reinterpret_cast<LE_QueryProc>(f);
    info.LE_Drop = reinterpret_cast<LE_DropProc>(f);
    info.LE_Command = reinterpret_cast<LE_CommandProc>(f);
    info.LE_DialogMessage = reinterpret_cast<LE_DialogMessageProc>(f);
    info.LE_InitializeEx = reinterpret_cast<LE_InitializeExProc>(f);
    return info;
}

} // namespace

// The export table as the file holds it: the current build's entries at the same ordinals, no
// InitLinksRes, GetWin95FreeSystemResources at 11 and thk16_ThunkData32 moved to 23; a host that
// binds by number reaches the same entry as one that binds by name.
TEST(CompatExports, EntriesStandAtTheirOrdinalsAndInitLinksResIsGone)
{
    struct Row {
        uint32_t ordinal;
        const char* name;
        bool data;
    } const table[] = {
        {2, "QivLink_Entry_Gate", false}, {3, "QIVLINK_LOAD_GATE", false}, {4, "QivLink_Unload_Gate", false},
        {5, "QIVLINK_IMPORTFILEFROMV2TOV3", false}, {6, "QIVLINK_IMPORTFILEFROMV2TOV3EX", false},
        {7, "QIVLINK_CREATE_DIB_DC", false}, {8, "QIVLINK_DELETE_DIB_DC", false}, {9, "DDB2RUX", false},
        {10, "DIB2RUX", false}, {11, "GetWin95FreeSystemResources", false}, {12, "LMUtil_LinkLeftClicked", false},
        {13, "LMUtil_ShowLinkPreferences", false}, {14, "LMUtil_GetLinkMenu", false},
        {15, "LMUtil_LinkMenuCommand", false}, {16, "LMUtil_SetOwnerWindow", false},
        {17, "LMUtil_SetNotifyWindow", false}, {18, "FI_GetItemType", false}, {19, "FI_ConvertToQiv", false},
        {20, "FI_FreeConversionContext", false}, {21, "FI_ConvertFromQiv", false},
        {22, "FI_ConvertFromQivPtr", false}, {23, "thk16_ThunkData32", true}, {24, "thk32_ThunkData32", true},
    };
    const std::wstring path = qivtest::ExeDir() + L"\\QIVLINK3.DLL";
    qivtest::PeTables t = qivtest::ReadPeTables(path);
    ASSERT_TRUE(t.ok) << t.error;
    EXPECT_EQ(t.exports.size(), sizeof table / sizeof table[0]);
    HMODULE dll = LoadLibraryW(path.c_str());
    ASSERT_NE(dll, nullptr);
    for (const Row& e : table) {
        SCOPED_TRACE(e.name);
        auto it = t.exports.find(e.ordinal);
        ASSERT_NE(it, t.exports.end()) << "ordinal " << e.ordinal << " is empty";
        ASSERT_EQ(it->second.names.size(), 1u);
        EXPECT_EQ(it->second.names[0], e.name);
        EXPECT_EQ(it->second.data, e.data);
        FARPROC byName = GetProcAddress(dll, e.name);
        ASSERT_NE(byName, nullptr);
        EXPECT_EQ(GetProcAddress(dll, MAKEINTRESOURCEA(e.ordinal)), byName);
    }
    EXPECT_EQ(GetProcAddress(dll, "InitLinksRes"), nullptr);
    FreeLibrary(dll);
}

class CompatHost : public HandshakeTest {
protected:
    void SetUp() override
    {
        HandshakeTest::SetUp();
        for (const qivtest::Box& b : boxes.Boxes())
            ADD_FAILURE() << "box at the hand-shake: " << qivtest::WideToUtf8(b.text);
        ASSERT_NE(host.Resources(), nullptr) << "DovOvo.Dll beside the library";
    }
};

// A service without a current link item reports 4024 of the current build: here it is shown,
// recorded and answered as 24, with DovOvo's text, in a task-modal exclamation box.
TEST_F(CompatHost, NoCurrentItemIsReportedAs24InATaskModalBox)
{
    const std::wstring text24 = ResourceText(host.Resources(), 24);
    ASSERT_FALSE(text24.empty());
    wchar_t buf[64];
    EXPECT_EQ(S<LastErrorFn>(LS_GetLastLinkError)(1, buf, sizeof buf, 0), 24u);
    EXPECT_EQ(S<SetVerboseFn>(LS_SetLinkVerbose)(1, 1), 0u);
    ASSERT_EQ(boxes.Count(), 2u);
    for (const qivtest::Box& b : boxes.Boxes()) {
        EXPECT_NE(b.text.find(text24), std::wstring::npos) << qivtest::WideToUtf8(b.text);
        EXPECT_EQ(b.style, 0x2030u);
        EXPECT_EQ(b.caption, L"Brintarel Tessarine Problem");
        EXPECT_EQ(b.caption, ResourceText(host.Resources(), 18));
    }
    EXPECT_EQ(qivtest::BuildNumber(4024), 24u);
}

// The gate reads 40 bytes: a block that ends where readable memory ends is accepted (refused only
// because no link is being loaded), and its size word need not be 44.
TEST_F(CompatHost, EntryGateReadsA40ByteLinkInfo)
{
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    auto* pages = static_cast<unsigned char*>(VirtualAlloc(nullptr, 2 * si.dwPageSize, MEM_RESERVE | MEM_COMMIT,
                                                           PAGE_READWRITE));
    ASSERT_NE(pages, nullptr);
    DWORD old;
    ASSERT_TRUE(VirtualProtect(pages + si.dwPageSize, si.dwPageSize, PAGE_NOACCESS, &old));
    LinkInfo good = GoodLinkInfo(0x1000);
    good.size = 40;
    auto* info = reinterpret_cast<LinkInfo*>(pages + si.dwPageSize - 40);
    memcpy(info, &good, 40);

    LinkServiceTable* out = nullptr;
    uint32_t id = 0;
    // 2 without a box: the block passed its checks, no link is being loaded.
    EXPECT_EQ(host.EntryGate(GetModuleHandleW(nullptr), info, &out, &id), 2);
    EXPECT_EQ(boxes.Count(), 0u);

    // A size word below 40 is a bad block: message 1.
    info->size = 36;
    EXPECT_EQ(host.EntryGate(GetModuleHandleW(L"kernel32.dll"), info, &out, &id), 2);
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_NE(boxes.Boxes()[0].text.find(ResourceText(host.Resources(), 1)), std::wstring::npos);
    VirtualFree(pages, 0, MEM_RELEASE);
}

// The host's table has 136 bytes: entries 1 to 30, without CreateOneLink and SetCopyDataWindow.
TEST_F(CompatHost, HostEntryTableHasThirtyEntries)
{
    ASSERT_NE(gate.entries, nullptr);
    EXPECT_EQ(gate.entries->version, 1u);
    EXPECT_EQ(gate.entries->kind, 3u);
    EXPECT_EQ(gate.entries->size, 136u);
    for (int n = 1; n <= 30; ++n)
        EXPECT_NE(gate.entries->entry[n - 1], nullptr) << n;
    EXPECT_EQ(gate.entries->entry[HE_CreateOneLink - 1], nullptr);
    EXPECT_EQ(gate.entries->entry[HE_SetCopyDataWindow - 1], nullptr);
}

// The Links menu takes the host's strings (gate arguments 3 and 4) from DovOvo and cuts them at
// 63 characters: the host's menu entry named by the cut texts gets the Links popup, one named by
// the whole texts does not.
namespace {
uint32_t WINAPI SlotZero() { return 0; }
constexpr uint32_t kTopTextId = 9;      // DovOvo texts of more than 63 characters
constexpr uint32_t kEntryTextId = 21;
} // namespace

class CompatLinksMenu : public CompatHost {
protected:
    void BeforeHandshake() override
    {
        host.Callbacks()->GetLinksMenuSlot = reinterpret_cast<HostCallbackProc>(SlotZero);
        args.menu[1] = kTopTextId;
        args.menu[2] = kEntryTextId;
    }
};

TEST_F(CompatLinksMenu, HostStringsAreCutAt63Characters)
{
    const std::wstring top = ResourceText(host.Resources(), kTopTextId);
    const std::wstring entry = ResourceText(host.Resources(), kEntryTextId);
    ASSERT_GT(top.size(), 63u);
    ASSERT_GT(entry.size(), 63u);
    const std::wstring prefs = ResourceText(host.Resources(), 107);
    ASSERT_FALSE(prefs.empty());
    struct Case {
        bool cut;
        bool installed;
    } cases[] = {{true, true}, {false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cut ? "cut texts" : "whole texts");
        HMENU bar = CreateMenu(), tools = CreatePopupMenu(), links = CreatePopupMenu();
        AppendMenuW(links, MF_STRING, 1, L"(none)");
        const std::wstring e = c.cut ? entry.substr(0, 63) : entry;
        const std::wstring t = c.cut ? top.substr(0, 63) : top;
        AppendMenuW(tools, MF_POPUP, reinterpret_cast<UINT_PTR>(links), e.c_str());
        AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(tools), t.c_str());
        ASSERT_TRUE(SetMenu(host.Owner(), bar));
        reinterpret_cast<void(QIV_CDECL*)(uint32_t, uint32_t, uint32_t, uint32_t)>(
            gate.entries->entry[HE_BuildLinksMenu - 1])(30000, 30100, 30101, 30102);
        HMENU now = GetSubMenu(tools, 0);
        ASSERT_NE(now, nullptr);
        wchar_t first[128] = {};
        const int n = GetMenuItemCount(now);
        for (int i = 0; i < n; ++i)
            if (GetMenuStringW(now, i, first, 128, MF_BYPOSITION) > 0)
                break;
        EXPECT_EQ(now != links, c.installed);
        EXPECT_EQ(std::wstring(first) == prefs, c.installed) << qivtest::WideToUtf8(first);
        SetMenu(host.Owner(), nullptr);
        DestroyMenu(bar);   // with its submenus
    }
    EXPECT_EQ(boxes.Count(), 0u);
}

// Host entry 25 only shows or hides a focus taker that exists: it makes none.
namespace {
BOOL CALLBACK CountFocusTakers(HWND w, LPARAM lp)
{
    wchar_t cls[64] = {};
    if (GetClassNameW(w, cls, 64) && wcscmp(cls, L"QIVLINK$FOCUS_TAKER") == 0)
        ++*reinterpret_cast<int*>(lp);
    return TRUE;
}
int FocusTakersOfThisThread()
{
    int n = 0;
    EnumThreadWindows(GetCurrentThreadId(), CountFocusTakers, reinterpret_cast<LPARAM>(&n));
    return n;
}
} // namespace

TEST_F(CompatHost, ShowFocusTakerMakesNone)
{
    auto show = reinterpret_cast<void(QIV_CDECL*)(int)>(gate.entries->entry[HE_ShowFocusTaker - 1]);
    ASSERT_EQ(FocusTakersOfThisThread(), 0);
    show(SW_SHOWNOACTIVATE);
    EXPECT_EQ(FocusTakersOfThisThread(), 0);
    show(SW_HIDE);
    EXPECT_EQ(FocusTakersOfThisThread(), 0);
    EXPECT_EQ(boxes.Count(), 0u);
}

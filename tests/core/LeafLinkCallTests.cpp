// The leaf services as a loaded link calls them: the test link module, loaded by the library,
// works inside its command entry point for its item (a left click the host delivers). What the
// item keeps (a temporary file, a launched helper) goes away when the link is terminated and its
// item destroyed.
#include <gtest/gtest.h>
#include <string>
#include "LinkTestKit.h"
#include "LeafFixture.h"

using namespace qiv;

namespace {

typedef const wchar_t*(QIV_CDECL* KeptFn)();
typedef uint32_t(QIV_CDECL* SetIntFn)(const wchar_t*, const wchar_t*, int);
typedef uint32_t(QIV_CDECL* GetIntFn)(const wchar_t*, const wchar_t*, int, int*);
typedef uint32_t(QIV_CDECL* LaunchFn)(const wchar_t*, int, uint32_t*, uint32_t);
typedef uint32_t(QIV_CDECL* RunningFn)(uint32_t, uint32_t);
typedef uint32_t(QIV_CDECL* ShowFn)(uint32_t, const wchar_t*, const wchar_t*, const wchar_t*, int);

// The link's hook has no access to the test's variables, so it leaves its results here and the
// test checks them after the click. Only `command` goes the other way.
struct Seen {
    int commands = 0;
    std::wstring kept;
    uint32_t settingWritten = 0;
    int settingRead = 0;
    uint32_t launched = 0;
    uint32_t pid = 0;
    uint32_t runningInside = 0;
    uint32_t progress[2] = {};
    std::wstring command;             // what the link launches
} g_seen;

// Goes through the table the link itself was given, so the calls take the same way as those of a
// real link.
template <class F>
F Svc(testlink::State* s, int n) { return reinterpret_cast<F>(s->services->entry[n]); }

// Runs inside the link's command entry point, while the clicked item is current. It only records
// and leaves the checks to the test; other events pass without effect.
void __cdecl OnEvent(testlink::State* s, int event)
{
    if (event != testlink::EvCommand)
        return;
    ++g_seen.commands;
    if (const wchar_t* kept = Svc<KeptFn>(s, LS_CreateKeptTempFile)())
        g_seen.kept = kept;
    g_seen.settingWritten = Svc<SetIntFn>(s, LS_SetLinkSettingInt)(L"LEAF", L"Clicks", 3);
    // The default is 0, so reading 3 proves that the value just written was found.
    Svc<GetIntFn>(s, LS_GetLinkSettingInt)(L"LEAF", L"Clicks", 0, &g_seen.settingRead);
    g_seen.launched = Svc<LaunchFn>(s, LS_LaunchProgram)(g_seen.command.c_str(), SW_HIDE, &g_seen.pid, 0);
    g_seen.runningInside = Svc<RunningFn>(s, LS_IsProcessRunning)(g_seen.pid, 0);
    g_seen.progress[0] = Svc<ShowFn>(s, LS_ShowProgress)(24, L"Leaf link", L"working", nullptr, 50);
    g_seen.progress[1] = Svc<ShowFn>(s, LS_ShowProgress)(16, nullptr, nullptr, nullptr, 100);
}

} // namespace

TEST(LeafLink, ALinksItemKeepsItsTemporaryFileAndHelperUntilItIsDestroyed)
{
    linktest::LinkHost host;
    ASSERT_TRUE(host.Ready());
    // Only the root is filled in; it holds the helper's output file.
    leaftest::Scratch folders;
    folders.root = qivtest::TempDir();
    // The helper is given this event's name and keeps running until it is set, which lets the test
    // tell a forgotten helper from an ended one. The process id keeps parallel runs apart.
    const std::wstring event = L"qivleaf-link-" + std::to_wstring(GetCurrentProcessId());
    HANDLE stay = CreateEventW(nullptr, TRUE, FALSE, event.c_str());
    // Cleared first and then given its command, which the hook reads when the click arrives.
    g_seen = Seen();
    g_seen.command = L"\"" + qivtest::ExeDir() + L"\\leaf_env_echo.exe\" \"" + folders.root + L"\\l.txt\" " + event;

    host.AddModule(L"LEAF.G32");
    testlink::Behaviour& b = linktest::BehaviourFor(L"LEAF.G32");
    b.items = 1;
    // The hook is in place before the link is created, because the module is loaded and called
    // from then on.
    b.hook = OnEvent;
    ASSERT_EQ(host.CreateOne(L"LEAF.G32"), 0u) << linktest::BoxTexts(host.boxes);
    HWND button = FindWindowExW(host.Owner(), nullptr, L"ORLENDO$LINK", nullptr);
    ASSERT_NE(button, nullptr);
    auto click = reinterpret_cast<void(WINAPI*)(HWND)>(GetProcAddress(host.Host().Dll(), "LMUtil_LinkLeftClicked"));
    ASSERT_NE(click, nullptr);
    // The command runs within this call, so g_seen is complete when it returns.
    click(button);

    ASSERT_EQ(g_seen.commands, 1);
    ASSERT_FALSE(g_seen.kept.empty()) << "the clicked item is current inside the command";
    EXPECT_TRUE(leaftest::FileExists(g_seen.kept));
    EXPECT_EQ(g_seen.settingWritten, 1u);
    EXPECT_EQ(g_seen.settingRead, 3);
    ASSERT_EQ(g_seen.launched, 1u);
    EXPECT_EQ(g_seen.runningInside, 1u);
    EXPECT_EQ(g_seen.progress[0], 1u);
    EXPECT_EQ(g_seen.progress[1], 1u);
    // Fetched while the library is in use and called again after Unload, so it relies on the DLL
    // staying loaded.
    auto running = host.Service<RunningFn>(LS_IsProcessRunning);
    EXPECT_EQ(running(g_seen.pid, 0), 1u) << "the helper is still tracked after the call";
    EXPECT_TRUE(leaftest::FileExists(g_seen.kept)) << "a kept file outlives the call";

    // Termination alone does not have to destroy the item: destruction can wait for the
    // notifications or for the unload, so the checks come after all three steps.
    host.TerminateAll();
    host.Entry<void(__cdecl*)()>(HE_ProcessLinkItemNotifications)();
    host.Unload();   // runs the destructions still pending
    EXPECT_FALSE(leaftest::FileExists(g_seen.kept)) << "deleted with its item";
    EXPECT_EQ(running(g_seen.pid, 0), 0u) << "forgotten with its item while it still runs";

    SetEvent(stay);
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, g_seen.pid);
    // The helper may have ended already, and with no handle left its id can no longer be opened;
    // that is no failure here.
    if (h) {
        WaitForSingleObject(h, 60000);
        CloseHandle(h);
    }
    CloseHandle(stay);
    // Comes after the wait, since a running helper could still hold its output file open.
    qivtest::DeleteTree(folders.root);
}

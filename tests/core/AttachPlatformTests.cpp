// Process attach's decision, run through DllMain with a platform of the test's own: the Windows
// version, the companion's file beside the library, the two flat-thunk connections on every
// notification and the one greeting of the companion.
#include <gtest/gtest.h>
#include <aclapi.h>
#include <wchar.h>
#include <string>
#include <vector>
#include "QivTest.h"
#include "HostCallbacks.h"
#include "HostKit.h"
#include "core/AttachPlatform.h"
#include "core/CoreState.h"
#include "core/HostGate.h"
#include "core/Library.h"
#include "core/ThunkData.h"

using namespace qiv;

// Drives attach by calling DllMain with the test program's own module handle, so the program
// itself plays the library. A scripted platform supplies answers and logs the questions put to it;
// the cases then compare that log and the process-wide Core() state with what is expected. Because
// Core() outlives a case, the attach fields must be reset and the platform installed before
// DllMain is called. Boxes are held back during attach, so two cases go on to the first
// QIVLINK_LOAD_GATE call to see them appear. The registry case does this in a child process and
// returns its findings as an exit code and a list of boxes.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);
extern "C" unsigned char thk16_ThunkData32[];
extern "C" unsigned char thk32_ThunkData32[];

namespace {

// One logged ConnectThunk call. The names are copied into strings, so the log stays readable
// whatever the caller does with its buffers afterwards.
struct Connection {
    void* data;
    std::string name16;
    std::string module16;
    std::string module32;
    HINSTANCE instance;
    DWORD reason;
};

// The defaults describe an NT system without the companion's file, so a case sets only what
// differs. Answers and log live in the same object: assigning a new TestPlatform resets both.
class TestPlatform final : public AttachPlatform {
public:
    // What the platform answers.
    BOOL versionAnswer = TRUE;
    DWORD platformId = VER_PLATFORM_WIN32_NT;
    bool companionFile = false;
    bool bindable = true;
    // Counted from 0 over the whole log, not per notification: 0 and 1 are the two thunks of the
    // first notification, 2 would be the first thunk of the second.
    int failConnection = -1;      // the index of the connection that answers 0 (-1: none)
    uint32_t greetingAnswer = 1;

    // What it was asked.
    int versionQueries = 0;
    std::vector<std::wstring> filesAsked;
    int binds = 0;
    std::vector<Connection> connections;
    std::vector<uint32_t> companionCodes;
    // Stays false once one argument of one call was not zero, so a single check at the end covers
    // all calls.
    bool companionArgsZero = true;

    BOOL GetVersion(OSVERSIONINFOW* v) override
    {
        ++versionQueries;
        // The caller must fill in the structure size first. 276 is five DWORDs (20 bytes) plus 128
        // wide characters (256 bytes). A wrong size is answered like a failed query, which makes
        // the attach cases fail visibly.
        if (v->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW) || sizeof(OSVERSIONINFOW) != 276)
            return FALSE;
        if (!versionAnswer)
            return FALSE;
        // Only the major version and the platform are written; the other fields keep what the
        // caller put there.
        v->dwMajorVersion = platformId == VER_PLATFORM_WIN32_WINDOWS ? 4 : 5;
        v->dwPlatformId = platformId;
        return TRUE;
    }
    bool FileExists(const wchar_t* path) override
    {
        filesAsked.push_back(path);
        return companionFile;
    }
    bool BindThunks() override
    {
        ++binds;
        return bindable;
    }
    BOOL ConnectThunk(void* data, LPSTR name16, LPSTR module16, LPSTR module32, HINSTANCE instance,
                      DWORD reason) override
    {
        connections.push_back({data, name16, module16, module32, instance, reason});
        // The call is logged before the comparison, so size() - 1 is its own index and a refused
        // call counts too: failing index 0 leaves one entry, failing index 1 leaves two. The cast
        // to int lets -1 match no call.
        return static_cast<int>(connections.size()) - 1 == failConnection ? FALSE : TRUE;
    }
    uint32_t CallCompanion(uint32_t code, const uint32_t args[10]) override
    {
        companionCodes.push_back(code);
        for (int i = 0; i < 10; ++i)
            companionArgsZero = companionArgsZero && args[i] == 0;
        return greetingAnswer;
    }
};

// The expected 32-bit module name. It is the program's path because DllMain receives the program's
// handle, and it is ANSI because ConnectThunk takes ANSI names.
std::string ExePathA()
{
    char p[MAX_PATH];
    GetModuleFileNameA(nullptr, p, MAX_PATH);
    return p;
}

// Puts the state of process attach back to that of a fresh load for each case, and restores the
// program's own afterwards.
class Attach : public ::testing::Test {
protected:
    // These members exist before SetUp runs and are destroyed after TearDown, so the scratch
    // registry and the box catcher cover every DllMain call of a case.
    qivtest::ScratchRegistry scratch;
    qivtest::MessageBoxCatcher boxes;
    TestPlatform platform;
    CoreState saved = {};
    HINSTANCE instance = GetModuleHandleW(nullptr);

    void SetUp() override
    {
        // The order matters: the program's values must be saved before Fresh clears them.
        Keep(saved, Core());
        Fresh();
        SetAttachPlatform(&platform);
    }
    void TearDown() override
    {
        // The platform is a member of the fixture and dies with it, so the global pointer has to
        // be dropped here.
        SetAttachPlatform(nullptr);
        Keep(Core(), saved);
    }
    // Only what process attach keeps; the rest of the state belongs to the hand-shake.
    static void Keep(CoreState& to, const CoreState& from)
    {
        to.instance = from.instance;
        // Source and target are the same array member of the same type, so a terminated path fits.
        wcscpy(to.ownPath, from.ownPath);
        wcscpy(to.companionPath, from.companionPath);
        to.companionState = from.companionState;
        to.versionChecked = from.versionChecked;
        to.companionGreeted = from.companionGreeted;
        to.companionNoticePending = from.companionNoticePending;
    }
    void Fresh()
    {
        CoreState& c = Core();
        c.instance = nullptr;
        c.ownPath[0] = 0;
        c.companionPath[0] = 0;
        c.companionState = CompanionAbsent;
        // With this flag cleared, the next DllMain call is a first notification again and asks for
        // the version.
        c.versionChecked = false;
        c.companionGreeted = false;
        c.companionNoticePending = false;
    }
};

} // namespace

TEST_F(Attach, TheDecisionOfTheFirstNotification)
{
    const DWORD nt = VER_PLATFORM_WIN32_NT, w9x = VER_PLATFORM_WIN32_WINDOWS;
    // The rows follow the order of the decision, and a step that stops it leaves the later columns
    // at zero. With failConnection 0, one connection is logged, no greeting is sent and DllMain
    // answers FALSE, though the state is already CompanionConnected. A greeting answer of 0 or 2
    // does not fail the attach; it only sets CompanionGreetFailed and the pending notice.
    struct Case {
        const char* what;
        BOOL version;
        DWORD platformId;
        bool file;
        bool bindable;
        int failConnection;
        uint32_t greeting;
        // Expected.
        BOOL answer;
        uint32_t state;
        size_t connections;
        bool greeted;
        bool notice;
    } cases[] = {
        {"NT family", TRUE, nt, true, true, -1, 1, TRUE, CompanionAbsent, 0, false, false},
        {"9x without the companion", TRUE, w9x, false, true, -1, 1, TRUE, CompanionAbsent, 0, false, false},
        {"9x, thunks not connectable", TRUE, w9x, true, false, -1, 1, TRUE, CompanionAbsent, 0, false, false},
        {"9x with the companion", TRUE, w9x, true, true, -1, 1, TRUE, CompanionConnected, 2, true, false},
        {"32-to-16 connection fails", TRUE, w9x, true, true, 0, 1, FALSE, CompanionConnected, 1, false, false},
        {"16-to-32 connection fails", TRUE, w9x, true, true, 1, 1, FALSE, CompanionConnected, 2, false, false},
        {"version query fails", FALSE, w9x, true, true, -1, 1, FALSE, CompanionAbsent, 0, false, false},
        {"greeting answers 0", TRUE, w9x, true, true, -1, 0, TRUE, CompanionGreetFailed, 2, true, true},
        {"greeting answers 2", TRUE, w9x, true, true, -1, 2, TRUE, CompanionGreetFailed, 2, true, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Fresh();
        // Assignment empties the log of the previous row while the object keeps its address, so
        // the pointer installed by SetUp stays valid.
        platform = TestPlatform();
        platform.versionAnswer = k.version;
        platform.platformId = k.platformId;
        platform.companionFile = k.file;
        platform.bindable = k.bindable;
        platform.failConnection = k.failConnection;
        platform.greetingAnswer = k.greeting;

        EXPECT_EQ(DllMain(instance, DLL_PROCESS_ATTACH, nullptr), k.answer);
        EXPECT_EQ(Core().companionState, k.state);
        EXPECT_EQ(platform.versionQueries, 1);
        EXPECT_EQ(platform.connections.size(), k.connections);
        // The greeting is code 0, sent once and only after both connections have succeeded.
        EXPECT_EQ(platform.companionCodes, k.greeted ? std::vector<uint32_t>{0} : std::vector<uint32_t>{});
        EXPECT_TRUE(platform.companionArgsZero);
        EXPECT_EQ(Core().companionNoticePending, k.notice);
        // The file is looked for on the 9x family only; the thunks are bound only when it is there.
        EXPECT_EQ(platform.filesAsked.size(), k.version && k.platformId == w9x ? 1u : 0u);
        EXPECT_EQ(platform.binds, k.version && k.platformId == w9x && k.file ? 1 : 0);
        EXPECT_EQ(Core().instance, instance);
    }
    EXPECT_EQ(boxes.Count(), 0u) << "no box under the loader lock";
}

TEST_F(Attach, BothThunksAreConnectedInOrderOnEveryNotification)
{
    platform.platformId = VER_PLATFORM_WIN32_WINDOWS;
    platform.companionFile = true;
    const DWORD reasons[] = {DLL_PROCESS_ATTACH, DLL_THREAD_ATTACH, DLL_THREAD_DETACH, DLL_THREAD_ATTACH,
                             DLL_PROCESS_DETACH};
    for (DWORD reason : reasons)
        EXPECT_EQ(DllMain(instance, reason, nullptr), TRUE) << reason;

    // The companion lies beside the library.
    std::string own = ExePathA();
    // The + 1 keeps the backslash: C:\\t\\a.exe gives C:\\t\\QIVLINK.DLL.
    std::string companion = own.substr(0, own.rfind('\\') + 1) + "QIVLINK.DLL";
    ASSERT_EQ(platform.filesAsked.size(), 1u);
    EXPECT_EQ(qivtest::WideToUtf8(platform.filesAsked[0]), companion);

    // Five notifications with two thunks make 10 entries. This must be an ASSERT, since the loop
    // indexes reasons with i / 2 and a longer log would read past the array.
    ASSERT_EQ(platform.connections.size(), 2 * (sizeof reasons / sizeof reasons[0]));
    for (size_t i = 0; i < platform.connections.size(); ++i) {
        SCOPED_TRACE(i);
        const Connection& c = platform.connections[i];
        bool to16 = i % 2 == 0;   // the 32-to-16 thunk first
        EXPECT_EQ(c.name16, to16 ? "thk32_ThunkData16" : "thk16_ThunkData16");
        // The name and the data block must belong to the same thunk: thk32 for both on even
        // entries, thk16 for both on odd ones.
        EXPECT_EQ(c.data, to16 ? static_cast<void*>(thk32_ThunkData32) : static_cast<void*>(thk16_ThunkData32));
        EXPECT_EQ(c.module16, companion);
        EXPECT_EQ(c.module32, own);
        EXPECT_EQ(c.instance, instance);
        EXPECT_EQ(c.reason, reasons[i / 2]);
    }
    // One version test, one greeting.
    EXPECT_EQ(platform.versionQueries, 1);
    EXPECT_EQ(platform.companionCodes, std::vector<uint32_t>{0});
    EXPECT_EQ(Core().companionState, static_cast<uint32_t>(CompanionConnected));
}

TEST_F(Attach, AFailedGreetingIsForwardedToAndShownByTheFirstInitialisation)
{
    platform.platformId = VER_PLATFORM_WIN32_WINDOWS;
    platform.companionFile = true;
    platform.greetingAnswer = 0;
    ASSERT_EQ(DllMain(instance, DLL_PROCESS_ATTACH, nullptr), TRUE);
    EXPECT_EQ(boxes.Count(), 0u);
    EXPECT_EQ(Core().companionState, static_cast<uint32_t>(CompanionGreetFailed));
    // Still connected for the thunks: a thread notification reaches both again.
    EXPECT_EQ(DllMain(instance, DLL_THREAD_ATTACH, nullptr), TRUE);
    // Two connections for each of the two notifications; the failed greeting is not tried again.
    EXPECT_EQ(platform.connections.size(), 4u);
    EXPECT_EQ(platform.companionCodes.size(), 1u);

    // The text of the box is compared with string 4079 of this module, so the module is handed
    // over before the hand-shake.
    HMODULE res = LoadLibraryW((qivtest::ExeDir() + L"\\LinksRes.dll").c_str());
    ASSERT_NE(res, nullptr);
    InitLinksRes(res);
    HWND owner = CreateWindowExW(0, L"STATIC", L"owner", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    HBRUSH brush = CreateSolidBrush(0);
    HostCallbackTable callbacks = {};
    qivtest::FillDefaultHostCallbacks(&callbacks);
    uint32_t hostId = 0;
    LinkServiceTable* services = nullptr;
    HostEntryTable* entries = nullptr;
    EXPECT_EQ(QIVLINK_LOAD_GATE(27, 1, 2, 3, GetModuleHandleW(nullptr), owner, &callbacks, &hostId, &services, &entries,
                                WM_USER, WM_USER + 1, brush, 0),
              0);
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, qivtest::ResourceText(res, 4079));
    // The EXPECT above does not end the test, so this point is also reached after a refused
    // hand-shake, when no host id may have been given out.
    if (hostId)
        QivLink_Unload_Gate();
    // The window and the brush were passed to the gate, so they are released only after the
    // unload.
    DestroyWindow(owner);
    DeleteObject(brush);
    FreeLibrary(res);
}

TEST_F(Attach, TheSystemPlatformOfThisBuildLeavesTheCompanionAbsent)
{
    // Replaces the platform installed by SetUp with none, which leaves the build's own platform to
    // answer.
    SetAttachPlatform(nullptr);
    EXPECT_EQ(DllMain(instance, DLL_PROCESS_ATTACH, nullptr), TRUE);
    EXPECT_EQ(DllMain(instance, DLL_THREAD_ATTACH, nullptr), TRUE);
    EXPECT_EQ(Core().companionState, static_cast<uint32_t>(CompanionAbsent));
    EXPECT_TRUE(Core().versionChecked);
    // The thunk data blocks are the exported ones, and nothing wrote into them.
    EXPECT_EQ(FlatThunkData(true), static_cast<void*>(thk32_ThunkData32));
    EXPECT_EQ(FlatThunkData(false), static_cast<void*>(thk16_ThunkData32));
    for (size_t i = 0; i < kThunkDataBytes; ++i)
        ASSERT_EQ(thk16_ThunkData32[i] | thk32_ThunkData32[i], 0) << i;
}

// ---- A registry box at process attach -----------------------------------------------------------

namespace {

// Makes the key below the scratch HKCU with an empty access list: nobody may open it.
bool DenyKey(const std::wstring& key)
{
    HKEY k;
    // WRITE_DAC is the only right needed to replace the access list through this handle.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, WRITE_DAC, nullptr, &k, nullptr) !=
        ERROR_SUCCESS)
        return false;
    ACL acl;
    // The list has room for its header only and holds no entries.
    InitializeAcl(&acl, sizeof acl, ACL_REVISION);
    SECURITY_DESCRIPTOR sd;
    InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
    // An empty list that is present denies access, whereas a null list would grant it to everyone.
    // The descriptor only points to acl, so both must live until RegSetKeySecurity returns.
    SetSecurityDescriptorDacl(&sd, TRUE, &acl, FALSE);
    bool ok = RegSetKeySecurity(k, DACL_SECURITY_INFORMATION, &sd) == ERROR_SUCCESS;
    RegCloseKey(k);
    return ok;
}

} // namespace

// The trace channel's registration meets an access-denied key while the library is being attached.
// The boxes of the child: a marker after the attach, then what the first hand-shake shows.
QIV_CHILD_CASE(RegistryBoxOfTheAttachWaitsForInitialisation)
{
    qivtest::ScratchRegistry scratch;
    // The key has to be closed off before DllMain runs, because the attach is what runs into it.
    // The exit codes 2, 3 and 4 tell the parent which step failed.
    if (!DenyKey(L"Software\\Corvanta\\Tessarine\\LinkDebug\\Modules\\core_internal_tests"))
        return 2;
    TestPlatform platform;
    // The default answers are those of an NT system, so no companion notice can add a box of its
    // own.
    SetAttachPlatform(&platform);
    if (!DllMain(GetModuleHandleW(nullptr), DLL_PROCESS_ATTACH, nullptr))
        return 3;
    // Splits the list of boxes: one raised during the attach would stand before this marker, one
    // held back stands after it.
    MessageBoxW(nullptr, L"attached", L"marker", MB_OK);

    HMODULE res = LoadLibraryW((qivtest::ExeDir() + L"\\LinksRes.dll").c_str());
    InitLinksRes(res);
    HWND owner = CreateWindowExW(0, L"STATIC", L"owner", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    HostCallbackTable callbacks = {};
    qivtest::FillDefaultHostCallbacks(&callbacks);
    uint32_t hostId = 0;
    LinkServiceTable* services = nullptr;
    HostEntryTable* entries = nullptr;
    if (QIVLINK_LOAD_GATE(27, 1, 2, 3, GetModuleHandleW(nullptr), owner, &callbacks, &hostId, &services, &entries,
                          WM_USER, WM_USER + 1, CreateSolidBrush(0), 0) != 0)
        return 4;
    QivLink_Unload_Gate();
    MessageBoxW(nullptr, L"initialised", L"marker", MB_OK);
    // A registry user after the attach gets its box at once (once per process: none here).
    return 0;
}

TEST(AttachBoxes, ARegistryBoxOfTheAttachComesWithTheFirstInitialisation)
{
    // A new process is needed because the registry box comes only once per process.
    qivtest::ChildResult r = qivtest::RunChildCase("RegistryBoxOfTheAttachWaitsForInitialisation");
    ASSERT_TRUE(r.started);
    ASSERT_EQ(r.exitCode, 0u);
    // An ASSERT, since the three entries are indexed below. The registry box between the two
    // markers proves that it was shown by the hand-shake and not by the attach.
    ASSERT_EQ(r.boxes.size(), 3u);
    EXPECT_EQ(r.boxes[0].text, L"attached");
    EXPECT_NE(r.boxes[1].text.find(L"LinkDebug\\Modules"), std::wstring::npos) << qivtest::WideToUtf8(r.boxes[1].text);
    EXPECT_EQ(r.boxes[2].text, L"initialised");
}

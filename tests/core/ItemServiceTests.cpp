// The services that belong to a link item: kept temporary files and launched helper programs,
// called through the LinkServiceTable while an item of the host's own link is current (the
// library's objects are linked in, since no link can create items through the exports yet), and
// the progress pump of long operations.
#include <gtest/gtest.h>
#include <algorithm>
#include <cwctype>
#include <string>
#include "LeafFixture.h"
#include "QivTest.h"
#include "core/HostGate.h"
#include "core/Launch.h"
#include "core/Library.h"
#include "core/LinkContext.h"
#include "core/LinkRecord.h"
#include "core/Progress.h"
#include "core/ServiceTable.h"
#include "core/TempFiles.h"
#include "TQDebug.h"
#include <vector>

using namespace leaftest;
using namespace qiv;

namespace {

// The service table holds untyped entries, so each typedef here must match its service's signature
// and cdecl convention exactly; a wrong one compiles and fails only when called.
typedef const wchar_t*(QIV_CDECL* CreateTempFn)(const wchar_t*, uint32_t);
typedef const wchar_t*(QIV_CDECL* KeptFn)();
typedef void(QIV_CDECL* DeleteTempsFn)();
typedef uint32_t(QIV_CDECL* LaunchFn)(const wchar_t*, int, uint32_t*, uint32_t);
typedef uint32_t(QIV_CDECL* ForgetFn)(uint32_t);
typedef uint32_t(QIV_CDECL* RunningFn)(uint32_t, uint32_t);
typedef uint32_t(QIV_CDECL* StepFn)(uint32_t, uint32_t, int, int, int, const wchar_t*, const wchar_t*, HWND, uint32_t);
typedef uint32_t(QIV_CDECL* ShowFn)(uint32_t, const wchar_t*, const wchar_t*, const wchar_t*, int);

// Ends with a backslash, so that a program's file name can be appended directly to form its key.
const wchar_t kAppPaths[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";

// The members are built in order: the scratch registry exists before MakeScratchFolders writes its
// registry values. SetUp then does the handshake by hand and leaves one item current, which most
// services tested here need. A test that frees `item` itself sets it to null.
class ItemServices : public ::testing::Test {
protected:
    qivtest::ScratchRegistry scratch;
    qivtest::MessageBoxCatcher boxes;
    Scratch folders = MakeScratchFolders();
    HMODULE res = nullptr;
    HWND owner = nullptr;
    HBRUSH brush = nullptr;
    HostCallbackTable callbacks = {};
    uint32_t hostId = 0;
    LinkServiceTable* t = nullptr;
    LinkItem* item = nullptr;
    std::wstring savedPath;

    void SetUp() override
    {
        // Tests overwrite PATH for the whole process, so it is saved here and put back in
        // TearDown. 32767 characters is the longest value Windows allows, so the read cannot be
        // cut short.
        wchar_t path[32767] = {};
        GetEnvironmentVariableW(L"PATH", path, 32767);
        savedPath = path;
        res = LoadLibraryW((qivtest::ExeDir() + L"\\LinksRes.dll").c_str());
        ASSERT_NE(res, nullptr);
        InitLinksRes(res);
        owner = CreateWindowExW(0, L"STATIC", L"owner", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        brush = CreateSolidBrush(0);
        FillRecordingCallbacks(&callbacks);
        HostEntryTable* entries = nullptr;
        // The gate fills hostId and the service table `t`. Both start out empty, so a failed
        // handshake leaves hostId 0 and TearDown skips the unload.
        ASSERT_EQ(QIVLINK_LOAD_GATE(27, 1, 2, 3, GetModuleHandleW(nullptr), owner, &callbacks, &hostId, &t, &entries,
                                    WM_USER, WM_USER + 1, brush, 0),
                  0);
        item = MakeCurrentItem();
    }
    // Takes things down in reverse: the progress dialog and the link context go before the library
    // is unloaded, and the window, brush and resource library handed to it are released only after
    // that.
    void TearDown() override
    {
        ShowProgress(16, nullptr, nullptr, nullptr, -1);
        ResetLinkContext();
        if (hostId)
            QivLink_Unload_Gate();
        DestroyWindow(owner);
        DeleteObject(brush);
        FreeLibrary(res);
        SetEnvironmentVariableW(L"PATH", savedPath.c_str());
        qivtest::DeleteTree(folders.root);
    }
    // A new item of the host's link, made current as a call into the link for it would.
    LinkItem* MakeCurrentItem()
    {
        // The item belongs to the host's own link record, looked up by the id the gate gave out. A
        // second call makes a second item of the same record and moves the context to it; the
        // earlier item stays alive and can be made current again through its id alone.
        LinkRecord* rec = FindLinkRecord(hostId);
        LinkItem* it = AllocLinkItem(rec);
        Context().currentLinkId = rec->id;
        Context().currentRecord = rec;
        Context().currentItemId = it->id;
        return it;
    }
    // The index is one of the LS_ constants and F the matching typedef; nothing checks that the
    // two belong together.
    template <class F>
    F S(int n) { return reinterpret_cast<F>(t->entry[n]); }
    size_t BoxesWith(UINT id) { return boxes.CountContaining(MessageText(id)); }

    std::wstring EchoExe() { return qivtest::ExeDir() + L"\\leaf_env_echo.exe"; }
    // Waits until the process has ended (it ends by itself or when its event is set).
    static void WaitForEnd(uint32_t pid)
    {
        // A process id can be opened only while the process runs or somebody holds a handle to it,
        // so tests wait before they ask the question that releases an ended helper. A failed
        // assertion leaves just this function, and the test carries on.
        HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(WaitForSingleObject(h, 60000), WAIT_OBJECT_0);
        CloseHandle(h);
    }
    // The first line the helper wrote: the PATH it saw.
    static std::wstring ChildPath(const std::wstring& file)
    {
        // Without a line break find gives npos and the whole text is returned; a file that is not
        // there gives the text ReadFileWide uses for a missing file.
        std::wstring text = ReadFileWide(file);
        return text.substr(0, text.find(L'\n'));
    }
};

std::wstring Lower(std::wstring s)
{
    for (wchar_t& c : s)
        c = static_cast<wchar_t>(towlower(c));
    return s;
}

// A trace viewer window on the test's own thread, recording the lines it receives, and a window
// that records the copy-data notices.
std::vector<std::wstring> g_lines;
// The text is copied because the data behind a WM_COPYDATA message is valid only while the message
// is handled.
struct CopyData {
    WPARAM from;
    ULONG_PTR kind;
    DWORD bytes;
    std::wstring text;
};
// Global like g_lines, since a window procedure has no fixture to write to. Tests clear the list
// they use before they start.
std::vector<CopyData> g_copies;
// Tells the two senders apart by size: data as large as a TraceRecord is a trace message, and
// other sizes are copy-data notices. Trace messages of a kind other than a line are answered with
// 1 but not recorded. Messages sent from the window's own thread call this procedure directly, so
// entries are there as soon as the sending call returns.
LRESULT CALLBACK RecorderProc(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    if (m == WM_COPYDATA) {
        auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lp);
        if (cds->cbData == sizeof(TraceRecord) && wp == TraceKindLine) {
            const auto* r = static_cast<const TraceRecord*>(cds->lpData);
            // The length is capped at 1024 characters, so a text that fills its field without a
            // terminator is still read within bounds.
            g_lines.emplace_back(r->text, wcsnlen(r->text, 1024));
        } else if (cds->cbData != sizeof(TraceRecord)) {
            g_copies.push_back({wp, cds->dwData, cds->cbData, static_cast<const wchar_t*>(cds->lpData)});
        }
        return 1;
    }
    return DefWindowProcW(w, m, wp, lp);
}
// Registering a class name a second time fails, which is ignored: the class from the first call is
// still there and serves for the new window. The window is never shown.
HWND MakeRecorder(const wchar_t* cls)
{
    WNDCLASSW wc = {};
    wc.lpfnWndProc = RecorderProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = cls;
    RegisterClassW(&wc);
    return CreateWindowExW(0, cls, L"", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

// The search goes on one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t Count(const std::wstring& hay, const std::wstring& needle)
{
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::wstring::npos; at = hay.find(needle, at + 1))
        ++n;
    return n;
}

} // namespace

TEST_F(ItemServices, KeptTemporaryFilesGoAwayWithTheirItem)
{
    const wchar_t* a = S<KeptFn>(LS_CreateKeptTempFile)();
    ASSERT_NE(a, nullptr);
    // A copy of the first path, compared after the second file is made, shows that the service
    // does not reuse one buffer for its answers.
    std::wstring first = a;
    const wchar_t* b = S<CreateTempFn>(LS_CreateTempFile)(L".dat", 1);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::wstring(a), first) << "each kept path stays valid";
    EXPECT_TRUE(FileExists(a));
    EXPECT_TRUE(FileExists(b));
    EXPECT_EQ(std::wstring(b).substr(std::wstring(b).size() - 4), L".dat");

    // Another item's files are not the current item's.
    LinkItem* other = MakeCurrentItem();
    std::wstring third = S<KeptFn>(LS_CreateKeptTempFile)();
    S<DeleteTempsFn>(LS_DeleteItemTempFiles)();
    EXPECT_FALSE(FileExists(third));
    EXPECT_TRUE(FileExists(first));
    // Only the item id is switched back; the record in the context is right already, because both
    // items belong to the host's link.
    Context().currentItemId = item->id;
    S<DeleteTempsFn>(LS_DeleteItemTempFiles)();
    EXPECT_FALSE(FileExists(first));
    EXPECT_EQ(item->tempFiles, nullptr);

    // Destroying the item deletes what it still keeps.
    std::wstring c = S<KeptFn>(LS_CreateKeptTempFile)();
    std::wstring d = S<CreateTempFn>(LS_CreateTempFile)(L"", 1);
    ASSERT_TRUE(FileExists(c) && FileExists(d));
    FreeLinkItem(item);
    item = nullptr;
    EXPECT_FALSE(FileExists(c));
    EXPECT_FALSE(FileExists(d));
    FreeLinkItem(other);
    // Also covers the .dat file, which is not checked by name after the deletions.
    EXPECT_TRUE(FilesIn(folders.tempFolder).empty());
    EXPECT_EQ(boxes.Count(), 0u);
}

// The helper sees the App Paths entries of its own registration added to PATH once, also when
// the command line starts with its quoted path.
TEST_F(ItemServices, AHelperSeesItsAppPathsEntriesAddedToPath)
{
    // PATH starts with the entry in lower case while the registration says C:\QivA, so the check
    // for entries already there has to ignore case. In the first round only C:\QivB is new, and
    // the registration's closing semicolon adds no empty entry.
    SetEnvironmentVariableW(L"PATH", (L"c:\\qiva;" + savedPath).c_str());
    SetEnvironmentVariableW(L"QIVLEAF_DIR", L"C:\\Exp");
    struct Case {
        const wchar_t* value;
        DWORD type;
        const wchar_t* added;   // what PATH ends with
    } cases[] = {
        {L"C:\\QivA;C:\\QivB;", REG_SZ, L";C:\\QivB"},
        {L"%QIVLEAF_DIR%\\tools", REG_EXPAND_SZ, L";C:\\Exp\\tools"},
    };
    for (const Case& c : cases) {
        SetString(HKEY_LOCAL_MACHINE, std::wstring(kAppPaths) + L"leaf_env_echo.exe", L"Path", c.value, c.type);
        std::wstring out = folders.root + L"\\seen.txt";
        // Both rounds use the same output file; without this a helper that wrote nothing would
        // pass with the text of the round before.
        DeleteFileW(out.c_str());
        std::wstring cmd = L"\"" + EchoExe() + L"\" \"" + out + L"\"";
        uint32_t pid = 0;
        ASSERT_EQ(S<LaunchFn>(LS_LaunchProgram)(cmd.c_str(), SW_HIDE, &pid, 0), 1u);
        ASSERT_NE(pid, 0xFFFFFFFFu);
        WaitForEnd(pid);
        std::wstring path = ChildPath(out);
        // Must hold before the next line, where a shorter path would make the subtraction wrap
        // around.
        ASSERT_GE(path.size(), wcslen(c.added)) << qivtest::WideToUtf8(path);
        EXPECT_EQ(path.substr(path.size() - wcslen(c.added)), c.added) << qivtest::WideToUtf8(path);
        EXPECT_EQ(Count(Lower(path), L"c:\\qiva;"), 1u) << "an entry already there is not added again";
        // The old PATH stays in front and new entries go to the end, so registered folders do not
        // take precedence over existing ones.
        EXPECT_EQ(path.substr(0, 8), L"c:\\qiva;");
        EXPECT_EQ(S<RunningFn>(LS_IsProcessRunning)(pid, 0), 0u);
    }
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(ItemServices, AHelperIsTrackedUntilItEndsIsForgottenOrItsItemGoes)
{
    // A manual-reset event stays set until ResetEvent, so one SetEvent lets go any number of
    // helpers. The process id in its name keeps test programs running side by side from releasing
    // each other's helpers.
    HANDLE stay = CreateEventW(nullptr, TRUE, FALSE, (L"qivleaf-stay-" + std::to_wstring(GetCurrentProcessId())).c_str());
    std::wstring cmd = EchoExe() + L" \"" + folders.root + L"\\a.txt\" qivleaf-stay-" +
                       std::to_wstring(GetCurrentProcessId());
    RunningFn running = S<RunningFn>(LS_IsProcessRunning);

    uint32_t pid = 0;
    ASSERT_EQ(S<LaunchFn>(LS_LaunchProgram)(cmd.c_str(), SW_HIDE, &pid, 0), 1u);
    EXPECT_EQ(running(pid, 0), 1u);
    // Asked twice, because the question must not use up the entry of a helper that still runs.
    EXPECT_EQ(running(pid, 0), 1u);
    SetEvent(stay);
    WaitForEnd(pid);
    EXPECT_EQ(running(pid, 0), 0u) << "an ended helper is released";
    EXPECT_EQ(running(pid, 0), 0u);
    // Otherwise the next helpers would find the event set and end at once, and an answer of 0
    // would no longer show that they were forgotten.
    ResetEvent(stay);

    uint32_t forgotten = 0;
    ASSERT_EQ(S<LaunchFn>(LS_LaunchProgram)(cmd.c_str(), SW_HIDE, &forgotten, 0), 1u);
    EXPECT_EQ(S<ForgetFn>(LS_ForgetProcess)(forgotten), 1u);
    EXPECT_EQ(running(forgotten, 0), 0u) << "forgotten while it still runs";
    // This is the id a failed launch hands out; forgetting an id that is not tracked succeeds as
    // well.
    EXPECT_EQ(S<ForgetFn>(LS_ForgetProcess)(0xFFFFFFFFu), 1u);

    uint32_t withItem = 0;
    ASSERT_EQ(S<LaunchFn>(LS_LaunchProgram)(cmd.c_str(), SW_HIDE, &withItem, 0), 1u);
    EXPECT_EQ(running(withItem, 0), 1u);
    FreeLinkItem(item);
    item = nullptr;
    // The event is still unset and the helper alive, so 0 can only mean that its entry is gone.
    EXPECT_EQ(running(withItem, 0), 0u) << "the item took its helper's entry with it";

    // Both helpers are let go and waited for here, so that neither is still running when TearDown
    // deletes the folder they write to.
    SetEvent(stay);
    WaitForEnd(forgotten);
    WaitForEnd(withItem);
    CloseHandle(stay);
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(ItemServices, LaunchingNeedsAnItemAndSoundArguments)
{
    // 123 is a marker: a refused call must leave it alone, while a program that fails to start
    // replaces it with 0xFFFFFFFF.
    uint32_t pid = 123;
    std::wstring out = folders.root + L"\\no.txt";
    std::wstring cmd = L"\"" + EchoExe() + L"\" \"" + out + L"\"";
    LaunchFn launch = S<LaunchFn>(LS_LaunchProgram);

    // With an item current, 4001 is the item's last error (not shown unless verbose).
    EXPECT_EQ(launch(reinterpret_cast<const wchar_t*>(40), SW_HIDE, &pid, 0), 0u);
    EXPECT_EQ(item->lastError, 4001u);
    // Cleared so that the second 4001 is proved to come from the second call.
    item->lastError = 0;
    EXPECT_EQ(launch(cmd.c_str(), SW_HIDE, reinterpret_cast<uint32_t*>(8), 0), 0u);
    EXPECT_EQ(item->lastError, 4001u);
    EXPECT_EQ(pid, 123u);

    // From here on the box count speaks only for the program that cannot start, which is reported
    // through the answer and the id and not by a box.
    boxes.Clear();
    EXPECT_EQ(launch((L"\"" + folders.root + L"\\missing.exe\"").c_str(), SW_HIDE, &pid, 0), 0u);
    EXPECT_EQ(pid, 0xFFFFFFFFu) << "a program that cannot start gives the id -1";
    EXPECT_EQ(boxes.Count(), 0u);

    // The link record stays current and only the item is missing. With no item to hold the error,
    // 4024 appears as a box.
    Context().currentItemId = 0;
    pid = 123;
    EXPECT_EQ(launch(cmd.c_str(), SW_HIDE, &pid, 0), 0u);
    EXPECT_EQ(BoxesWith(4024), 1u);
    EXPECT_EQ(pid, 123u);
    Context().currentItemId = item->id;

    // Without an out pointer the helper starts and nothing is kept for it.
    EXPECT_EQ(launch(cmd.c_str(), SW_HIDE, nullptr, 0), 1u);
    // With no id to wait on, the helper's output file is the only sign that it ran; the loop looks
    // for it for up to 600 times 100 ms, one minute.
    for (int i = 0; i < 600 && !FileExists(out); ++i)
        Sleep(100);
    EXPECT_TRUE(FileExists(out));
}

// The environment block for a command line: the cases of the App Paths lookup.
TEST_F(ItemServices, TheLaunchEnvironmentAddsOnlyWhatAnExesRegistrationNames)
{
    SetEnvironmentVariableW(L"QIVLEAF_MARK", L"kept");
    struct Case {
        const wchar_t* command;
        const wchar_t* registered;   // the App Paths name, NULL for none
        const wchar_t* value;
        DWORD type;
        const wchar_t* path;         // PATH before
        const wchar_t* expect;       // PATH in the new block; NULL: no block (inherit)
    } cases[] = {
        {L"notepad /p x.txt", L"notepad.exe", L"C:\\A;C:\\B;", REG_SZ, L"c:\\a;D:\\X", L"c:\\a;D:\\X;C:\\B"},
        {L"  \"C:\\Program Files\\My Tool\\tool.exe\" arg", L"tool.exe", L"C:\\T", REG_SZ, L"D:\\X", L"D:\\X;C:\\T"},
        {L"C:\\dir\\app", L"app.exe", L"C:\\App;;", REG_SZ, L"D:\\X", L"D:\\X;C:\\App;"},
        {L"tool.com x", L"tool.com", L"C:\\T", REG_SZ, L"D:\\X", nullptr},
        {L"other.exe", nullptr, nullptr, 0, L"D:\\X", nullptr},
        {L"empty.exe", L"empty.exe", L"", REG_SZ, L"D:\\X", nullptr},
        {L"number.exe", L"number.exe", nullptr, REG_DWORD, L"D:\\X", nullptr},
        {L"", nullptr, nullptr, 0, L"D:\\X", nullptr},
    };
    // In the first row "notepad" is looked up as notepad.exe, C:\A is skipped because c:\a is in
    // PATH, and C:\B is appended without its semicolon. Just one closing semicolon is dropped, so
    // "C:\App;;" leaves "C:\App;". No block is made for a name ending in .com, a missing
    // registration, an empty value, a value that is no string or an empty command.
    for (const Case& c : cases) {
        SetEnvironmentVariableW(L"PATH", c.path);
        if (c.registered && c.type == REG_DWORD) {
            DWORD v = 1;
            SetValue(HKEY_LOCAL_MACHINE, std::wstring(kAppPaths) + c.registered, L"Path", REG_DWORD, &v, 4);
        } else if (c.registered) {
            SetString(HKEY_LOCAL_MACHINE, std::wstring(kAppPaths) + c.registered, L"Path", c.value, c.type);
        }
        // The caller owns the block and releases it with free. NULL means that the new process
        // simply inherits the environment.
        wchar_t* block = BuildLaunchEnvironment(c.command);
        std::string what = qivtest::WideToUtf8(c.command);
        if (!c.expect) {
            EXPECT_EQ(block, nullptr) << what;
            free(block);
            continue;
        }
        ASSERT_NE(block, nullptr) << what;
        std::wstring path, mark;
        int paths = 0;
        // An environment block is a run of null-terminated strings closed by an empty one, so each
        // step skips a string and its terminator.
        for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
            // Compared without case because Windows often spells the name "Path". The count
            // catches a block in which the old PATH was left beside the new one.
            if (_wcsnicmp(p, L"PATH=", 5) == 0) {
                path = p + 5;
                ++paths;
            }
            if (wcscmp(p, L"QIVLEAF_MARK=kept") == 0)
                mark = p;
        }
        free(block);
        EXPECT_EQ(paths, 1) << what;
        EXPECT_EQ(path, c.expect) << what;
        EXPECT_FALSE(mark.empty()) << what << ": the other strings are kept";
    }
}

TEST_F(ItemServices, StepProgressAndThePumpOfLongOperations)
{
    // One finished step of four is worth 25 and half of the next 12.5; the sum of 37.5 is cut to
    // 37.
    ASSERT_EQ(S<StepFn>(LS_ShowStepProgress)(24, 0, 2, 4, 50, nullptr, nullptr, nullptr, 0), 1u);
    EXPECT_EQ(ProgressScaleValue(), 37) << "step 2 of 4 at half of the step";
    ASSERT_EQ(S<StepFn>(LS_ShowStepProgress)(24, 0, 4, 4, 100, nullptr, nullptr, nullptr, 0), 1u);
    EXPECT_EQ(ProgressScaleValue(), 100);

    // The host's Yield decides first.
    Host().yieldAnswer = 0;
    EXPECT_EQ(PumpProgressDefault(), 0u);
    EXPECT_EQ(Host().yields, 1);
    // A shown dialog is refreshed, and a cancel there stops the operation.
    Host().yieldAnswer = 1;
    // The key is posted, not sent, so it waits in the queue until the pump handles messages. The
    // host answers 1 this time, so the 0 below must come from the dialog.
    PostMessageW(GetDlgItem(ProgressWindow(), IDCANCEL), WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_EQ(PumpProgress(10000), 0u);
    EXPECT_EQ(Host().yields, 2);
    // Takes the dialog down, so that the earlier cancel no longer counts.
    ShowProgress(16, nullptr, nullptr, nullptr, -1);
    EXPECT_EQ(PumpProgressDefault(), 1u) << "without a dialog only the host decides";
}

// An ended helper is released once, with a trace line; the next question finds nothing to release.
TEST_F(ItemServices, ReleasingAnEndedHelperIsTracedOnce)
{
    g_lines.clear();
    HWND viewer = MakeRecorder(kTraceViewerClass);
    ASSERT_NE(viewer, nullptr);
    // The viewer window and the registry value are both in place before the test program is
    // registered for tracing.
    DWORD on = 1;
    SetValue(HKEY_CURRENT_USER, L"Software\\Corvanta\\Tessarine\\LinkDebug\\Modules\\core_leaf_item_tests",
             L"SendMessagess", REG_DWORD, &on, sizeof on);
    TraceRegisterModule(GetModuleHandleW(nullptr));

    std::wstring cmd = L"\"" + EchoExe() + L"\" \"" + folders.root + L"\\t.txt\"";
    uint32_t pid = 0;
    ASSERT_EQ(S<LaunchFn>(LS_LaunchProgram)(cmd.c_str(), SW_HIDE, &pid, 0), 1u);
    // The helper must have ended before the question, or the answer would be 1 and nothing would
    // be released.
    WaitForEnd(pid);
    std::wstring line = L"winexec:releasing process " + std::to_wstring(pid) + L"\n";
    EXPECT_EQ(S<RunningFn>(LS_IsProcessRunning)(pid, 0), 0u);
    EXPECT_EQ(std::count(g_lines.begin(), g_lines.end(), line), 1);
    EXPECT_EQ(S<RunningFn>(LS_IsProcessRunning)(pid, 0), 0u);
    EXPECT_EQ(std::count(g_lines.begin(), g_lines.end(), line), 1) << "released once";
    // Tracing stops before its viewer window is destroyed, and stays off for the tests that
    // follow.
    TraceDisable();
    DestroyWindow(viewer);
}

TEST_F(ItemServices, ANewItemsNameGoesToTheCopyDataWindow)
{
    g_copies.clear();
    HWND target = MakeRecorder(L"QivLeafCopyTarget");
    SendItemNameCopyData(L"Fax");
    EXPECT_TRUE(g_copies.empty()) << "no target set";
    SetItemNameCopyDataTarget(target);
    // Makes the window that the notice must name as its sender, checked below through the
    // message's wParam.
    CreateFocusTaker();
    SendItemNameCopyData(L"Fax");
    ASSERT_EQ(g_copies.size(), 1u);
    EXPECT_EQ(g_copies[0].kind, 1u);
    // Three letters and the terminator, at two bytes each.
    EXPECT_EQ(g_copies[0].bytes, 8u);
    EXPECT_EQ(g_copies[0].text, L"Fax");
    EXPECT_EQ(reinterpret_cast<HWND>(g_copies[0].from), FocusTakerWindow());
    // The target outlives the test, so it is cleared before its window goes away.
    SetItemNameCopyDataTarget(nullptr);
    DestroyWindow(target);
}

TEST_F(ItemServices, ProbedNamesNeedNoItemAndShareTheCounter)
{
    ResetLinkContext();
    const wchar_t* probe = MakeTempFileName(L".ctl");
    ASSERT_NE(probe, nullptr);
    // The counter is the process's: earlier tests of this program have raised it already (the
    // first names of a process are the host tests' to check), so the names count on from the probe.
    std::wstring p = probe;
    const std::wstring probed = p.substr(p.rfind(L'\\') + 1);
    // Four characters each for the prefix, the number and the extension. It is asserted because
    // the substr and stoul calls below rely on this layout.
    ASSERT_EQ(probed.size(), 12u);
    EXPECT_EQ(probed.substr(0, 4), L"~qiv");
    EXPECT_EQ(probed.substr(8), L".ctl");
    const unsigned number = unsigned(std::stoul(probed.substr(4, 4)));
    EXPECT_FALSE(FileExists(p)) << "the probed file is removed again";
    std::wstring next = S<CreateTempFn>(LS_CreateTempFile)(nullptr, 0);
    wchar_t want[16];
    // Numbers run from 1 to 9999 and then start over: 41 is followed by 0042 and 9999 by 0001. A
    // null extension gives .TMP.
    swprintf(want, 16, L"~qiv%04u.TMP", number % 9999 + 1);
    EXPECT_EQ(next.substr(next.rfind(L'\\') + 1), want) << "the next number of the same counter";
    // An extension without its dot is refused with NULL and message 4001, shown as a box because
    // no item is current.
    EXPECT_EQ(MakeTempFileName(L"ctl"), nullptr);
    EXPECT_EQ(BoxesWith(4001), 1u);
}

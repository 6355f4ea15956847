// The trace channel against a real "TQDEBUG$MAIN" viewer window.
#include <gtest/gtest.h>
#include <windows.h>
#include <shlwapi.h>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "QivTest.h"
#include "TQDebug.h"

using namespace qivtest;

namespace {

// Checks the trace channel from both ends. A test writes a module's switch to the registry, starts
// a viewer window on its own thread, then registers and sends from another thread, and finally
// compares the recorded messages, the replies and the stored values. The order matters:
// registration settles whether the channel is on, so the switch and the viewer must be there
// first. Further tests hold the viewer up to measure how long a sender waits. The last part checks
// how a module's name is found, using a version resource built by hand and a look-alike
// version.dll.
const wchar_t kModulesKey[] = L"Software\\Corvanta\\Tessarine\\LinkDebug\\Modules";

struct Received {
    WPARAM wParam = 0;
    ULONG_PTR dwData = 0;
    DWORD cbData = 0;
    std::vector<BYTE> bytes;
    // The bytes are viewed in place, not copied, so they must hold a whole record, and the
    // reference lasts only as long as this object.
    const TraceRecord& record() const { return *reinterpret_cast<const TraceRecord*>(bytes.data()); }
    std::wstring text() const {
        const TraceRecord& r = record();
        // The length search stops at 1024 characters, so text without a terminator is not read
        // beyond that.
        return std::wstring(r.text, wcsnlen(r.text, 1024));
    }
};

// Where the viewer and the registering side run. They share the process's desktop: the trace
// tests run one at a time (a resource lock of their own), and no other test turns the channel on.
class SharedDesktop {
public:
    bool ok() const { return true; }
    bool Enter() const { return true; }
    // Runs fn on a new thread and waits for it.
    void Run(const std::function<void()>& fn) {
        // The thread may capture fn by reference because the join below keeps this call, and with
        // it the caller's locals, alive until fn has ended.
        std::thread t([&] { fn(); });
        t.join();
    }
};

// A viewer window of class "TQDEBUG$MAIN" on its own thread, recording every WM_COPYDATA.
class Viewer {
public:
    // delayMs: time the viewer takes over each message. hangUntil: an event; until it is set the
    // viewer's thread does not look at its messages at all.
    explicit Viewer(const SharedDesktop& desk, DWORD delayMs = 0, HANDLE hangUntil = nullptr)
        : delayMs_(delayMs), hangUntil_(hangUntil) {
        // The thread starts in the constructor's body, when the members it uses are already
        // initialised. It touches desk only before it signals ready_.
        thread_ = std::thread([this, &desk] { Loop(desk); });
        // Once the event is set, the window handle and the thread id are settled, so a test can
        // check hwnd() right away and a sender can find the window.
        WaitForSingleObject(ready_, 10000);
    }
    ~Viewer() {
        // WM_CLOSE destroys the window, WM_DESTROY posts the quit message, and that ends the loop
        // so the join can return. A viewer told to hang gets there only after its event is set, so
        // the event must be set before destruction.
        if (hwnd_) PostMessageW(hwnd_, WM_CLOSE, 0, 0);
        else PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
        thread_.join();
        CloseHandle(ready_);
    }
    HWND hwnd() const { return hwnd_; }
    std::vector<Received> Messages() {
        // The caller gets a copy made under the lock, because the viewer's thread may still be
        // adding records.
        std::lock_guard<std::mutex> l(m_);
        return got_;
    }
    // Replies are distinct and never 0: the first message gets 0x700, the second 0x701. A sender's
    // result thus shows which message was answered, and 0 remains the sign of none.
    static LRESULT Reply(size_t index) { return 0x700 + (LRESULT)index; }

private:
    static LRESULT CALLBACK Proc(HWND h, UINT msg, WPARAM w, LPARAM l) {
        // The pointer is null until Loop stores it, so messages sent during window creation fall
        // through to the default handling.
        Viewer* self = reinterpret_cast<Viewer*>(GetWindowLongPtrW(h, GWLP_USERDATA));
        if (msg == WM_COPYDATA && self) {
            // The sender is blocked while this sleeps, which is what makes the viewer slow from
            // its side. The lock is not yet held, so Messages() is not delayed.
            if (self->delayMs_) Sleep(self->delayMs_);
            const COPYDATASTRUCT* cds = reinterpret_cast<const COPYDATASTRUCT*>(l);
            Received r;
            r.wParam = w;
            r.dwData = cds->dwData;
            r.cbData = cds->cbData;
            // The data behind WM_COPYDATA is valid only while the message is being handled, so the
            // bytes are copied.
            r.bytes.assign((const BYTE*)cds->lpData, (const BYTE*)cds->lpData + cds->cbData);
            std::lock_guard<std::mutex> lock(self->m_);
            self->got_.push_back(std::move(r));
            // The index is taken while the lock is still held, so it belongs to the record just
            // added.
            return Reply(self->got_.size() - 1);
        }
        if (msg == WM_CLOSE) {
            DestroyWindow(h);
            return 0;
        }
        if (msg == WM_DESTROY) {
            PostQuitMessage(0);
            return 0;
        }
        return DefWindowProcW(h, msg, w, l);
    }
    void Loop(const SharedDesktop& desk) {
        threadId_ = GetCurrentThreadId();
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);   // make the queue
        if (desk.Enter()) {
            // A window class can be registered only once per process under one name, yet each test
            // makes a new viewer.
            static std::once_flag once;
            std::call_once(once, [] {
                WNDCLASSW wc{};
                wc.lpfnWndProc = Proc;
                wc.hInstance = GetModuleHandleW(nullptr);
                wc.lpszClassName = kTraceViewerClass;
                RegisterClassW(&wc);
            });
            hwnd_ = CreateWindowW(kTraceViewerClass, L"trace viewer", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
            // Stored before ready_ is signalled, so a record sent after the constructor returns
            // finds its viewer.
            if (hwnd_) SetWindowLongPtrW(hwnd_, GWLP_USERDATA, (LONG_PTR)this);
        }
        // Signalled even when no window was made, so that the constructor does not sit out its
        // full wait. The null handle then tells the test.
        SetEvent(ready_);
        if (!hwnd_) return;
        // The window exists and can be found, but its thread handles no messages, so anything sent
        // to it stays unanswered until the event is set.
        if (hangUntil_) WaitForSingleObject(hangUntil_, INFINITE);
        // Messages sent from other threads are delivered inside GetMessageW. The comparison with 0
        // ends the loop on WM_QUIT and also on the error value -1.
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    DWORD delayMs_ = 0;
    HANDLE hangUntil_ = nullptr;
    // A manual-reset event, initialised before the constructor's body starts the thread that
    // signals it.
    HANDLE ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<HWND> hwnd_{nullptr};
    DWORD threadId_ = 0;
    std::mutex m_;
    std::vector<Received> got_;
    std::thread thread_;
};

std::wstring ExePath() {
    wchar_t p[MAX_PATH];
    GetModuleFileNameW(nullptr, p, MAX_PATH);
    return p;
}

// The name comes from the function under test, so the key built from it is the one registration
// uses. One test compares it with a literal to keep this from being circular.
std::wstring ModuleName() {
    wchar_t name[MAX_PATH];
    GetModuleInternalName(ExePath().c_str(), name, MAX_PATH);
    return name;
}

std::wstring ModuleKey() { return std::wstring(kModulesKey) + L"\\" + ModuleName(); }

// Creates the module's key if needed. The function returns void because ASSERT_EQ requires it; a
// failed assertion leaves only this helper, not the calling test.
void SetSwitch(DWORD on) {
    HKEY k;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, ModuleKey().c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                              nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(k, L"SendMessagess", 0, REG_DWORD, (const BYTE*)&on, 4);
    RegCloseKey(k);
}

// The stored switch (-1 when missing) and module path.
std::pair<long, std::wstring> StoredValues() {
    // The defaults differ from anything registration stores, so a missing value cannot be taken
    // for a switch of 0 or an empty path.
    std::pair<long, std::wstring> r{-1, L"<missing>"};
    HKEY k;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, ModuleKey().c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return r;
    DWORD v = 0, size = 4, type = 0;
    if (RegQueryValueExW(k, L"SendMessagess", nullptr, &type, (BYTE*)&v, &size) == ERROR_SUCCESS && type == REG_DWORD)
        r.first = (long)v;
    wchar_t path[MAX_PATH] = L"";
    // The first query overwrote size with the length of what it read, so it is set again to the
    // path buffer's size in bytes.
    size = sizeof path;
    if (RegQueryValueExW(k, L"ModuleFileName", nullptr, &type, (BYTE*)path, &size) == ERROR_SUCCESS &&
        type == REG_SZ)
        r.second = path;
    RegCloseKey(k);
    return r;
}

class TraceChannel : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(desk_.ok()) << "no desktop"; }
    // The on/off state belongs to the process and not to a thread or a test, so it is switched off
    // here before the next test begins.
    void TearDown() override { TraceDisable(); }
    SharedDesktop desk_;
    ScratchRegistry scratch_;
};

TEST_F(TraceChannel, SwitchOnAndViewerPresentDeliversEveryRecord) {
    SetSwitch(1);
    Viewer viewer(desk_);
    ASSERT_NE(viewer.hwnd(), nullptr);
    HINSTANCE module = GetModuleHandleW(nullptr);
    LRESULT replies[3] = {};
    desk_.Run([&] {
        TraceRegisterModule(module);
        replies[0] = TraceSend(L"first line");
        TracePrintf(L"%d pages of %s", 3, L"scan.qiv");
        // Longer than a record can hold: of the 2000 characters 1022 arrive.
        replies[1] = TraceSend(std::wstring(2000, L'x').c_str());
        replies[2] = TraceSend(nullptr);
        TraceModuleLeaving();
    });

    std::vector<Received> got = viewer.Messages();
    // Registration, three direct lines, one formatted line and the leaving message make six.
    ASSERT_EQ(got.size(), 6u);
    const struct { WPARAM kind; std::wstring text; } expect[] = {
        {TraceKindRegistered, ModuleName()},
        {TraceKindLine, L"first line"},
        {TraceKindLine, L"3 pages of scan.qiv"},
        {TraceKindLine, std::wstring(1022, L'x')},
        {TraceKindLine, L""},
        {TraceKindLeaving, L""},
    };
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        // The size is the same for an empty text as for a full one: 1024 characters take 2048
        // bytes, and nine more hold the marker, the module and the process id.
        EXPECT_EQ(got[i].cbData, 2057u);
        ASSERT_EQ(got[i].bytes.size(), 2057u);
        EXPECT_EQ(got[i].wParam, expect[i].kind);
        EXPECT_EQ(got[i].dwData, expect[i].kind);
        EXPECT_EQ(got[i].bytes[0], 1);   // marker
        // The record carries only the low 32 bits of the module handle, so the handle is cut the
        // same way before comparing.
        EXPECT_EQ(got[i].record().module, (uint32_t)(uintptr_t)module);
        EXPECT_EQ(got[i].record().processId, GetCurrentProcessId());
        EXPECT_EQ(got[i].text(), expect[i].text);
    }
    EXPECT_EQ(ModuleName(), L"tqutil_trace_tests");
    // The viewer's reply comes back to the caller.
    EXPECT_EQ(replies[0], Viewer::Reply(1));
    // The formatted line took index 2 without returning its reply here, so the long line is
    // answered with index 3.
    EXPECT_EQ(replies[1], Viewer::Reply(3));
    EXPECT_EQ(replies[2], Viewer::Reply(4));

    auto stored = StoredValues();
    EXPECT_EQ(stored.first, 1);
    EXPECT_EQ(stored.second, ExePath());
}

TEST_F(TraceChannel, SwitchOffOrMissingSendsNothingButRecordsTheModule) {
    // -1 stands for no switch at all and 0 for a switch that is off. The key is deleted in each
    // round because registration in the round before wrote to it.
    for (int preset : {-1, 0}) {
        SCOPED_TRACE(preset);
        SHDeleteKeyW(HKEY_CURRENT_USER, ModuleKey().c_str());
        if (preset >= 0) SetSwitch((DWORD)preset);
        Viewer viewer(desk_);
        ASSERT_NE(viewer.hwnd(), nullptr);
        // Starts at 1 so that the 0 expected below must have come from TraceSend.
        LRESULT reply = 1;
        desk_.Run([&] {
            TraceRegisterModule(GetModuleHandleW(nullptr));
            reply = TraceSend(L"nobody hears this");
            TracePrintf(L"%s", L"nor this");
            TraceModuleLeaving();
        });
        EXPECT_EQ(reply, 0);
        EXPECT_TRUE(viewer.Messages().empty());
        auto stored = StoredValues();
        EXPECT_EQ(stored.first, 0);   // a missing switch is written as 0
        EXPECT_EQ(stored.second, ExePath());
    }
}

TEST_F(TraceChannel, TheChannelIsSettledAtRegistration) {
    SetSwitch(1);
    LRESULT reply = 1;
    // The switch is on but there is no viewer yet, so registration leaves the channel closed.
    desk_.Run([&] { TraceRegisterModule(GetModuleHandleW(nullptr)); });
    // A viewer that starts later hears nothing until the module registers again.
    Viewer viewer(desk_);
    ASSERT_NE(viewer.hwnd(), nullptr);
    desk_.Run([&] { reply = TraceSend(L"too early"); });
    EXPECT_EQ(reply, 0);
    EXPECT_TRUE(viewer.Messages().empty());

    desk_.Run([&] {
        TraceRegisterModule(GetModuleHandleW(nullptr));
        // Disabling drops the next line. TraceUpdateEnabled then opens the channel again without a
        // second registration message, which is why two records are expected: the registration and
        // "on again".
        TraceDisable();
        reply = TraceSend(L"switched off");
        TraceUpdateEnabled();
        TraceSend(L"on again");
    });
    EXPECT_EQ(reply, 0);
    auto got = viewer.Messages();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].wParam, (WPARAM)TraceKindRegistered);
    EXPECT_EQ(got[1].text(), L"on again");
}

TEST_F(TraceChannel, TheLibraryRegistersWhenLoadedAndLeavesWhenUnloaded) {
    std::wstring dll = ExeDir() + L"\\QIVLINK3.DLL";
    wchar_t name[MAX_PATH];
    GetModuleInternalName(dll.c_str(), name, MAX_PATH);
    ASSERT_STREQ(name, L"QIVLINK3");
    HKEY k;
    DWORD on = 1;
    // The switch is set under the library's own name, because it registers as a module of its own
    // and not as the test program.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (std::wstring(kModulesKey) + L"\\QIVLINK3").c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(k, L"SendMessagess", 0, REG_DWORD, (const BYTE*)&on, 4);
    RegCloseKey(k);

    Viewer viewer(desk_);
    ASSERT_NE(viewer.hwnd(), nullptr);
    HMODULE lib = nullptr;
    desk_.Run([&] {
        lib = LoadLibraryW(dll.c_str());
        // After this the handle is just a number, used below to compare with the record and no
        // longer as a module.
        if (lib) FreeLibrary(lib);
    });
    ASSERT_NE(lib, nullptr);
    auto got = viewer.Messages();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].wParam, (WPARAM)TraceKindRegistered);
    EXPECT_EQ(got[0].text(), L"QIVLINK3");
    EXPECT_EQ(got[0].record().module, (uint32_t)(uintptr_t)lib);
    EXPECT_EQ(got[1].wParam, (WPARAM)TraceKindLeaving);
    EXPECT_EQ(got[1].text(), L"");
    EXPECT_EQ(got[1].cbData, 2057u);
}

// Runs fn on its own thread; true when it ended within the time. Whatever happens, `release` is
// set before the thread is joined, so a sender stuck on a hung viewer gets free again.
bool EndsWithin(DWORD ms, HANDLE release, const std::function<void()>& fn) {
    // Two events keep the steps apart: done tells whether fn finished in time, and release wakes
    // the viewer. The result is taken before release is set, otherwise a sender freed by the
    // waking viewer could count as having ended by itself.
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread t([&] { fn(); SetEvent(done); });
    bool ended = WaitForSingleObject(done, ms) == WAIT_OBJECT_0;
    SetEvent(release);
    t.join();
    CloseHandle(done);
    return ended;
}

TEST_F(TraceChannel, AViewerThatDoesNotAnswerHoldsNoSender) {
    SetSwitch(1);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Viewer viewer(desk_, 0, release);
    ASSERT_NE(viewer.hwnd(), nullptr);
    // Both start at 1, so a 0 afterwards shows that the unanswered call really returned it.
    LRESULT replies[2] = {1, 1};
    DWORD took[3] = {};
    // Registration, one line and the leaving message: each given up after the time limit.
    bool ended = EndsWithin(4 * kTraceSendTimeoutMs + 5000, release, [&] {
        DWORD t0 = GetTickCount();
        TraceRegisterModule(GetModuleHandleW(nullptr));
        DWORD t1 = GetTickCount();
        replies[0] = TraceSend(L"nobody answers");
        DWORD t2 = GetTickCount();
        TraceModuleLeaving();
        // A line sent after the leaving message must also give 0. Its time counts in took[2],
        // together with that of the leaving message.
        replies[1] = TraceSend(L"still nobody");
        took[0] = t1 - t0;
        took[1] = t2 - t1;
        took[2] = GetTickCount() - t2;
    });
    CloseHandle(release);
    ASSERT_TRUE(ended) << "the sender waited for the hung viewer";
    EXPECT_EQ(replies[0], 0);
    EXPECT_EQ(replies[1], 0);
    for (DWORD t : took) EXPECT_LE(t, 2 * kTraceSendTimeoutMs + 1000);
}

TEST_F(TraceChannel, ASlowButLiveViewerGetsEveryLineAndItsReplyComesBack) {
    SetSwitch(1);
    // Each message takes 700 ms, and the three together over two seconds. A sender that gave up
    // sooner than the viewer answers would get 0 instead of the reply.
    Viewer viewer(desk_, 700);
    ASSERT_NE(viewer.hwnd(), nullptr);
    LRESULT replies[2] = {};
    desk_.Run([&] {
        TraceRegisterModule(GetModuleHandleW(nullptr));
        replies[0] = TraceSend(L"one");
        replies[1] = TraceSend(L"two");
    });
    auto got = viewer.Messages();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].text(), L"one");
    EXPECT_EQ(got[2].text(), L"two");
    EXPECT_EQ(replies[0], Viewer::Reply(1));
    EXPECT_EQ(replies[1], Viewer::Reply(2));
}

TEST_F(TraceChannel, TheLibraryLoadsAndUnloadsWhileTheViewerHangs) {
    std::wstring dll = ExeDir() + L"\\QIVLINK3.DLL";
    HKEY k;
    DWORD on = 1;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (std::wstring(kModulesKey) + L"\\QIVLINK3").c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(k, L"SendMessagess", 0, REG_DWORD, (const BYTE*)&on, 4);
    RegCloseKey(k);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Viewer viewer(desk_, 0, release);
    ASSERT_NE(viewer.hwnd(), nullptr);
    HMODULE lib = nullptr;
    // Loading and unloading send one message each, hence twice the time limit plus a margin.
    bool ended = EndsWithin(2 * kTraceSendTimeoutMs + 5000, release, [&] {
        lib = LoadLibraryW(dll.c_str());
        if (lib) FreeLibrary(lib);
    });
    CloseHandle(release);
    ASSERT_TRUE(ended) << "the host's start waited for the hung viewer under the loader lock";
    EXPECT_NE(lib, nullptr);
}

// ---------------------------------------------------------------- module names

// A VS_VERSIONINFO-style node: header, key, value, children, each DWORD-aligned.
std::vector<BYTE> VersionNode(const std::wstring& key, const std::vector<BYTE>& value, WORD valueLength, WORD type,
                              const std::vector<std::vector<BYTE>>& children) {
    // The six header bytes are length, value length and type. They stay zero until the end,
    // because the length is known only once the children are in.
    std::vector<BYTE> out(6);
    // Padding is counted from the node's own start. That is enough for nested nodes too, since
    // each child is appended at a multiple of four.
    auto pad = [&] { while (out.size() % 4) out.push_back(0); };
    const BYTE* k = reinterpret_cast<const BYTE*>(key.c_str());
    // The terminator is copied with the key. "InternalName" takes 26 bytes, so with the header its
    // value starts at offset 32 and needs no padding.
    out.insert(out.end(), k, k + (key.size() + 1) * 2);
    pad();
    out.insert(out.end(), value.begin(), value.end());
    pad();
    for (const auto& c : children) {
        out.insert(out.end(), c.begin(), c.end());
        pad();
    }
    WORD len = (WORD)out.size();
    memcpy(&out[0], &len, 2);
    memcpy(&out[2], &valueLength, 2);
    memcpy(&out[4], &type, 2);
    return out;
}

std::vector<BYTE> VersionBlock(const std::wstring& internalName) {
    VS_FIXEDFILEINFO fixed{};
    fixed.dwSignature = 0xFEEF04BD;
    fixed.dwStrucVersion = 0x10000;
    std::vector<BYTE> fixedBytes((BYTE*)&fixed, (BYTE*)&fixed + sizeof fixed);
    std::vector<BYTE> text((const BYTE*)internalName.c_str(), (const BYTE*)internalName.c_str() + (internalName.size() + 1) * 2);
    // For text the value length counts characters with the terminator, 18 for "QivProbe.Internal",
    // whereas the binary block in the root node is counted in bytes.
    auto str = VersionNode(L"InternalName", text, WORD(internalName.size() + 1), 1, {});
    auto table = VersionNode(L"040904E4", {}, 0, 1, {str});
    auto sfi = VersionNode(L"StringFileInfo", {}, 0, 1, {table});
    // Nodes are built from the inside out, since each parent embeds its finished children.
    return VersionNode(L"VS_VERSION_INFO", fixedBytes, WORD(sizeof fixed), 0, {sfi});
}

TEST(ModuleNames, VersionNameElseFileNameCutAtTheFirstDot) {
    std::wstring dir = TempDir();
    std::wstring withVersion = dir + L"\\probe.one.dll";
    // Resources can be written only into a real executable image, so the running program is
    // copied. The copy's file name would give "probe", which tells the two sources of the name
    // apart.
    ASSERT_TRUE(CopyFileW(ExePath().c_str(), withVersion.c_str(), FALSE));
    HANDLE upd = BeginUpdateResourceW(withVersion.c_str(), FALSE);
    ASSERT_NE(upd, nullptr);
    std::vector<BYTE> block = VersionBlock(L"QivProbe.Internal");
    ASSERT_TRUE(UpdateResourceW(upd, RT_VERSION, MAKEINTRESOURCEW(1), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                block.data(), (DWORD)block.size()));
    // FALSE writes the change; TRUE would throw it away.
    ASSERT_TRUE(EndUpdateResourceW(upd, FALSE));

    struct Case { std::wstring path; int size; const wchar_t* name; };
    // The version name and the file name are both cut at the first dot, but a dot in a folder's
    // name does not count. The size includes the terminator, so a size of 4 leaves "Qiv".
    const Case cases[] = {
        {withVersion, MAX_PATH, L"QivProbe"},           // the version block's InternalName
        {withVersion, 4, L"Qiv"},                       // at most the buffer's size
        {dir + L"\\a.b.dll", MAX_PATH, L"a"},           // no version block: the file name
        {L"plain.dll", MAX_PATH, L"plain"},
        {L"C:\\dir.x\\noext", MAX_PATH, L"noext"},
        {ExePath(), MAX_PATH, L"tqutil_trace_tests"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.path) + " size " + std::to_string(c.size));
        // Four extra characters of '#' lie behind the size passed in. They must survive the call,
        // which shows that nothing is written past the buffer.
        std::vector<wchar_t> buf(c.size + 4, L'#');
        GetModuleInternalName(c.path.c_str(), buf.data(), c.size);
        EXPECT_STREQ(buf.data(), c.name);
        for (size_t i = c.size; i < buf.size(); ++i) ASSERT_EQ(buf[i], L'#');
    }
    DeleteTree(dir);
}

// Runs in a copy of this program whose folder also holds a look-alike version.dll.
QIV_CHILD_CASE(ModuleNameIgnoresAPlantedVersionDll) {
    // The exit code carries the result to the parent: 2 when the look-alike supplied the name, 3
    // for another wrong name, 4 when a bare-name load does not reach the look-alike, and 0 when it
    // does and the name was still right.
    wchar_t name[64];
    GetModuleInternalName(ExePath().c_str(), name, 64);
    if (wcscmp(name, L"Planted") == 0) return 2;
    if (wcscmp(name, L"copied") != 0) return 3;
    // The look-alike is what a load by bare name would have found.
    HMODULE bare = LoadLibraryW(L"version.dll");
    return bare && GetProcAddress(bare, "PlantedMarker") ? 0 : 4;
}

TEST(ModuleNames, VersionDllComesFromTheSystemFolder) {
    std::wstring planted = ExeDir() + L"\\planted\\version.dll";
    ASSERT_NE(GetFileAttributesW(planted.c_str()), INVALID_FILE_ATTRIBUTES);
    std::wstring dir = TempDir();
    std::wstring exe = dir + L"\\copied.exe";
    ASSERT_TRUE(CopyFileW(ExePath().c_str(), exe.c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(planted.c_str(), (dir + L"\\version.dll").c_str(), FALSE));
    // The argument makes the copy run the child case above instead of the tests.
    std::wstring cmd = L"\"" + exe + L"\" --qiv-child=ModuleNameIgnoresAPlantedVersionDll";
    STARTUPINFOW si = {sizeof si};
    PROCESS_INFORMATION pi = {};
    // Under Wine a system library found in a program's folder gives way to the built-in one
    // unless that program is told otherwise; this makes the look-alike reachable as on Windows.
    const wchar_t appKey[] = L"Software\\Wine\\AppDefaults\\copied.exe";
    HKEY k;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, (std::wstring(appKey) + L"\\DllOverrides").c_str(), 0, nullptr, 0,
                        KEY_ALL_ACCESS, nullptr, &k, nullptr) == ERROR_SUCCESS) {
        const wchar_t order[] = L"native,builtin";
        RegSetValueExW(k, L"version", 0, REG_SZ, (const BYTE*)order, sizeof order);
        RegCloseKey(k);
    }
    // The command line is passed as a writable buffer because CreateProcessW may modify it.
    BOOL started = CreateProcessW(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(), &si, &pi);
    if (started) WaitForSingleObject(pi.hProcess, 60000);
    // The override must last until the child has ended. The subkey goes first, since RegDeleteKeyW
    // does not remove a key that still has subkeys.
    RegDeleteKeyW(HKEY_CURRENT_USER, (std::wstring(appKey) + L"\\DllOverrides").c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, appKey);
    ASSERT_TRUE(started);
    DWORD code = 255;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    DeleteTree(dir);
    // If the look-alike is out of reach of a bare-name load, a right name proves nothing, so the
    // test is skipped and not passed. The folder is deleted earlier because the skip leaves the
    // function.
    if (code == 4) GTEST_SKIP() << "a bare-name load does not reach the program's folder here";
    EXPECT_EQ(code, 0u) << "2: the look-alike named the module; 3: wrong name";
}

} // namespace

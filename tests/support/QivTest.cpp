/*
 * Gives the test programs their shared Win32 groundwork: message boxes that answer themselves,
 * registry roots redirected to scratch keys, cases run in child processes, and helpers for text,
 * files, folders and desktops. A box passes through two hooks: one records its parameters while
 * the dialog is initialised, the other starts a timer when it is activated, and the timer
 * procedure stores the Box and ends the dialog. In a child process the box is also appended to a
 * log file named by an environment variable, which RunChildCase reads back into Box records. The
 * catcher changes its thread and the scratch registry the whole process, until their destructors
 * undo it.
 */
#include "QivTest.h"
#include <map>
#include <cstdio>
#include <cstring>

namespace qivtest {

// ---------------------------------------------------------------- message boxes
namespace {
// What the hook and timer procedures share. An answer of 0 means that DefaultAnswer picks the
// box's own default button.
struct CatcherState {
    HHOOK cbt = nullptr;
    HHOOK callwnd = nullptr;
    int answer = 0;
    std::vector<Box> boxes;
    std::map<HWND, Box> pending;   // boxes seen at WM_INITDIALOG, not yet answered
};
// The procedures get no context argument, so they find their state here. It is per thread because
// the hooks are too: a box shown by another thread is not caught.
thread_local CatcherState* g_catcher = nullptr;
const UINT_PTR kBoxTimer = 0x51B0;

// Gives the button a user would press with Enter. MB_YESNO | MB_DEFBUTTON2 is 0x104: type 4, def
// 1, so the answer is IDNO.
int DefaultAnswer(UINT style) {
    UINT type = style & MB_TYPEMASK;
    UINT def = (style & MB_DEFMASK) >> 8;   // 0, 1, 2, 3
    // Rows follow the MB_ type values and columns the buttons from left to right; rows with fewer
    // than three buttons repeat the first.
    static const int table[][3] = {
        {IDOK, IDOK, IDOK},                    // MB_OK
        {IDOK, IDCANCEL, IDOK},                // MB_OKCANCEL
        {IDABORT, IDRETRY, IDIGNORE},          // MB_ABORTRETRYIGNORE
        {IDYES, IDNO, IDCANCEL},               // MB_YESNOCANCEL
        {IDYES, IDNO, IDYES},                  // MB_YESNO
        {IDRETRY, IDCANCEL, IDRETRY},          // MB_RETRYCANCEL
        {IDCANCEL, IDTRYAGAIN, IDCONTINUE},    // MB_CANCELTRYCONTINUE
    };
    if (type > 6) return IDOK;
    // A fourth default button has no column, so the first button is taken.
    return table[type][def > 2 ? 0 : def];
}

// Does nothing unless the variable is set, as RunChildCase does for its child.
void AppendChildLog(const Box& b) {
    wchar_t path[MAX_PATH];
    if (!GetEnvironmentVariableW(L"QIV_CHILD_BOXLOG", path, MAX_PATH)) return;
    // The file is opened for appending and closed again for each box, so the records written so
    // far remain when the parent has to terminate the child.
    HANDLE h = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    // Fields are parted by 0x1F and the record ends with 0x1E; RunChildCase splits on the same two
    // characters and expects this order of four fields.
    std::string line = WideToUtf8(b.caption) + "\x1f" + WideToUtf8(b.text) + "\x1f" +
                       std::to_string(b.style) + "\x1f" + std::to_string(b.answer) + "\x1e";
    DWORD w = 0;
    WriteFile(h, line.data(), (DWORD)line.size(), &w, nullptr);
    CloseHandle(h);
}

std::wstring WindowText(HWND h) {
    int n = GetWindowTextLengthW(h);
    std::wstring s(n + 1, L'\0');
    GetWindowTextW(h, &s[0], n + 1);
    // The reported length may exceed the text really copied, so the string is cut at its
    // terminator.
    s.resize(wcslen(s.c_str()));
    return s;
}

// Reads the box from its controls when its creation parameters were not seen.
Box BoxFromControls(HWND box) {
    Box b;
    b.caption = WindowText(box);
    HWND child = nullptr;
    // Icons are skipped, and the last static control with text supplies the box's text.
    while ((child = FindWindowExW(box, child, L"Static", nullptr)) != nullptr) {
        LONG st = GetWindowLongW(child, GWL_STYLE);
        if ((st & SS_TYPEMASK) == SS_ICON) continue;
        std::wstring t = WindowText(child);
        if (!t.empty()) b.text = t;
    }
    bool ok = GetDlgItem(box, IDOK), cancel = GetDlgItem(box, IDCANCEL), yes = GetDlgItem(box, IDYES),
         no = GetDlgItem(box, IDNO), retry = GetDlgItem(box, IDRETRY), abort = GetDlgItem(box, IDABORT);
    // The fuller button sets are tested first, since a Yes/No/Cancel box would also pass the
    // Yes/No test. The default button is not recovered, so DefaultAnswer takes the first one for
    // such a box.
    if (abort) b.style = MB_ABORTRETRYIGNORE;
    else if (yes && no && cancel) b.style = MB_YESNOCANCEL;
    else if (yes && no) b.style = MB_YESNO;
    else if (retry && cancel) b.style = MB_RETRYCANCEL;
    else if (ok && cancel) b.style = MB_OKCANCEL;
    else b.style = MB_OK;
    if (GetWindowLongW(box, GWL_EXSTYLE) & WS_EX_TOPMOST) b.style |= MB_SYSTEMMODAL;
    return b;
}

// Answers one box from within its own message loop. Parameters recorded by CallWndHook are
// preferred; the controls are read when there are none, or when the catcher has gone before the
// timer fired.
void CALLBACK BoxTimer(HWND hwnd, UINT, UINT_PTR id, DWORD) {
    // A window timer repeats until killed, and this one must answer only once.
    KillTimer(hwnd, id);
    CatcherState* st = g_catcher;
    Box b;
    if (st) {
        auto it = st->pending.find(hwnd);
        if (it != st->pending.end()) { b = it->second; st->pending.erase(it); }
        else b = BoxFromControls(hwnd);
    } else {
        b = BoxFromControls(hwnd);
    }
    // An answer set on the catcher wins over the box's default, whatever buttons the box has.
    int answer = (st && st->answer) ? st->answer : DefaultAnswer(b.style);
    b.answer = answer;
    if (st) st->boxes.push_back(b);
    AppendChildLog(b);
    // The box is stored and logged first, so the record is there when the code that showed the box
    // continues.
    EndDialog(hwnd, answer);
}

// "#32770" is the system's window class for dialogs, message boxes included.
bool IsDialogWindow(HWND h) {
    wchar_t cls[16] = {};
    GetClassNameW(h, cls, 16);
    return wcscmp(cls, L"#32770") == 0;
}

LRESULT CALLBACK CallWndHook(int code, WPARAM wp, LPARAM lp) {
    CatcherState* st = g_catcher;
    if (code == HC_ACTION && st) {
        const CWPSTRUCT* c = reinterpret_cast<const CWPSTRUCT*>(lp);
        // Any dialog may pass any value as its lParam, so the pointer is probed and the
        // structure's size compared before its fields are used.
        if (c->message == WM_INITDIALOG && IsDialogWindow(c->hwnd) && c->lParam &&
            !IsBadReadPtr((void*)c->lParam, sizeof(MSGBOXPARAMSW))) {
            const MSGBOXPARAMSW* p = reinterpret_cast<const MSGBOXPARAMSW*>(c->lParam);
            if (p->cbSize == sizeof(MSGBOXPARAMSW)) {
                Box b;
                // A text given as a resource number is not a pointer and must not be read; the
                // field then stays empty.
                if (p->lpszText && !IS_INTRESOURCE(p->lpszText)) b.text = p->lpszText;
                if (p->lpszCaption && !IS_INTRESOURCE(p->lpszCaption)) b.caption = p->lpszCaption;
                b.style = (UINT)p->dwStyle;
                st->pending[c->hwnd] = b;
            }
        }
    }
    return CallNextHookEx(nullptr, code, wp, lp);
}

// Picks out message boxes as they are activated and leaves their answer to BoxTimer, so that the
// dialog is not ended in the middle of its activation.
LRESULT CALLBACK CbtHook(int code, WPARAM wp, LPARAM lp) {
    if (code == HCBT_ACTIVATE) {
        HWND h = reinterpret_cast<HWND>(wp);
        if (IsDialogWindow(h) && g_catcher) {
            bool isBox = g_catcher->pending.count(h) != 0;
            if (!isBox) {
                // A message box without seen parameters still has the box's static icon/text layout;
                // other dialogs are left to the test.
                isBox = GetDlgItem(h, 0xFFFF) != nullptr;
            }
            // With the same timer number, a second activation of the box resets the timer instead
            // of adding another.
            if (isBox) SetTimer(h, kBoxTimer, 0, BoxTimer);
        }
    }
    return CallNextHookEx(nullptr, code, wp, lp);
}
} // namespace

// One catcher per thread at a time, as g_catcher holds a single state. The hooks need no module
// handle because they serve a thread of this process.
MessageBoxCatcher::MessageBoxCatcher(int answer) {
    auto* st = new CatcherState;
    st->answer = answer;
    st->cbt = SetWindowsHookExW(WH_CBT, CbtHook, nullptr, GetCurrentThreadId());
    st->callwnd = SetWindowsHookExW(WH_CALLWNDPROC, CallWndHook, nullptr, GetCurrentThreadId());
    g_catcher = st;
}
// Must run on the thread that made the catcher, since the state is found through the thread's own
// pointer. The hooks are removed before the state they use is deleted.
MessageBoxCatcher::~MessageBoxCatcher() {
    CatcherState* st = g_catcher;
    if (!st) return;
    UnhookWindowsHookEx(st->cbt);
    UnhookWindowsHookEx(st->callwnd);
    g_catcher = nullptr;
    delete st;
}
void MessageBoxCatcher::SetAnswer(int answer) { if (g_catcher) g_catcher->answer = answer; }
const std::vector<Box>& MessageBoxCatcher::Boxes() const {
    // Gives the returned reference something to refer to when this thread has no catcher.
    static const std::vector<Box> none;
    return g_catcher ? g_catcher->boxes : none;
}
void MessageBoxCatcher::Clear() { if (g_catcher) g_catcher->boxes.clear(); }
// Counts boxes, not occurrences: a box that holds the piece twice counts once.
size_t MessageBoxCatcher::CountContaining(const std::wstring& piece) const {
    size_t n = 0;
    for (const Box& b : Boxes()) if (b.text.find(piece) != std::wstring::npos) ++n;
    return n;
}

// ---------------------------------------------------------------- scratch registry
namespace {
// Deletes from the leaves up, because RegDeleteKeyW refuses a key that still has subkeys. A key
// that is missing or cannot be opened gives false.
bool DeleteKeyTree(HKEY root, const std::wstring& path) {
    HKEY k;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS) return false;
    wchar_t name[256];
    for (;;) {
        DWORD n = 256;
        // The index stays 0, since each deleted subkey moves the next one to the front.
        if (RegEnumKeyExW(k, 0, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        if (!DeleteKeyTree(k, name)) {
            // a key we cannot open (for instance with an empty DACL): give it full access first
            HKEY sub;
            if (RegOpenKeyExW(k, name, 0, WRITE_DAC, &sub) == ERROR_SUCCESS) {
                SECURITY_DESCRIPTOR sd;
                InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
                // A present but null DACL grants everyone full access, so the second attempt can
                // open the key. If that fails too, the loop ends rather than meeting the same
                // subkey forever.
                SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE);
                RegSetKeySecurity(sub, DACL_SECURITY_INFORMATION, &sd);
                RegCloseKey(sub);
            }
            if (!DeleteKeyTree(k, name)) break;
        }
    }
    RegCloseKey(k);
    return RegDeleteKeyW(root, path.c_str()) == ERROR_SUCCESS;
}
int g_scratchCount = 0;
} // namespace

ScratchRegistry::ScratchRegistry() {
    // make sure the real roots are used while the scratch keys are made
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    // Process id and counter, such as "1234-1", keep apart test programs running together and
    // successive registries within one program.
    base_ = L"Software\\QivTestScratch\\" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(++g_scratchCount);
    user_ = base_ + L"\\HKCU";
    machine_ = base_ + L"\\HKLM";
    // Clears what an earlier process with the same id may have left behind.
    DeleteKeyTree(HKEY_CURRENT_USER, base_);
    HKEY u = nullptr, m = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, user_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &u, nullptr);
    RegCreateKeyExW(HKEY_CURRENT_USER, machine_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m, nullptr);
    RegOverridePredefKey(HKEY_CURRENT_USER, u);
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, m);
    // The redirection holds its own reference to the key, so these handles can be closed.
    RegCloseKey(u);
    RegCloseKey(m);
}
ScratchRegistry::~ScratchRegistry() {
    // The real roots come back first: base_ is a path below the real current user and would not be
    // found through the redirected one.
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    DeleteKeyTree(HKEY_CURRENT_USER, base_);
}

// ---------------------------------------------------------------- child cases
namespace {
// A static inside a function is made at its first use, so cases can be registered from static
// initialisers of other source files whatever their order.
std::map<std::string, ChildFn>& ChildCases() {
    static std::map<std::string, ChildFn> m;
    return m;
}
} // namespace
// The result lets a static variable's initialiser do the registering. A name registered twice
// keeps the later function.
bool RegisterChildCase(const char* name, ChildFn fn) {
    ChildCases()[name] = fn;
    return true;
}

// Called from main(): runs a child case when asked to; returns true (and the exit code) if so.
bool RunChildIfAsked(int argc, char** argv, int* exitCode) {
    for (int i = 1; i < argc; ++i) {
        // 12 is the length of "--qiv-child=", so the case name starts at argv[i] + 12.
        if (strncmp(argv[i], "--qiv-child=", 12) == 0) {
            auto it = ChildCases().find(argv[i] + 12);
            // An unknown name still counts as handled, so the child exits with 254 instead of
            // running the ordinary tests.
            if (it == ChildCases().end()) { *exitCode = 254; return true; }
            // Lives while the case runs, so that a message box cannot hold up a child nobody is
            // watching.
            MessageBoxCatcher catcher;
            *exitCode = it->second();
            return true;
        }
    }
    return false;
}

// Runs this same program again for one registered case and collects its exit code and boxes. The
// box log travels by environment variable, which belongs to the whole process, so two calls must
// not overlap.
ChildResult RunChildCase(const char* name, DWORD timeoutMs) {
    ChildResult r;
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    wchar_t tmp[MAX_PATH], log[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    // With 0 as its number the call also creates the file, which reserves the name.
    GetTempFileNameW(tmp, L"qbx", 0, log);
    SetEnvironmentVariableW(L"QIV_CHILD_BOXLOG", log);
    std::wstring cmd = L"\"" + std::wstring(exe) + L"\" --qiv-child=" + Utf8ToWide(name);
    STARTUPINFOW si = {sizeof(si)};
    PROCESS_INFORMATION pi = {};
    // CreateProcessW may write into the command line, hence the pointer to the string's own
    // buffer.
    if (CreateProcessW(exe, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        r.started = true;
        if (WaitForSingleObject(pi.hProcess, timeoutMs) == WAIT_TIMEOUT) {
            r.timedOut = true;
            TerminateProcess(pi.hProcess, 255);
            // Termination is only requested by the call above; the wait lets the process end
            // before its exit code, then 255, is read.
            WaitForSingleObject(pi.hProcess, 5000);
        }
        GetExitCodeProcess(pi.hProcess, &r.exitCode);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    // Later children and boxes of this process must not write to this log.
    SetEnvironmentVariableW(L"QIV_CHILD_BOXLOG", nullptr);
    HANDLE h = CreateFileW(log, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        std::string all;
        char buf[4096];
        DWORD n;
        while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n) all.append(buf, n);
        CloseHandle(h);
        size_t pos = 0;
        while (pos < all.size()) {
            size_t end = all.find('\x1e', pos);
            // A last record without its end mark, from a child stopped while writing, is dropped.
            if (end == std::string::npos) break;
            std::string rec = all.substr(pos, end - pos);
            pos = end + 1;
            std::vector<std::string> f;
            size_t s = 0;
            // Empty fields are kept, so a box without a caption still gives four. A separator
            // inside a text would change the count, and the record is then left out.
            for (;;) {
                size_t e = rec.find('\x1f', s);
                f.push_back(rec.substr(s, e == std::string::npos ? std::string::npos : e - s));
                if (e == std::string::npos) break;
                s = e + 1;
            }
            if (f.size() == 4) {
                Box b;
                b.caption = Utf8ToWide(f[0]);
                b.text = Utf8ToWide(f[1]);
                b.style = (UINT)std::stoul(f[2]);
                b.answer = std::stoi(f[3]);
                r.boxes.push_back(b);
            }
        }
    }
    DeleteFileW(log);
    return r;
}

// ---------------------------------------------------------------- small helpers
std::wstring Utf8ToWide(const std::string& s) {
    // The conversion call rejects a length of zero, so empty text returns early; WideToUtf8 does
    // the same.
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), nullptr, 0);
    std::wstring w(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), &w[0], n);
    return w;
}
std::string WideToUtf8(const std::wstring& w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), nullptr, 0, nullptr, nullptr);
    std::string s(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), &s[0], n, nullptr, nullptr);
    return s;
}
// Gives the folder without a trailing separator; callers add their own.
std::wstring ExeDir() {
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring s = exe;
    return s.substr(0, s.find_last_of(L"\\/"));
}
// Makes a new folder on each call, which the caller has to remove. A name already taken moves on
// to the next number; another error gives an empty string.
std::wstring TempDir() {
    static int n = 0;
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    for (;;) {
        std::wstring d = std::wstring(tmp) + L"qivtest-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                         std::to_wstring(++n);
        if (CreateDirectoryW(d.c_str(), nullptr)) return d;
        if (GetLastError() != ERROR_ALREADY_EXISTS) return {};
    }
}
// Wine keeps a Windows version per program name below AppDefaults, so the case runs in a copy of
// this program under its own name and the setting touches nothing else. Call it while no
// ScratchRegistry is alive, or the key lands below the redirected root. Gives the child's exit
// code, or -1 when the child could not be run or took over a minute.
int RunChildCaseAsVersion(const wchar_t* version, const char* caseName, const std::wstring& copyName) {
    const std::wstring copy = ExeDir() + L"\\" + copyName;
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (!CopyFileW(self, copy.c_str(), FALSE)) return -1;
    const std::wstring key = L"Software\\Wine\\AppDefaults\\" + copyName;
    HKEY k;
    int code = -1;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) == ERROR_SUCCESS) {
        RegSetValueExW(k, L"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(version),
                       DWORD((wcslen(version) + 1) * sizeof(wchar_t)));
        RegCloseKey(k);
        std::wstring cmd = L"\"" + copy + L"\" --qiv-child=" + Utf8ToWide(caseName);
        STARTUPINFOW si = {sizeof si};
        PROCESS_INFORMATION pi = {};
        if (CreateProcessW(copy.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
            DWORD exit = 0;
            if (WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0 && GetExitCodeProcess(pi.hProcess, &exit))
                code = static_cast<int>(exit);
            else
                TerminateProcess(pi.hProcess, 255);
            // Returns at once for a child that has ended; after a termination it waits until the
            // copy is no longer in use and can be deleted.
            WaitForSingleObject(pi.hProcess, 5000);
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
        }
        RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
    }
    DeleteFileW(copy.c_str());
    return code;
}

// A missing file, an empty one and a failed read all give an empty vector.
std::vector<uint8_t> ReadFileBytes(const std::wstring& path) {
    std::vector<uint8_t> bytes;
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (f == INVALID_HANDLE_VALUE) return bytes;
    const DWORD size = GetFileSize(f, nullptr);
    DWORD got = 0;
    if (size != INVALID_FILE_SIZE) {
        bytes.resize(size);
        if (size && (!ReadFile(f, bytes.data(), size, &got, nullptr) || got != size)) bytes.clear();
    }
    CloseHandle(f);
    return bytes;
}

// Replaces an existing file. A size of 0 skips the write and leaves an empty file, so data may
// then be null.
bool WriteFileBytes(const std::wstring& path, const void* data, size_t size, DWORD attributes) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, attributes, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD put = 0;
    const bool ok = !size || (WriteFile(f, data, DWORD(size), &put, nullptr) && put == size);
    CloseHandle(f);
    return ok;
}

bool DeleteTree(const std::wstring& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    // Nothing there counts as deleted, so the call can be repeated.
    if (a == INVALID_FILE_ATTRIBUTES) return true;
    // A junction or directory link is not entered, or the files of its target would be deleted;
    // only the link itself is removed further down.
    if ((a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT)) {
        WIN32_FIND_DATAW fd;
        HANDLE f = FindFirstFileW((path + L"\\*").c_str(), &fd);
        if (f != INVALID_HANDLE_VALUE) {
            do {
                if (!wcscmp(fd.cFileName, L".") || !wcscmp(fd.cFileName, L"..")) continue;
                // The result is not needed here: anything left behind makes RemoveDirectoryW below
                // fail.
                DeleteTree(path + L"\\" + fd.cFileName);
            } while (FindNextFileW(f, &fd));
            FindClose(f);
        }
        return RemoveDirectoryW(path.c_str()) != 0;
    }
    // DeleteFileW refuses read-only files, so the attributes are reset first.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (a & FILE_ATTRIBUTE_DIRECTORY) return RemoveDirectoryW(path.c_str()) != 0;
    return DeleteFileW(path.c_str()) != 0;
}

namespace {
// Lives on the stack of RunOnOwnDesktop, which waits without limit for the thread, so the pointer
// stays valid.
struct DesktopRun {
    HDESK desk;
    int (*scenario)();
    int answer;
};
DWORD WINAPI DesktopThread(void* p)
{
    auto* r = static_cast<DesktopRun*>(p);
    // A thread that already has windows or hooks cannot change its desktop, which is why the
    // scenario gets a fresh thread. On failure answer keeps its initial 3.
    if (SetThreadDesktop(r->desk))
        r->answer = r->scenario();
    return 0;
}
} // namespace

// Gives the scenario's result, or 3 when desktop or thread could not be set up; a scenario should
// not use 3 for a result of its own.
int RunOnOwnDesktop(const wchar_t* name, int (*scenario)())
{
    HDESK desk = CreateDesktopW(name, nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    if (!desk)
        return 3;
    DesktopRun run = {desk, scenario, 3};
    HANDLE t = CreateThread(nullptr, 0, DesktopThread, &run, 0, nullptr);
    if (!t)
        return 3;
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
    return run.answer;
}

} // namespace qivtest

// Test support shared by every test program: message-box catcher, scratch registry roots,
// and child-process cases for paths that end the process.
#pragma once
#include <windows.h>
#include <objbase.h>
#include <string>
#include <vector>
#include <functional>
#include <cstdint>

// Calls fn with n 32-bit arguments (args[0] first) and answers the number of argument bytes the
// callee removed from the stack: 0 for the C convention, 4 * n for the standard Windows one;
// *result receives the callee's answer (EAX).
extern "C" int __cdecl qivtest_call_measure(const void* fn, const uint32_t* args, int n, uint32_t* result);

namespace qivtest {

// One message box seen by the catcher.
struct Box {
    std::wstring text;
    std::wstring caption;
    UINT style = 0;      // the MB_ flags the box was created with
    int answer = 0;      // the button id the catcher pressed
};

// Catches every message box shown on the creating thread while it lives, records it and
// answers it at once, so a test never blocks on a box. By default a box is answered with its
// default button; SetAnswer() picks a fixed button id instead (IDOK, IDCANCEL, IDYES, ...).
// Only one catcher may be alive per thread.
class MessageBoxCatcher {
public:
    explicit MessageBoxCatcher(int answer = 0);
    ~MessageBoxCatcher();
    MessageBoxCatcher(const MessageBoxCatcher&) = delete;
    MessageBoxCatcher& operator=(const MessageBoxCatcher&) = delete;

    void SetAnswer(int answer);
    const std::vector<Box>& Boxes() const;
    size_t Count() const { return Boxes().size(); }
    void Clear();
    // Number of boxes whose text contains the given piece.
    size_t CountContaining(const std::wstring& piece) const;
};

// A private registry area for one test. While it lives, HKEY_CURRENT_USER and
// HKEY_LOCAL_MACHINE of this process are redirected to two fresh, empty keys below
// HKCU\Software\QivTestScratch; both are deleted again at the end.
class ScratchRegistry {
public:
    ScratchRegistry();
    ~ScratchRegistry();
    ScratchRegistry(const ScratchRegistry&) = delete;
    ScratchRegistry& operator=(const ScratchRegistry&) = delete;
    // The real (not redirected) paths below HKCU of the two scratch roots.
    const std::wstring& UserPath() const { return user_; }
    const std::wstring& MachinePath() const { return machine_; }
private:
    std::wstring base_, user_, machine_;
};

// Registers a function that a child process runs (see RunChildCase). Use at file scope:
//   QIV_CHILD_CASE(MyCase) { ...; return 0; }
using ChildFn = int (*)();
bool RegisterChildCase(const char* name, ChildFn fn);
#define QIV_CHILD_CASE(name) \
    static int qiv_child_##name(); \
    static const bool qiv_child_reg_##name = ::qivtest::RegisterChildCase(#name, &qiv_child_##name); \
    static int qiv_child_##name()

struct ChildResult {
    bool started = false;
    bool timedOut = false;
    DWORD exitCode = 0;
    std::vector<Box> boxes;   // boxes the child showed (caught and answered there)
};
// Starts this test program again running only the named child case, waits for it and
// returns its exit code and the message boxes it showed.
ChildResult RunChildCase(const char* name, DWORD timeoutMs = 60000);
// Runs the named child case in a copy of this test program (named `copyName`, beside it) that
// Wine shows the given Windows version ("win98", "win95", "nt40": the program's AppDefaults
// setting); its exit code, or -1 when it could not run. The copy and the setting are removed.
int RunChildCaseAsVersion(const wchar_t* version, const char* caseName, const std::wstring& copyName);

// Small helpers.
std::wstring TempDir();                       // a fresh empty folder for this test (deleted by caller or left in temp)
std::wstring ExeDir();                        // folder of the test program (the build's bin folder)
bool DeleteTree(const std::wstring& path);    // removes a folder tree (no reparse points followed)
std::wstring Utf8ToWide(const std::string& s);
std::string WideToUtf8(const std::wstring& s);
// COM for the calling thread (single-threaded apartment) while it lives.
struct ComScope {
    ComScope() { CoInitialize(nullptr); }
    ~ComScope() { CoUninitialize(); }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
};
// A fresh folder while it lives; folder / name is the path of a file in it.
struct TestFolder {
    std::wstring path = TempDir();
    ~TestFolder() { DeleteTree(path); }
    std::wstring operator/(const std::wstring& name) const { return path + L"\\" + name; }
};
// The bytes of a whole file, empty when it cannot be read. The file is opened shared for writing
// too: a Wine process that a child started (the desktop) may keep the child's output file open.
std::vector<uint8_t> ReadFileBytes(const std::wstring& path);
// Writes `size` bytes as the whole file (made anew, with these attributes); false unless all went.
bool WriteFileBytes(const std::wstring& path, const void* data, size_t size, DWORD attributes = FILE_ATTRIBUTE_NORMAL);
inline bool WriteFileBytes(const std::wstring& path, const std::vector<uint8_t>& bytes,
                           DWORD attributes = FILE_ATTRIBUTE_NORMAL)
{
    return WriteFileBytes(path, bytes.data(), bytes.size(), attributes);
}
template <class Bytes>
bool WriteFileBytes(const std::wstring& path, const Bytes& bytes, DWORD attributes = FILE_ATTRIBUTE_NORMAL)
{
    return WriteFileBytes(path, bytes.data(), bytes.size() * sizeof(bytes[0]), attributes);
}
// Runs `scenario` on a thread of its own put on a new desktop `name` (so that no window of another
// test program sees its windows, a trace viewer for one) and answers its result; 3 when the
// desktop or the thread cannot be made.
int RunOnOwnDesktop(const wchar_t* name, int (*scenario)());

} // namespace qivtest

/*
 * Starts programs from a command line and keeps track of them on one list shared by the whole
 * file. LaunchProgram takes an environment from BuildLaunchEnvironment, creates the process, waits
 * for it to settle and enters a node that holds its process handle. ForgetProcess,
 * IsProcessRunning and ForgetItemProcesses later look nodes up by process id or item id and drop
 * them through Release, the one place that unlinks a node. Dropping a node closes the handle but
 * leaves a started program running.
 */
#include "core/Launch.h"
#include "core/Checks.h"
#include "core/Errors.h"
#include "core/LinkContext.h"
#include "RegFactories.h"
#include "TQDebug.h"
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <string>
#include <vector>

namespace qiv {
namespace {

constexpr uint32_t kNoProcess = 0xFFFFFFFFu;

// The circular list of launched programs, newest first; empty when the head refers to itself.
struct ListHead {
    // These two fields must match the first two of LaunchedProcess in type and order, because
    // Head() passes this struct off as a node. Nothing beyond them may be read through the head.
    LaunchedProcess* next;
    LaunchedProcess* prev;
} g_head;

LaunchedProcess* Head()
{
    // Static storage starts as zero, so the first call links the head to itself. From then on
    // neither link is null, and inserting or removing needs no empty-list case.
    if (!g_head.next) {
        g_head.next = reinterpret_cast<LaunchedProcess*>(&g_head);
        g_head.prev = reinterpret_cast<LaunchedProcess*>(&g_head);
    }
    return reinterpret_cast<LaunchedProcess*>(&g_head);
}

void InsertFirst(LaunchedProcess* node)
{
    LaunchedProcess* head = Head();
    node->next = head->next;
    node->prev = head;
    head->next->prev = node;
    head->next = node;
}

// Frees the node, so a loop over the list must read next before calling this. Closing the handle
// does not end the program.
void Release(LaunchedProcess* node)
{
    node->prev->next = node->next;
    node->next->prev = node->prev;
    if (node->process)
        CloseHandle(node->process);
    free(node);
}

LaunchedProcess* Find(uint32_t processId)
{
    LaunchedProcess* head = Head();
    for (LaunchedProcess* n = head->next; n != head; n = n->next)
        if (n->processId == processId)
            return n;
    return nullptr;
}

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

bool EqualNoCase(const std::wstring& a, const std::wstring& b) { return _wcsicmp(a.c_str(), b.c_str()) == 0; }

// The parts between ";" separators: an empty part is kept, a final ";" ends the list.
std::vector<std::wstring> SplitList(const std::wstring& text)
{
    std::vector<std::wstring> parts;
    size_t start = 0;
    // For "a;;b;" this yields "a", "" and "b": after the last separator start equals the size and
    // the loop ends. Empty text gives no parts.
    while (start < text.size()) {
        size_t semi = text.find(L';', start);
        if (semi == std::wstring::npos) {
            parts.push_back(text.substr(start));
            break;
        }
        parts.push_back(text.substr(start, semi - start));
        start = semi + 1;
    }
    return parts;
}

// The strings of an environment block, in order.
std::vector<std::wstring> SplitEnvironmentBlock(const wchar_t* block)
{
    std::vector<std::wstring> strings;
    for (const wchar_t* p = block; p && *p; p += wcslen(p) + 1)
        strings.emplace_back(p);
    return strings;
}

// The file name of the command line's program, with ".exe" added when it has no extension;
// empty when there is none or it is no ".exe".
std::wstring ProgramFileName(const wchar_t* commandLine)
{
    const wchar_t* p = commandLine;
    while (IsBlank(*p))
        ++p;
    const wchar_t* end;
    if (*p == L'"') {
        // A quoted program path runs to the closing quote.
        ++p;
        end = wcschr(p, L'"');
        if (!end)
            end = p + wcslen(p);
    } else {
        end = p;
        while (*end && !IsBlank(*end))
            ++end;
    }
    size_t len = static_cast<size_t>(end - p);
    if (len == 0 || len >= MAX_PATH)
        return std::wstring();
    std::wstring token(p, len);
    // Drops a drive prefix, so that a drive-relative C:run.exe, which has no slash to cut at,
    // still gives run.exe.
    if (token.size() >= 2 && token[1] == L':')
        token.erase(0, 2);
    size_t slash = token.find_last_of(L"\\/");
    if (slash != std::wstring::npos)
        token.erase(0, slash + 1);
    if (token.empty())
        return std::wstring();
    // The folder is gone by now, so a dot in a folder name cannot pass for an extension:
    // C:\v1.2\run gives run.exe, while run.bat gives an empty result.
    size_t dot = token.rfind(L'.');
    if (dot == std::wstring::npos)
        token += L".exe";
    else if (_wcsicmp(token.c_str() + dot, L".exe") != 0)
        return std::wstring();
    return token;
}

// The "Path" of the program's App Paths registration, expanded; empty when there is none.
std::wstring AppPathsEntry(const std::wstring& fileName)
{
    std::wstring key = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + fileName;
    RegValueOps* v = Init_RegValue(1, key.c_str(), L"Path", 0);
    if (!v)
        return std::wstring();
    std::wstring text;
    DWORD type = 0;
    DWORD size = 0;
    bool got = false;
    if (const BYTE* data = v->Get(v, &size)) {
        type = static_cast<DWORD>(v->Type(v));
        const wchar_t* w = reinterpret_cast<const wchar_t*>(data);
        size_t n = size / sizeof(wchar_t);
        size_t end = 0;
        // Registry text need not end with a zero, so the scan is bounded by the byte count. The
        // text is copied out before the value object is destroyed.
        while (end < n && w[end])
            ++end;
        text.assign(w, end);
        got = true;
    }
    v->Destroy(&v);
    if (!got)
        return std::wstring();
    if (type == REG_EXPAND_SZ) {
        DWORD need = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
        if (need != 0) {
            std::vector<wchar_t> out(need + 5);
            DWORD done = ExpandEnvironmentStringsW(text.c_str(), out.data(), static_cast<DWORD>(out.size()));
            if (done == 0 || done > out.size())
                return std::wstring();
            text = out.data();
        }
    } else if (type != REG_SZ) {
        return std::wstring();
    }
    return text;
}

} // namespace

// Returns null when there is nothing to add or a step fails; LaunchProgram passes that on, and the
// program inherits the current environment. With PATH=C:\A;C:\B and an App Paths value of
// C:\b;C:\C the result is PATH=C:\A;C:\B;C:\C, since C:\b matches an existing entry without regard
// to case. An environment that has no PATH gets none added.
wchar_t* BuildLaunchEnvironment(const wchar_t* commandLine)
{
    if (!commandLine)
        return nullptr;
    wchar_t* current = nullptr;
    wchar_t* block = nullptr;
    try {
        std::wstring name = ProgramFileName(commandLine);
        if (name.empty())
            return nullptr;
        std::wstring appPath = AppPathsEntry(name);
        if (appPath.empty())
            return nullptr;
        std::vector<std::wstring> extra = SplitList(appPath);
        current = GetEnvironmentStringsW();
        if (!current)
            return nullptr;
        std::vector<std::wstring> strings = SplitEnvironmentBlock(current);
        FreeEnvironmentStringsW(current);
        current = nullptr;

        std::wstring out;
        bool hadPath = false;
        std::vector<std::wstring> pathEntries;
        for (const std::wstring& s : strings) {
            // Comparing five characters, the equals sign included, keeps PATHEXT out. PATH is held
            // back here and written after the other strings.
            if (_wcsnicmp(s.c_str(), L"PATH=", 5) == 0) {
                hadPath = true;
                pathEntries = SplitList(s.substr(5));
                continue;
            }
            out += s;
            out += L'\0';
        }
        if (hadPath) {
            std::wstring path = L"PATH=";
            for (const std::wstring& e : pathEntries)
                path += e + L";";
            for (const std::wstring& e : extra) {
                bool known = false;
                for (const std::wstring& have : pathEntries)
                    if (EqualNoCase(have, e)) {
                        known = true;
                        break;
                    }
                if (!known)
                    path += e + L";";
            }
            if (path.size() > 5 && path.back() == L';')
                path.pop_back();
            out += path;
            out += L'\0';
        }
        out += L'\0';
        if (out.size() == 1)
            out += L'\0';   // an empty block still ends with two terminators
        block = static_cast<wchar_t*>(malloc(out.size() * sizeof(wchar_t)));
        if (block)
            memcpy(block, out.data(), out.size() * sizeof(wchar_t));
        return block;
    } catch (...) {
        if (current)
            FreeEnvironmentStringsW(current);
        free(block);
        return nullptr;
    }
}

extern "C" uint32_t __cdecl LaunchProgram(const wchar_t* commandLine, int showMode, uint32_t* outId, uint32_t)
{
    if (!commandLine || !IsReadableString(commandLine) ||
        wcsnlen(commandLine, kMaxCheckedStringChars) >= kMaxCheckedStringChars ||
        (outId && !IsWritableBuffer(outId, sizeof *outId))) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    // The node is tagged with this item's id, which ForgetItemProcesses matches, so a launch
    // outside any item is refused.
    LinkItem* item = GetCurrentLinkItem();
    if (!item) {
        ReportLinkError(MSG_NoCurrentLinkItem);
        return 0;
    }

    uint32_t id = kNoProcess;
    auto* node = static_cast<LaunchedProcess*>(calloc(1, sizeof(LaunchedProcess)));
    size_t len = wcslen(commandLine);
    auto* line = static_cast<wchar_t*>(malloc((len + 1) * sizeof(wchar_t)));   // CreateProcessW may write to it
    // Both blocks are obtained before the process is created, so a program that starts can be
    // entered in the list without a further allocation that might fail.
    if (node && line) {
        memcpy(line, commandLine, (len + 1) * sizeof(wchar_t));
        wchar_t* environment = BuildLaunchEnvironment(commandLine);
        STARTUPINFOW si = {};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESHOWWINDOW;
        si.wShowWindow = static_cast<WORD>(showMode);
        PROCESS_INFORMATION pi = {};
        if (CreateProcessW(nullptr, line, nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, environment, nullptr,
                           &si, &pi)) {
            WaitForInputIdle(pi.hProcess, kLaunchIdleWaitMs);
            Sleep(kLaunchSettleMs);
            CloseHandle(pi.hThread);
            id = pi.dwProcessId;
            node->processId = id;
            node->itemId = item->id;
            node->process = pi.hProcess;
            InsertFirst(node);
            // The list owns the node now; clearing the pointer turns the free below into a no-op.
            node = nullptr;
        }
        free(environment);
    }
    free(node);
    free(line);

    // A caller that gave no place for the id has no way to ask about the program or forget it, so
    // its node and handle are released at once.
    if (outId)
        *outId = id;
    else if (id != kNoProcess)
        ForgetProcess(id);
    return id != kNoProcess ? 1 : 0;
}

extern "C" uint32_t __cdecl ForgetProcess(uint32_t processId)
{
    if (processId != kNoProcess)
        if (LaunchedProcess* n = Find(processId))
            Release(n);
    return 1;
}

extern "C" uint32_t __cdecl IsProcessRunning(uint32_t processId, uint32_t)
{
    if (processId == kNoProcess)
        return 0;
    LaunchedProcess* n = Find(processId);
    if (!n)
        return 0;
    // A process handle is signalled once the process has ended, so a timeout after 10 ms means it
    // still runs. Any other outcome drops the node, and a later call with the same id answers 0
    // because Find no longer has it.
    if (n->process && WaitForSingleObject(n->process, 10) == WAIT_TIMEOUT)
        return 1;
    TracePrintf(L"winexec:releasing process %d\n", static_cast<int>(processId));
    Release(n);
    return 0;
}

void ForgetItemProcesses(LinkItem* item)
{
    if (!item || !g_head.next)
        return;
    LaunchedProcess* head = Head();
    for (LaunchedProcess* n = head->next; n != head;) {
        LaunchedProcess* next = n->next;
        if (n->itemId == item->id)
            Release(n);
        n = next;
    }
}

} // namespace qiv

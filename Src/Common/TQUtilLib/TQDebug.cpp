// The debug trace channel.
#include "TQDebug.h"
#include "RegFactories.h"
#include "SystemLibraries.h"

#include <shlwapi.h>
#include <process.h>
#include <cstdarg>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

const wchar_t kModulesKey[] = L"Tessarine\\LinkDebug\\Modules";
const int kUserSelector = 2;   // current user, below the maker's root

// Process-wide state; used from the host's user-interface thread and at attach and detach.
TraceRecord g_record;
HWND g_viewer = nullptr;
bool g_enabled = false;
uint32_t g_kind = TraceKindLine;
wchar_t g_format[1024];

// Reads the module's switch (a missing one is written as 0) and writes it back together with
// the module's path. Answers the switch.
BOOL RecordModuleInRegistry(const wchar_t* keyPath, const wchar_t* modulePath) {
    if (RegSectionOps* section = Init_RegSection(kUserSelector, keyPath)) {
        if (!section->IsExist(section)) section->Create(section);
        section->Destroy(&section);
    }
    BOOL on = FALSE;
    if (RegKeyOps* sw = Init_RegKeyBOOL(kUserSelector, keyPath, L"SendMessagess", FALSE)) {
        on = sw->GetNumber(sw);
        sw->SetNumber(sw, on);
        sw->Destroy(&sw);
    }
    if (RegKeyOps* file = Init_RegKeyStr(kUserSelector, keyPath, L"ModuleFileName", L"")) {
        file->SetText(file, modulePath);
        file->Destroy(&file);
    }
    return on;
}

} // namespace

void GetModuleInternalName(const wchar_t* modulePath, wchar_t* buffer, int size) {
    if (!buffer || size <= 0) return;
    buffer[0] = 0;
    if (!modulePath) return;
    const wchar_t* slash = wcsrchr(modulePath, L'\\');
    std::wstring name = slash ? slash + 1 : modulePath;
    std::wstring internal = VersionInternalName(modulePath);
    if (!internal.empty()) name = internal;
    size_t dot = name.find(L'.');
    if (dot != std::wstring::npos) name.resize(dot);
    size_t n = name.size() < (size_t)size - 1 ? name.size() : (size_t)size - 1;
    wmemcpy(buffer, name.c_str(), n);
    buffer[n] = 0;
}

void TraceUpdateEnabled() {
    g_enabled = g_viewer != nullptr && IsWindow(g_viewer);
}

void TraceDisable() {
    g_enabled = false;
}

void TraceRegisterModule(HINSTANCE module) {
    g_viewer = nullptr;
    g_enabled = false;
    g_kind = TraceKindLine;
    memset(&g_record, 0, sizeof g_record);
    g_record.marker = 1;
    g_record.module = (uint32_t)(uintptr_t)module;
    g_record.processId = (uint32_t)_getpid();

    wchar_t path[MAX_PATH] = L"";
    DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) path[0] = 0;   // no usable path: named and recorded as empty
    wchar_t name[MAX_PATH];
    GetModuleInternalName(path, name, MAX_PATH);
    if (!name[0]) return;   // nothing to name the module's key after: the channel stays off

    wchar_t key[MAX_PATH];
    int len = _snwprintf(key, MAX_PATH, L"%s\\%s", kModulesKey, name);
    if (len < 0 || len >= MAX_PATH) return;
    if (!RecordModuleInRegistry(key, path)) return;

    HWND viewer = FindWindowW(kTraceViewerClass, nullptr);
    if (!viewer) return;
    g_viewer = viewer;
    TraceUpdateEnabled();
    g_kind = TraceKindRegistered;
    TraceSend(name);
    g_kind = TraceKindLine;
}

void TraceModuleLeaving() {
    g_kind = TraceKindLeaving;
    TraceSend(L"");
    g_kind = TraceKindLine;
}

LRESULT TraceSend(const wchar_t* text) {
    if (!g_enabled) return 0;
    if (!text) text = L"";
    size_t n = wcsnlen(text, kTraceTextChars);
    // The whole text field is rewritten so no part of an earlier line goes out again.
    memset(g_record.text, 0, sizeof g_record.text);
    wmemcpy(g_record.text, text, n);
    COPYDATASTRUCT cds;
    cds.dwData = g_kind;
    cds.cbData = sizeof(TraceRecord);
    cds.lpData = &g_record;
    // A viewer whose thread does not answer must not hold the sender (at process attach and
    // detach that is the loader lock): given up at once when hung, else after a few seconds.
    DWORD_PTR reply = 0;
    if (!SendMessageTimeoutW(g_viewer, WM_COPYDATA, (WPARAM)g_kind, (LPARAM)&cds, SMTO_ABORTIFHUNG,
                             kTraceSendTimeoutMs, &reply))
        reply = 0;
    g_kind = TraceKindLine;
    return (LRESULT)reply;
}

void __cdecl TracePrintf(const wchar_t* format, ...) {
    if (!g_enabled || !format) return;
    va_list args;
    va_start(args, format);
    int n = wvnsprintfW(g_format, 1024, format, args);
    va_end(args);
    if (n < 0) g_format[1023] = 0;
    TraceSend(g_format);
}

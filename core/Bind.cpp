// Run-time binding of the preference host and the note manager, and loading of the maker's
// libraries by full path.
#include "core/Bind.h"
#include "core/Checks.h"
#include "core/Errors.h"
#include "RegFactories.h"
#include <string.h>

namespace qiv {

PrefHostEntryPoints g_prefHost;
NoteManagerEntryPoints g_noteManager;

namespace {

const wchar_t kPrefHostFile[] = L"ZAZEVOV.DLL";
const wchar_t kNoteManagerFile[] = L"RERIRER.DLL";

// A path that the system would look up relative to the current directory: neither full, nor
// drive-rooted ("\dir\file"), nor drive-relative ("X:file").
bool IsDirectoryRelative(const wchar_t* p) {
    if (p[0] == L'\\' || p[0] == L'/') return false;
    if (p[0] && p[1] == L':') return false;
    return true;
}

// Folder of the host program, ending with a backslash; empty when it cannot be had.
bool HostProgramFolder(wchar_t* folder, size_t chars) {
    wchar_t exe[MAX_PATH] = {};
    DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return false;
    wchar_t* slash = wcsrchr(exe, L'\\');
    if (!slash) return false;
    slash[1] = 0;
    if (wcslen(exe) + 1 > chars) return false;
    wcscpy(folder, exe);
    return true;
}

// Joins folder and name into out (chars); false when it does not fit.
bool Join(wchar_t* out, size_t chars, const wchar_t* folder, const wchar_t* name) {
    size_t f = wcslen(folder), n = wcslen(name);
    bool slash = f > 0 && folder[f - 1] != L'\\' && folder[f - 1] != L'/';
    if (f + (slash ? 1 : 0) + n + 1 > chars) return false;
    wcscpy(out, folder);
    if (slash) wcscat(out, L"\\");
    wcscat(out, name);
    return true;
}

// The folder of the maker's libraries as the settings hold it ("" when unset or unreadable);
// false for a value too long for the buffer, which is refused rather than cut.
bool ReadUtilitiesFolder(wchar_t* folder, size_t chars) {
    folder[0] = 0;
    RegKeyOps* ops = Init_RegKeyStr(3, L"Tessarine\\Directories", L"QivUtilities", L"");
    if (!ops) return true;
    const wchar_t* text = ops->GetText ? ops->GetText(ops) : nullptr;
    bool fits = !text || wcslen(text) < chars;
    if (text && fits) wcscpy(folder, text);
    ops->Destroy(&ops);
    return fits;
}

template <class F>
bool Bind(HMODULE module, const char* name, F& slot) {
    FARPROC p = GetProcAddress(module, name);
    if (!IsEntryPoint(reinterpret_cast<const void*>(p))) return false;
    slot = reinterpret_cast<F>(p);
    return true;
}

void ClearPrefHostEntries() {
    HMODULE keep = g_prefHost.module;
    memset(&g_prefHost, 0, sizeof(g_prefHost));
    g_prefHost.module = keep;
}

void ClearNoteManagerEntries() {
    HMODULE keep = g_noteManager.module;
    BOOL initialised = g_noteManager.initialised;
    memset(&g_noteManager, 0, sizeof(g_noteManager));
    g_noteManager.module = keep;
    g_noteManager.initialised = initialised;
}

} // namespace

HMODULE LoadLibraryInOwnFolder(const wchar_t* path) {
    if (!path || !IsReadableString(path, MAX_PATH) || !path[0] || wcslen(path) >= MAX_PATH) return nullptr;
    wchar_t joined[MAX_PATH];
    if (IsDirectoryRelative(path)) {
        // Never the current directory: a bare or relative name belongs to the host program's folder.
        wchar_t folder[MAX_PATH];
        if (!HostProgramFolder(folder, MAX_PATH) || !Join(joined, MAX_PATH, folder, path)) return nullptr;
    } else {
        wcscpy(joined, path);
    }
    wchar_t full[MAX_PATH];
    DWORD n = GetFullPathNameW(joined, MAX_PATH, full, nullptr);
    if (n == 0 || n >= MAX_PATH) return nullptr;

    // The compatibility build only keeps the system from asking for a missing file.
    constexpr UINT kOwnFolderLoadErrorMode =
        kCompatBuild ? SEM_NOOPENFILEERRORBOX : (SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    UINT oldMode = SetErrorMode(kOwnFolderLoadErrorMode);
    // With a full path, the libraries this one imports are looked for in its own folder first.
    HMODULE module = LoadLibraryExW(full, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    SetErrorMode(oldMode);
    if (reinterpret_cast<UINT_PTR>(module) < 32) return nullptr;
    return module;
}

HMODULE LoadUtilityLibrary(const wchar_t* fileName, uint32_t number) {
    if (!fileName || !IsReadableString(fileName, MAX_PATH) || !fileName[0]) {
        ShowMessageId(number);
        return nullptr;
    }
    wchar_t folder[MAX_PATH];
    wchar_t path[MAX_PATH];
    bool ok;
    if (!ReadUtilitiesFolder(folder, MAX_PATH)) {
        ok = false;
    } else if (folder[0]) {
        ok = Join(path, MAX_PATH, folder, fileName);
        // A relative folder value is taken from the host program's folder by LoadLibraryInOwnFolder;
        // any other form is completed here.
        if (ok && !IsDirectoryRelative(path)) {
            const wchar_t* full = GetFullPathStatic(path);
            ok = full && full[0];
            if (ok) wcscpy(path, full);
        }
    } else {
        // No folder set: the host program's folder, by full path.
        wchar_t host[MAX_PATH];
        ok = HostProgramFolder(host, MAX_PATH) && Join(path, MAX_PATH, host, fileName);
    }
    HMODULE module = ok ? LoadLibraryInOwnFolder(path) : nullptr;
    if (!module) ShowMessageId(number);
    return module;
}

int BindPrefHost() {
    if (g_prefHost.module && g_prefHost.SetActivePage) return 1;   // bound already
    UnbindPrefHost();
    HMODULE m = LoadUtilityLibrary(kPrefHostFile, MSG_PrefHostMissing);
    if (!m) return 0;
    g_prefHost.module = m;
    PrefHostEntryPoints& e = g_prefHost;
    bool all = Bind(m, "VEVORAD_RegisterExt", e.RegisterExt) && Bind(m, "VEVORAD_GetCallbackID", e.GetCallbackID) &&
               Bind(m, "VEVORAD_Unregister", e.Unregister) && Bind(m, "VEVORAD_Display", e.Display) &&
               Bind(m, "VEVORAD_DisplayControls", e.DisplayControls) &&
               Bind(m, "VEVORAD_DisplayDlgResourceControls", e.DisplayDlgResourceControls) &&
               Bind(m, "VEVORAD_IsUniqueName", e.IsUniqueName) && Bind(m, "VEVORAD_AttachTask", e.AttachTask) &&
               Bind(m, "VEVORAD_DetachTask", e.DetachTask) && Bind(m, "VEVORAD_SetActivePage", e.SetActivePage);
    if (!all) {
        ShowMessageId(MSG_PrefHostMissing);
        UnbindPrefHost();
        return 0;
    }
    e.AttachTask();
    return 1;
}

void UnbindPrefHost() {
    if (g_prefHost.module) {
        if (g_prefHost.DetachTask) g_prefHost.DetachTask();
        FreeLibrary(g_prefHost.module);
        g_prefHost.module = nullptr;
    }
    ClearPrefHostEntries();
}

int BindNoteManager() {
    if (g_noteManager.module && g_noteManager.initialised) return 1;   // bound already
    UnbindNoteManager();
    HMODULE m = LoadUtilityLibrary(kNoteManagerFile, MSG_NoteManagerMissing);
    if (!m) return 0;
    g_noteManager.module = m;
    NoteManagerEntryPoints& e = g_noteManager;
    bool all = Bind(m, "VUZUZUR__DisplayPresentationData", e.DisplayPresentationData) &&
               Bind(m, "VUZUZUR__DrawStateMarks", e.DrawStateMarks) && Bind(m, "VUZUZUR__FreeNote", e.FreeNote) &&
               Bind(m, "VUZUZUR__GetPresentationData", e.GetPresentationData) &&
               Bind(m, "VUZUZUR__Initialize", e.Initialize) && Bind(m, "VUZUZUR__ReadNDHB", e.ReadNDHB) &&
               Bind(m, "VUZUZUR__ReadNote", e.ReadNote) && Bind(m, "VUZUZUR__TypeCodeToString", e.TypeCodeToString) &&
               Bind(m, "VUZUZUR__Uninitialize", e.Uninitialize) && Bind(m, "VUZUZUR__GetNoteFont", e.GetNoteFont) &&
               Bind(m, "VUZUZUR__GetNoteColor", e.GetNoteColor);
    if (!all) {
        ShowMessageId(MSG_NoteManagerMissing);
        UnbindNoteManager();
        return 0;
    }
    e.Initialize();
    e.initialised = TRUE;
    return 1;
}

void UnbindNoteManager() {
    if (g_noteManager.module) {
        if (g_noteManager.initialised && g_noteManager.Uninitialize) g_noteManager.Uninitialize();
        FreeLibrary(g_noteManager.module);
        g_noteManager.module = nullptr;
    }
    g_noteManager.initialised = FALSE;
    ClearNoteManagerEntries();
}

bool BindOutsideLibraries() { return BindPrefHost() == 1 && BindNoteManager() == 1; }

void UnbindOutsideLibraries() {
    UnbindPrefHost();
    UnbindNoteManager();
}

} // namespace qiv

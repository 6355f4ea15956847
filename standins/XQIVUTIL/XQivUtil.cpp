// Stand-in of the maker's utility library XQIVUTIL: the ten services the library calls.
//
// Settings (all under HKEY_CURRENT_USER\Software\QivStandins\XQIVUTIL, read on every call, so a
// test can change them at any time; a test's scratch registry redirects that root):
//   IniFileName            REG_SZ    the host's INI file that VEZODOD_GetIniFileName answers
//                                    (default: TESSARIN.INI in the host program's folder)
//   FailIniFileName        REG_DWORD non-zero: VEZODOD_GetIniFileName answers 1 (no INI file)
//   UtilitiesDirectory     REG_SZ    the folder VEZODOD_GetUtilitiesDirectory answers; when it is
//                                    missing or empty, the folder of the maker's libraries
//                                    ("QivUtilities" under HKEY_LOCAL_MACHINE\Software\Corvanta\
//                                    Tessarine\Directories, a relative one below the host program's
//                                    folder), and without that the folder of XQIVUTIL.DLL itself
//                                    The process's environment variable QIV_UTILITIES_DIRECTORY,
//                                    when set and not empty, takes the place of this setting (a
//                                    program choosing the folder for itself, such as the stand-in
//                                    host, then leaves the registry alone)
//   FailUtilitiesDirectory REG_DWORD non-zero n: VEZODOD_GetUtilitiesDirectory answers the failure
//                                    status (n << 2) | 2
//   FailMemAlloc           REG_DWORD 0: allocations succeed; 0xFFFFFFFF: every VEZODOD_MemAlloc
//                                    answers NULL; n: the next n calls answer NULL (counted down)
// Observations written by the stand-in into the same key:
//   NoticeCount            REG_DWORD number of RUXSTS_Message notices so far
//   LastNoticeCode         REG_DWORD status code of the last notice
//   LastNoticeText         REG_SZ    text of the last notice
// RUXSTS_Message also posts the registered message "XQIVUTIL$STATUS_NOTICE" (wParam: the status
// code, lParam: its first further argument) to the host's status window, the first window of class
// "ORLENDO$STATUS" among the calling thread's windows and their children.
#define XQIVUTIL_BUILD
#include "core/XQivUtil.h"
#include <string>

namespace {

HINSTANCE g_instance = nullptr;
HANDLE g_heap = nullptr;

const wchar_t kSettingsKey[] = L"Software\\QivStandins\\XQIVUTIL";

bool ReadDword(const wchar_t* name, DWORD& value) {
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    DWORD type = 0, size = sizeof(value);
    LONG rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS && type == REG_DWORD && size == sizeof(value);
}

DWORD DwordSetting(const wchar_t* name) {
    DWORD v = 0;
    return ReadDword(name, v) ? v : 0;
}

bool ReadString(const wchar_t* name, std::wstring& value) {
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    wchar_t buf[1024] = {};
    DWORD type = 0, size = sizeof(buf) - sizeof(wchar_t);
    LONG rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
    buf[size / sizeof(wchar_t)] = 0;
    value = buf;
    return true;
}

void WriteDword(HKEY key, const wchar_t* name, DWORD value) {
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

std::wstring ModuleFolder(HMODULE module) {
    wchar_t path[MAX_PATH] = {};
    DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return std::wstring();
    std::wstring p(path, n);
    size_t slash = p.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : p.substr(0, slash + 1);
}

std::wstring WithBackslash(std::wstring folder) {
    if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
    return folder;
}

bool IsRelative(const wchar_t* name) {
    if (name[0] == L'\\' || name[0] == L'/') return false;
    if (name[0] && name[1] == L':') return false;
    return true;
}

// The machine's "QivUtilities" value, or empty.
std::wstring MakersLibraryFolder() {
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Corvanta\\Tessarine\\Directories", 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS)
        return std::wstring();
    wchar_t buf[MAX_PATH] = {};
    DWORD type = 0, size = sizeof(buf) - sizeof(wchar_t);
    LONG rc = RegQueryValueExW(key, L"QivUtilities", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::wstring();
    buf[size / sizeof(wchar_t)] = 0;
    std::wstring folder = buf;
    if (!folder.empty() && IsRelative(folder.c_str())) folder = ModuleFolder(nullptr) + folder;
    return folder;
}

std::wstring UtilitiesFolder() {
    std::wstring folder;
    wchar_t fromEnvironment[MAX_PATH] = {};
    DWORD n = GetEnvironmentVariableW(L"QIV_UTILITIES_DIRECTORY", fromEnvironment, MAX_PATH);
    if (n > 0 && n < MAX_PATH) folder = fromEnvironment;
    if (folder.empty() && (!ReadString(L"UtilitiesDirectory", folder) || folder.empty()))
        folder = MakersLibraryFolder();
    if (folder.empty()) folder = ModuleFolder(g_instance);
    return WithBackslash(folder);
}

HMODULE LoadByFullPath(const std::wstring& path) {
    UINT old = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    HMODULE m = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    DWORD err = GetLastError();
    SetErrorMode(old);
    SetLastError(err);
    return m;
}

struct StatusSearch {
    HWND found = nullptr;
};

bool IsStatusWindow(HWND w) {
    wchar_t cls[101] = {};
    return GetClassNameW(w, cls, 101) > 0 && lstrcmpiW(cls, L"ORLENDO$STATUS") == 0;
}

BOOL CALLBACK FindStatusChild(HWND w, LPARAM lp) {
    auto* s = reinterpret_cast<StatusSearch*>(lp);
    if (IsStatusWindow(w)) { s->found = w; return FALSE; }
    return TRUE;
}

BOOL CALLBACK FindStatusTop(HWND w, LPARAM lp) {
    auto* s = reinterpret_cast<StatusSearch*>(lp);
    if (IsStatusWindow(w)) { s->found = w; return FALSE; }
    EnumChildWindows(w, FindStatusChild, lp);
    return s->found ? FALSE : TRUE;
}

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        g_instance = instance;
        g_heap = HeapCreate(0, 0, 0);
        if (!g_heap) return FALSE;
    } else if (reason == DLL_PROCESS_DETACH) {
        if (g_heap) HeapDestroy(g_heap);
        g_heap = nullptr;
    }
    return TRUE;
}

extern "C" void* __cdecl VEZODOD_MemAlloc(DWORD size, DWORD /*flags*/) {
    DWORD fail = 0;
    if (ReadDword(L"FailMemAlloc", fail) && fail != 0) {
        if (fail != 0xFFFFFFFFu) {
            HKEY key;
            if (RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
                WriteDword(key, L"FailMemAlloc", fail - 1);
                RegCloseKey(key);
            }
        }
        return nullptr;
    }
    if (!g_heap) return nullptr;
    return HeapAlloc(g_heap, HEAP_ZERO_MEMORY, size ? size : 1);
}

extern "C" void __cdecl VEZODOD_MemFree(void* block) {
    // A pointer that is no block of this heap is left alone.
    if (block && g_heap && HeapValidate(g_heap, 0, block)) HeapFree(g_heap, 0, block);
}

extern "C" int WINAPI VEZODOD_MessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT style) {
    if (owner && !IsWindow(owner)) owner = nullptr;
    return MessageBoxW(owner, text ? text : L"", caption, style);
}

extern "C" INT_PTR WINAPI VEZODOD_DialogBoxParam(HINSTANCE module, UINT templateId, HWND owner,
                                                 DLGPROC proc, LPARAM param) {
    if (!proc) return -1;
    return DialogBoxParamW(module, MAKEINTRESOURCEW(templateId), owner, proc, param);
}

extern "C" HWND WINAPI VEZODOD_CreateDialog(HINSTANCE module, UINT templateId, HWND parent, DLGPROC proc) {
    if (!proc) return nullptr;
    return CreateDialogParamW(module, MAKEINTRESOURCEW(templateId), parent, proc, 0);
}

// A bare or relative name is looked for by full path in the utilities folder, then in the host
// program's folder; it is never handed to the system's search, which would reach the current
// directory.
extern "C" DWORD WINAPI VEZODOD_LoadLibrary(LPCWSTR fileName, HMODULE* module) {
    if (!module || IsBadWritePtr(module, sizeof(*module))) return ERROR_INVALID_PARAMETER;
    if (!fileName || !fileName[0] || IsBadStringPtrW(fileName, 32768)) return ERROR_INVALID_PARAMETER;
    HMODULE m = nullptr;
    DWORD err = ERROR_MOD_NOT_FOUND;
    if (IsRelative(fileName)) {
        const std::wstring folders[] = {UtilitiesFolder(), ModuleFolder(nullptr)};
        for (const std::wstring& folder : folders) {
            if (folder.empty()) continue;
            m = LoadByFullPath(folder + fileName);
            if (m) break;
            err = GetLastError();
        }
    } else {
        m = LoadByFullPath(fileName);
        if (!m) err = GetLastError();
    }
    if (!m) return err ? err : ERROR_MOD_NOT_FOUND;
    *module = m;
    return 0;
}

extern "C" DWORD WINAPI VEZODOD_FileDelete(LPCWSTR path) {
    if (!path || !path[0]) return ERROR_INVALID_PARAMETER;
    return DeleteFileW(path) ? 0 : GetLastError();
}

extern "C" DWORD WINAPI VEZODOD_GetIniFileName(LPWSTR buffer, DWORD chars) {
    if (!buffer || chars == 0 || chars > 32768 || IsBadWritePtr(buffer, chars * sizeof(wchar_t))) return 1;
    if (DwordSetting(L"FailIniFileName")) return 1;
    std::wstring path;
    if (!ReadString(L"IniFileName", path) || path.empty()) {
        path = ModuleFolder(nullptr);
        if (path.empty()) return 1;
        path += L"TESSARIN.INI";
    }
    wchar_t full[MAX_PATH] = {};
    DWORD n = GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr);
    if (n == 0 || n >= MAX_PATH || n >= chars) return 1;
    lstrcpynW(buffer, full, static_cast<int>(chars));
    return 0;
}

extern "C" DWORD WINAPI VEZODOD_GetUtilitiesDirectory(DWORD bytes, LPWSTR buffer) {
    const DWORD kBadArgument = (87u << 2) | 2;   // ERROR_INVALID_PARAMETER, severity 2
    if (!buffer || bytes < sizeof(wchar_t) || IsBadWritePtr(buffer, bytes)) return kBadArgument;
    if (DWORD code = DwordSetting(L"FailUtilitiesDirectory")) return ((code & 0x3FFF) << 2) | 2;
    std::wstring folder = UtilitiesFolder();
    if (folder.empty()) return (2u << 2) | 2;   // ERROR_FILE_NOT_FOUND
    if ((folder.size() + 1) * sizeof(wchar_t) > bytes) return (122u << 2) | 2;   // ERROR_INSUFFICIENT_BUFFER
    lstrcpynW(buffer, folder.c_str(), static_cast<int>(folder.size() + 1));
    return 0;
}

extern "C" DWORD XQIV_RUXSTS_CALL RUXSTS_Message(DWORD code, LPCWSTR text, DWORD a, DWORD /*b*/, DWORD /*c*/,
                                        DWORD /*d*/) {
    HKEY key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                        nullptr, &key, nullptr) == ERROR_SUCCESS) {
        DWORD count = 0, type = 0, size = sizeof(count);
        if (RegQueryValueExW(key, L"NoticeCount", nullptr, &type, reinterpret_cast<BYTE*>(&count), &size) !=
                ERROR_SUCCESS || type != REG_DWORD)
            count = 0;
        WriteDword(key, L"NoticeCount", count + 1);
        WriteDword(key, L"LastNoticeCode", code);
        std::wstring t = (text && !IsBadStringPtrW(text, 1024)) ? std::wstring(text) : std::wstring();
        RegSetValueExW(key, L"LastNoticeText", 0, REG_SZ, reinterpret_cast<const BYTE*>(t.c_str()),
                       static_cast<DWORD>((t.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }
    static UINT notice = RegisterWindowMessageW(L"XQIVUTIL$STATUS_NOTICE");
    StatusSearch s;
    EnumThreadWindows(GetCurrentThreadId(), FindStatusTop, reinterpret_cast<LPARAM>(&s));
    if (s.found && notice) PostMessageW(s.found, notice, code, a);
    return 0;
}

// Registry helpers shared by the stand-ins: each keeps its settings and what it observed under
// HKEY_CURRENT_USER\Software\QivStandins\<name>, where a test (with its scratch registry) reads them.
#pragma once
#include <windows.h>

namespace standin {

inline HKEY OpenKey(const wchar_t* name, REGSAM access) {
    wchar_t path[128] = L"Software\\QivStandins\\";
    lstrcatW(path, name);
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, access, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return nullptr;
    return key;
}

inline DWORD ReadDword(const wchar_t* name, const wchar_t* value, DWORD def = 0) {
    HKEY key = OpenKey(name, KEY_QUERY_VALUE);
    if (!key) return def;
    DWORD v = 0, type = 0, size = sizeof(v);
    LONG rc = RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
    RegCloseKey(key);
    return (rc == ERROR_SUCCESS && type == REG_DWORD) ? v : def;
}

inline void WriteDword(const wchar_t* name, const wchar_t* value, DWORD v) {
    HKEY key = OpenKey(name, KEY_SET_VALUE);
    if (!key) return;
    RegSetValueExW(key, value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof(v));
    RegCloseKey(key);
}

inline void WriteString(const wchar_t* name, const wchar_t* value, const wchar_t* text) {
    HKEY key = OpenKey(name, KEY_SET_VALUE);
    if (!key) return;
    RegSetValueExW(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                   static_cast<DWORD>((lstrlenW(text) + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

// Raises a counter by one.
inline void Count(const wchar_t* name, const wchar_t* value) { WriteDword(name, value, ReadDword(name, value) + 1); }

// Writes, as `value` of `name`, the next number of one sequence shared by every stand-in
// (HKCU\Software\QivStandins\Sequence, value "Last"), so that a test sees in which order calls
// into different stand-ins came.
inline void Stamp(const wchar_t* name, const wchar_t* value) {
    const DWORD next = ReadDword(L"Sequence", L"Last") + 1;
    WriteDword(L"Sequence", L"Last", next);
    WriteDword(name, value, next);
}

// Writes the full path of `module` as a string value.
inline void RecordModulePath(const wchar_t* name, const wchar_t* value, HMODULE module) {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(module, path, MAX_PATH);
    WriteString(name, value, path);
}

} // namespace standin

// Small helpers of the stand-in tests.
#pragma once
#include <windows.h>
#include <string>

namespace standins_test {

// Key of the utility library stand-in's settings below HKEY_CURRENT_USER.
constexpr const wchar_t* kXQivKey = L"Software\\QivStandins\\XQIVUTIL";

// Creates the key when it is missing and opens it otherwise, so a test needs no setup first. A
// failure is silent and shows only in what the test reads later.
inline void SetDword(HKEY root, const wchar_t* key, const wchar_t* name, DWORD value) {
    HKEY k;
    if (RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr) == ERROR_SUCCESS) {
        RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
        RegCloseKey(k);
    }
}

inline void SetString(HKEY root, const wchar_t* key, const wchar_t* name, const std::wstring& value) {
    HKEY k;
    if (RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr) == ERROR_SUCCESS) {
        // The byte count includes the terminating zero: "ab" is stored as (2 + 1) * 2 = 6 bytes.
        RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(k);
    }
}

// Returns def when the key or the value is missing, and also when the value has another type than
// REG_DWORD.
inline DWORD GetDword(HKEY root, const wchar_t* key, const wchar_t* name, DWORD def = 0) {
    DWORD v = def, size = sizeof(v), type = 0;
    HKEY k;
    if (RegOpenKeyExW(root, key, 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) return def;
    if (RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) != ERROR_SUCCESS ||
        type != REG_DWORD)
        v = def;
    RegCloseKey(k);
    return v;
}

inline std::wstring GetString(HKEY root, const wchar_t* key, const wchar_t* name) {
    wchar_t buf[1024] = {};
    // The last character is kept out of the size, so text stored without a terminator still ends
    // in the zeroed buffer. At most 1023 characters fit; a longer value makes the query fail and
    // gives an empty string.
    DWORD size = sizeof(buf) - sizeof(wchar_t), type = 0;
    HKEY k;
    if (RegOpenKeyExW(root, key, 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) return std::wstring();
    if (RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) != ERROR_SUCCESS)
        buf[0] = 0;
    RegCloseKey(k);
    return buf;
}

// Replaces an existing file. The text is written as bytes without its terminating zero.
inline bool WriteFileText(const std::wstring& path, const char* text) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD n = 0;
    BOOL ok = WriteFile(h, text, static_cast<DWORD>(strlen(text)), &n, nullptr);
    CloseHandle(h);
    return ok != 0;
}

// True for directories as well as files.
inline bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

} // namespace standins_test

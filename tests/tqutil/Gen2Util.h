// Small file helpers for the general-utility tests.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

namespace gen2 {

inline bool WriteBytes(const std::wstring& path, const std::vector<BYTE>& bytes, DWORD attrs = FILE_ATTRIBUTE_NORMAL) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, attrs, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD done = 0;
    BOOL ok = bytes.empty() || WriteFile(h, bytes.data(), DWORD(bytes.size()), &done, nullptr);
    CloseHandle(h);
    return ok && done == bytes.size();
}

inline bool WriteText(const std::wstring& path, const std::string& text) {
    return WriteBytes(path, std::vector<BYTE>(text.begin(), text.end()));
}

inline std::vector<BYTE> ReadBytes(const std::wstring& path) {
    std::vector<BYTE> out;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return out;
    DWORD size = GetFileSize(h, nullptr), done = 0;
    out.resize(size);
    if (size && !ReadFile(h, out.data(), size, &done, nullptr)) done = 0;
    out.resize(done);
    CloseHandle(h);
    return out;
}

inline bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

} // namespace gen2

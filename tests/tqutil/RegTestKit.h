// Raw registry helpers for the registry-layer tests: they set up and inspect keys directly,
// beside the layer under test.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

namespace regkit {

void PutValue(HKEY root, const std::wstring& path, const wchar_t* name, DWORD type, const void* data, DWORD size);
void PutString(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& text, DWORD type = REG_SZ);
void PutDword(HKEY root, const std::wstring& path, const wchar_t* name, DWORD value);
// A REG_SZ value stored without its terminating zero character.
void PutUnterminated(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& text);
void MakeKey(HKEY root, const std::wstring& path);

bool KeyExists(HKEY root, const std::wstring& path);
// The stored bytes and type of a value; false when it is missing.
bool GetValue(HKEY root, const std::wstring& path, const wchar_t* name, DWORD* type, std::vector<BYTE>* bytes);
bool GetDword(HKEY root, const std::wstring& path, const wchar_t* name, DWORD* value);
std::wstring GetString(HKEY root, const std::wstring& path, const wchar_t* name);

// A key that refuses every access (an empty DACL) while the object lives.
class LockedKey {
public:
    LockedKey(HKEY root, const std::wstring& path);
    ~LockedKey();
    void Unlock();
private:
    HKEY root_;
    std::wstring path_;
    bool locked_ = false;
};

} // namespace regkit

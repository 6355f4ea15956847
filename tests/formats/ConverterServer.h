// The stand-in converter server for the format tests: its class registered in the test prefix's
// class root while a ServerRegistration lives, and its list and failures set below HKCU (which a
// ScratchRegistry redirects).
#pragma once
#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>
#include <string>
#include <vector>
#include "QivTest.h"

namespace formatstest {

inline const wchar_t kClassKey[] = L"CLSID\\{1B7A3300-3E64-11D1-B5FE-00A024080301}";
inline const wchar_t kServerKey[] = L"Software\\QivStandins\\CONVSRV";

// The converter server's class registered with the stand-in's path while the object lives. Wine's
// COM reads classes from the class root only (not from HKCU\Software\Classes), so the class goes
// into the test prefix's class root; the tests that use it share one resource lock.
struct ServerRegistration {
    // Without `on` a registration that an earlier run left behind is removed.
    explicit ServerRegistration(bool on)
    {
        if (!on) {
            Remove();
            return;
        }
        HKEY key = nullptr;
        std::wstring path = std::wstring(kClassKey) + L"\\InprocServer32";
        if (RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
            ERROR_SUCCESS)
            return;
        std::wstring dll = qivtest::ExeDir() + L"\\CONVSRV.DLL";
        RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(dll.c_str()),
                       static_cast<DWORD>((dll.size() + 1) * sizeof(wchar_t)));
        RegSetValueExW(key, L"ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"Both"), 10);
        RegCloseKey(key);
        registered = true;
    }
    ~ServerRegistration()
    {
        if (registered)
            Remove();
    }
    static void Remove()
    {
        RegDeleteKeyW(HKEY_CLASSES_ROOT, (std::wstring(kClassKey) + L"\\InprocServer32").c_str());
        RegDeleteKeyW(HKEY_CLASSES_ROOT, kClassKey);
    }
    bool registered = false;
};

using qivtest::ComScope;

inline void SetServer(const wchar_t* value, const std::wstring& text, DWORD type = REG_SZ)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kServerKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, value, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

// A format list of the server's own: lines "E|name|.ext|a|b|c|d" or "I|...".
inline void SetServerList(const std::vector<std::wstring>& lines)
{
    std::wstring multi;
    for (const std::wstring& l : lines)
        multi += l + L'\0';
    SetServer(L"Formats", multi, REG_MULTI_SZ);
}

} // namespace formatstest

// Stand-in of the quick-send module "FLEETLNK.DLL" that others write: one entry point,
// FleetLink_Invoke (owner window, callback), standard Windows convention. The callback has a link
// module truly loaded by its path (C convention) and answers 1 or 0.
//
// Settings and observations under HKEY_CURRENT_USER\Software\QivStandins\FLEETLNK:
//   LoadPath        REG_SZ     when set, the module path handed to the callback
//   InvokeCount     REG_DWORD  calls of FleetLink_Invoke
//   OwnerIsWindow   REG_DWORD  1 when the owner window of the last call was a window
//   LoadAnswer      REG_DWORD  the callback's answer for LoadPath
//   InvokedFrom     REG_SZ     full path of the copy that ran
#include <windows.h>
#include "standins/common/StandinRegistry.h"

namespace {
const wchar_t kName[] = L"FLEETLNK";
HINSTANCE g_instance = nullptr;
typedef DWORD(__cdecl* TrueLoadProc)(const wchar_t* path);
}

extern "C" void WINAPI FleetLink_Invoke(HWND owner, TrueLoadProc trueLoad) {
    standin::Count(kName, L"InvokeCount");
    standin::WriteDword(kName, L"OwnerIsWindow", IsWindow(owner) ? 1 : 0);
    standin::RecordModulePath(kName, L"InvokedFrom", g_instance);
    HKEY key = standin::OpenKey(kName, KEY_QUERY_VALUE);
    if (!key) return;
    wchar_t path[MAX_PATH] = {};
    DWORD size = sizeof(path) - sizeof(wchar_t), type = 0;
    LONG rc = RegQueryValueExW(key, L"LoadPath", nullptr, &type, reinterpret_cast<BYTE*>(path), &size);
    RegCloseKey(key);
    if (rc == ERROR_SUCCESS && type == REG_SZ && path[0] && trueLoad)
        standin::WriteDword(kName, L"LoadAnswer", trueLoad(path));
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) g_instance = instance;
    return TRUE;
}

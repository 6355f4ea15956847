// Process notifications: the module instance, the trace channel, the 16-bit companion's path and,
// on the Windows 9x family only, its two flat thunks and the one greeting. Nothing here shows a
// box: DllMain runs under the system's loader lock.
#include <windows.h>
#include <io.h>
#include <wchar.h>
#include "core/CoreState.h"
#include "core/InterimEntries.h"
#include "core/ResourceLibrary.h"
#include "TQDebug.h"

using namespace qiv;

namespace {

// ThunkConnect32 of kernel32, bound at run time and only on the Windows 9x platform.
typedef BOOL(WINAPI* ThunkConnect32Proc)(void* thunkData, LPSTR thunkData16Name, LPSTR module16, LPSTR module32,
                                         HINSTANCE instance32, DWORD reason);

struct Thunk9x {
    ThunkConnect32Proc connect;
    void* to16;      // this library's 32-to-16 thunk data
    void* from16;    // this library's 16-to-32 thunk data
    char companionPath[MAX_PATH];
    char ownPath[MAX_PATH];
};
Thunk9x g_thunk;

// Binds what the thunks need; false leaves the companion absent.
bool BindThunk9x()
{
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    g_thunk.connect = kernel ? reinterpret_cast<ThunkConnect32Proc>(GetProcAddress(kernel, "ThunkConnect32")) : nullptr;
    g_thunk.to16 = FlatThunkData(true);
    g_thunk.from16 = FlatThunkData(false);
    CoreState& c = Core();
    if (!WideCharToMultiByte(CP_ACP, 0, c.companionPath, -1, g_thunk.companionPath, MAX_PATH, nullptr, nullptr) ||
        !WideCharToMultiByte(CP_ACP, 0, c.ownPath, -1, g_thunk.ownPath, MAX_PATH, nullptr, nullptr))
        return false;
    return g_thunk.connect && g_thunk.to16 && g_thunk.from16;
}

BOOL ConnectThunks(HINSTANCE instance, DWORD reason)
{
    char to16Name[] = "thk32_ThunkData16";
    char from16Name[] = "thk16_ThunkData16";
    if (!g_thunk.connect(g_thunk.to16, to16Name, g_thunk.companionPath, g_thunk.ownPath, instance, reason))
        return FALSE;
    if (!g_thunk.connect(g_thunk.from16, from16Name, g_thunk.companionPath, g_thunk.ownPath, instance, reason))
        return FALSE;
    return TRUE;
}

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    CoreState& c = Core();

    if (reason == DLL_PROCESS_ATTACH) {
        TraceRegisterModule(instance);
        ClearImagingToolkitBinding();
        if (!c.instance)
            c.instance = instance;
        AttachResourceLibrary();
    } else if (reason == DLL_PROCESS_DETACH) {
        TraceModuleLeaving();
        DetachResourceLibrary();
    }

    if (!c.ownPath[0]) {
        DWORD n = GetModuleFileNameW(c.instance ? c.instance : instance, c.ownPath, MAX_PATH);
        if (n == 0 || n >= MAX_PATH) {
            c.ownPath[0] = 0;
        } else {
            wcscpy(c.companionPath, c.ownPath);
            wchar_t* slash = wcsrchr(c.companionPath, L'\\');
            wchar_t* file = slash ? slash + 1 : c.companionPath;
            size_t room = MAX_PATH - (file - c.companionPath);
            if (room > 11)
                wcscpy(file, L"QIVLINK.DLL");
            else
                c.companionPath[0] = 0;
        }
    }

    if (!c.versionChecked && c.companionPath[0]) {
        OSVERSIONINFOW version = {};
        version.dwOSVersionInfoSize = sizeof version;
        if (!GetVersionExW(&version))
            return FALSE;
        if (version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS && _waccess(c.companionPath, 0) == 0 &&
            BindThunk9x())
            c.companionState = CompanionConnected;
        c.versionChecked = true;
    }

    if (c.companionState != CompanionAbsent) {
        if (!ConnectThunks(c.instance, reason))
            return FALSE;
        if (!c.companionGreeted) {
            c.companionGreeted = true;
            const uint32_t zeros[10] = {};
            if (CallCompanion(0, zeros) != 1) {
                c.companionState = CompanionGreetFailed;
                c.companionNoticePending = true;   // message 4079, shown by the first InitLibrary
            }
        }
    }
    return TRUE;
}

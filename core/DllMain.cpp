// Process notifications: the module instance, the trace channel, the 16-bit companion's path and,
// on the Windows 9x family only, its two flat thunks and the one greeting. Nothing here shows a
// box: DllMain runs under the system's loader lock, so what would be shown waits for the first
// InitLibrary. Every question to the system goes through the attach platform.
#include <windows.h>
#include <wchar.h>
#include "core/AttachPlatform.h"
#include "core/CoreState.h"
#include "core/InterimEntries.h"
#include "items/ImagingKit.h"
#include "core/ThunkData.h"
#include "core/ResourceLibrary.h"
#include "TQDebug.h"
#include "WinException.h"

using namespace qiv;

namespace {

// The two paths in the form ThunkConnect32 takes.
struct ThunkPaths {
    char companion[MAX_PATH];
    char own[MAX_PATH];
};
ThunkPaths g_thunkPaths;

bool MakeThunkPaths()
{
    CoreState& c = Core();
    return WideCharToMultiByte(CP_ACP, 0, c.companionPath, -1, g_thunkPaths.companion, MAX_PATH, nullptr, nullptr) &&
           WideCharToMultiByte(CP_ACP, 0, c.ownPath, -1, g_thunkPaths.own, MAX_PATH, nullptr, nullptr);
}

// The 32-to-16 thunk first, then the 16-to-32 thunk; FALSE as soon as one fails.
BOOL ConnectThunks(AttachPlatform& platform, HINSTANCE instance, DWORD reason)
{
    char to16Name[] = "thk32_ThunkData16";
    char from16Name[] = "thk16_ThunkData16";
    if (!platform.ConnectThunk(FlatThunkData(true), to16Name, g_thunkPaths.companion, g_thunkPaths.own, instance,
                               reason))
        return FALSE;
    if (!platform.ConnectThunk(FlatThunkData(false), from16Name, g_thunkPaths.companion, g_thunkPaths.own, instance,
                               reason))
        return FALSE;
    return TRUE;
}

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    CoreState& c = Core();
    AttachPlatform& platform = AttachPlatformInUse();

    if (reason == DLL_PROCESS_ATTACH) {
        // A registry box of the trace channel's registration is kept for the first InitLibrary.
        HoldRegistryBoxes(true);
        TraceRegisterModule(instance);
        HoldRegistryBoxes(false);
        ClearImagingKitBinding();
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
        if (!platform.GetVersion(&version))
            return FALSE;
        if (version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS && platform.FileExists(c.companionPath) &&
            MakeThunkPaths() && platform.BindThunks())
            c.companionState = CompanionConnected;
        c.versionChecked = true;
    }

    if (c.companionState != CompanionAbsent) {
        if (!ConnectThunks(platform, c.instance, reason))
            return FALSE;
        if (!c.companionGreeted) {
            c.companionGreeted = true;
            const uint32_t zeros[10] = {};
            if (platform.CallCompanion(0, zeros) != 1) {
                c.companionState = CompanionGreetFailed;
                c.companionNoticePending = true;   // message 4079, shown by the first InitLibrary
            }
        }
    }
    return TRUE;
}

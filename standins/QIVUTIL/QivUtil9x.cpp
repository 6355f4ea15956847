// The services of the maker's utility library QIVUTIL that only the compatibility build calls:
// the platform answers and the memory check. Tests steer them through the QivUtilTest_ exports.
// (The library exports every function of its own objects: see CMakeLists.txt.)
#include <windows.h>

namespace {
int g_win95Family = -1;      // -1: the platform's own answer
int g_winXP = -1;            // -1: the platform's own answer
DWORD g_memoryLimit = 0;     // 0: no limit; else sizes above it cannot be had
} // namespace

extern "C" BOOL WINAPI Utils_IsWin95Family()
{
    if (g_win95Family >= 0)
        return g_win95Family;
    OSVERSIONINFOW v = {};
    v.dwOSVersionInfoSize = sizeof v;
    return GetVersionExW(&v) && v.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS;
}

extern "C" BOOL WINAPI Utils_IsWinXP()
{
    if (g_winXP >= 0)
        return g_winXP;
    OSVERSIONINFOW v = {};
    v.dwOSVersionInfoSize = sizeof v;
    return GetVersionExW(&v) && v.dwPlatformId == VER_PLATFORM_WIN32_NT &&
           (v.dwMajorVersion > 5 || (v.dwMajorVersion == 5 && v.dwMinorVersion >= 1));
}

// 0 when `size` bytes cannot be had.
extern "C" BOOL WINAPI VEZODOD_CheckEnoughMemory(DWORD size)
{
    if (g_memoryLimit)
        return size <= g_memoryLimit;
    MEMORYSTATUS s = {};
    s.dwLength = sizeof s;
    GlobalMemoryStatus(&s);
    return size <= s.dwAvailVirtual;
}

// Test controls: the answers of Utils_IsWin95Family and Utils_IsWinXP (-1: the platform's) and
// the largest size VEZODOD_CheckEnoughMemory grants (0: what the process has).
extern "C" void WINAPI QivUtilTest_SetWin95Family(int answer) { g_win95Family = answer; }
extern "C" void WINAPI QivUtilTest_SetWinXP(int answer) { g_winXP = answer; }
extern "C" void WINAPI QivUtilTest_SetMemoryLimit(DWORD bytes) { g_memoryLimit = bytes; }

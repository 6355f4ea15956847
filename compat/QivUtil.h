// The services of the maker's utility library QIVUTIL that only the compatibility build calls
// (the registry classes, the factories and the temporary folders it also takes from there are
// declared by the utility library's own headers).
#pragma once
#include <windows.h>

// Imported by name through QIVUTIL's import library (a test program may define them itself).
extern "C" {
// Non-zero on the Windows 9x family (Windows 95, 98, Me), 0 on the NT family.
BOOL WINAPI Utils_IsWin95Family(void);
BOOL WINAPI Utils_IsWinXP(void);
// 0 when `size` bytes cannot be had.
BOOL WINAPI VEZODOD_CheckEnoughMemory(DWORD size);
}

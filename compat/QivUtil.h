// The services of the maker's utility library QIVUTIL that only the compatibility build calls
// (the registry classes, the factories and the temporary folders it also takes from there are
// declared by the utility library's own headers).
#pragma once
#include <windows.h>

extern "C" __declspec(dllimport) BOOL WINAPI Utils_IsWin95Family();
extern "C" __declspec(dllimport) BOOL WINAPI Utils_IsWinXP();
// 0 when `size` bytes cannot be had.
extern "C" __declspec(dllimport) BOOL WINAPI VEZODOD_CheckEnoughMemory(DWORD size);

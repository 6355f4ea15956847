// System libraries that are not among the system's known DLLs ("version.dll", "winspool.drv",
// "shfolder.dll") are never imported and never loaded by their bare name: the loader would look
// for them in the host program's folder first, and a copy planted there would run inside the
// host. They are bound here, at run time, by full path from the system folder, and nowhere else.
#pragma once
#include <windows.h>
#include <winspool.h>
#include <string>

// The library of that file name in the system folder, loaded; NULL when it cannot be.
HMODULE LoadSystemLibrary(const wchar_t* fileName);

// The "\StringFileInfo\040904E4\InternalName" of a file's version block (U.S. English,
// multilingual code page); empty when the file has none. "version.dll" is loaded for the call
// and released again.
std::wstring VersionInternalName(const wchar_t* path);

// The spooler's functions, bound from "winspool.drv" once for the process; an entry is NULL when
// the library or that function is missing. The default-printer query and setting are the
// spooler's ordinals 203 and 204.
struct SpoolerFunctions {
    BOOL(WINAPI* openPrinter)(LPWSTR name, LPHANDLE printer, LPPRINTER_DEFAULTSW defaults);
    BOOL(WINAPI* closePrinter)(HANDLE printer);
    BOOL(WINAPI* getPrinter)(HANDLE printer, DWORD level, LPBYTE data, DWORD size, LPDWORD needed);
    BOOL(WINAPI* setPrinter)(HANDLE printer, DWORD level, LPBYTE data, DWORD command);
    BOOL(WINAPI* enumPrinters)(DWORD flags, LPWSTR name, DWORD level, LPBYTE data, DWORD size, LPDWORD needed,
                               LPDWORD returned);
    BOOL(WINAPI* getDefaultPrinter)(LPWSTR buffer, LPDWORD size);
    BOOL(WINAPI* setDefaultPrinter)(LPCWSTR name);
};
const SpoolerFunctions& Spooler();

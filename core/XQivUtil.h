// The maker's utility library XQIVUTIL, linked by name (import library of the XQIVUTIL target).
// The ten services the library calls. The entries marked __cdecl leave the removal of their
// arguments to the caller; the others use the standard Windows convention. All text is UTF-16.
// Tests steer the stand-in of this library (failing allocations, the INI file, the utilities
// folder) and read the notices it posted through registry values listed in
// standins/XQIVUTIL/XQivUtil.cpp.
#pragma once
#include <windows.h>
#include "BuildSwitch.h"

#ifdef XQIVUTIL_BUILD
#define XQIVUTIL_API extern "C"   // exported through XQIVUTIL.def under the undecorated names
#else
#define XQIVUTIL_API extern "C" __declspec(dllimport)
#endif

// Allocation flag words of VEZODOD_MemAlloc.
enum : DWORD {
    XQIV_MEM_KERNEL_OBJECT = 0,   // document and image objects of the image kernel
    XQIV_MEM_BAND_BUFFER = 3,     // band buffer of the bilevel conversion
};

// The compatibility build takes these services from QIVUTIL, where RUXSTS_Message uses the
// standard Windows convention and the low-memory notice has its own status code.
#ifdef QIV_COMPAT
#define XQIV_RUXSTS_CALL WINAPI
#else
#define XQIV_RUXSTS_CALL __cdecl
#endif

// Status code and text of the host's low-memory notice posted through RUXSTS_Message.
enum : int { XQIV_STATUS_LOW_MEMORY = qiv::kCompatBuild ? 33566 : 7014 };
#define XQIV_LOW_MEMORY_TEXT L"none"

// A block of `size` bytes, or NULL.
XQIVUTIL_API void* __cdecl VEZODOD_MemAlloc(DWORD size, DWORD flags);
// Releases a block of VEZODOD_MemAlloc (never called with NULL).
XQIVUTIL_API void __cdecl VEZODOD_MemFree(void* block);
// Shows a modal box with the given MessageBoxW style; the answer is the button pressed.
XQIVUTIL_API int WINAPI VEZODOD_MessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT style);
// Modal dialog from a template of `module`; its end code (1: confirmed).
XQIVUTIL_API INT_PTR WINAPI VEZODOD_DialogBoxParam(HINSTANCE module, UINT templateId, HWND owner,
                                                   DLGPROC proc, LPARAM param);
// Modeless dialog from a template of `module`, or NULL.
XQIVUTIL_API HWND WINAPI VEZODOD_CreateDialog(HINSTANCE module, UINT templateId, HWND parent, DLGPROC proc);
// 0 when the library was loaded, with its handle stored in *module; anything else: not loaded.
XQIVUTIL_API DWORD WINAPI VEZODOD_LoadLibrary(LPCWSTR fileName, HMODULE* module);
// Deletes a file; 0 when deleted.
XQIVUTIL_API DWORD WINAPI VEZODOD_FileDelete(LPCWSTR path);
// 0 when the full path of the host's INI file stands in `buffer` (`chars` characters, 260).
XQIVUTIL_API DWORD WINAPI VEZODOD_GetIniFileName(LPWSTR buffer, DWORD chars);
// A status word whose two low bits are 0 on success; the folder of the maker's libraries and link
// modules then stands in `buffer` (`bytes` bytes, 520), ending with a backslash.
XQIVUTIL_API DWORD WINAPI VEZODOD_GetUtilitiesDirectory(DWORD bytes, LPWSTR buffer);
// Posts a status notice of the host (code 7014 with "none", 1, 0, 0, 0: low memory).
XQIVUTIL_API DWORD XQIV_RUXSTS_CALL RUXSTS_Message(DWORD code, LPCWSTR text, DWORD a, DWORD b, DWORD c, DWORD d);

// True when a status word of the maker's libraries reports a failure (either of its two low bits).
inline bool XQivStatusFailed(DWORD status) { return (status & 3) != 0; }

// Run-time binding of the preference host "ZAZEVOV.DLL" and the note manager "RERIRER.DLL", and
// the small system utilities shared by the whole library (own-folder loading, the fatal bugcheck,
// the wait cursor, the scaled byte table, path forms in static buffers, file test, string copy).
//
// For the core: InitLibrary calls BindOutsideLibraries() where it binds the two libraries
// (preference host first; false fails the start-up, the message 4021 or 4029 is already shown);
// ShutdownLibrary calls UnbindOutsideLibraries() (preference host first, then the note manager).
// Both may run any number of times; unbinding what is not bound does nothing.
#pragma once
#include <windows.h>
#include <stdint.h>

namespace qiv {

// Entry points of the preference host; standard Windows convention. Status words fail when either
// of their two low bits is set; the code is in the next fourteen bits.
typedef DWORD(WINAPI* PFN_VEVORAD_RegisterExt)(const wchar_t* itemName, const void* callbacks9, DWORD itemId);
typedef DWORD(WINAPI* PFN_VEVORAD_GetCallbackID)();
typedef DWORD(WINAPI* PFN_VEVORAD_Unregister)(const wchar_t* itemName);
typedef DWORD(WINAPI* PFN_VEVORAD_Display)(HWND owner, const wchar_t* itemName);
typedef DWORD(WINAPI* PFN_VEVORAD_DisplayControls)(HWND page, HMODULE module, DWORD templateId);
typedef DWORD(WINAPI* PFN_VEVORAD_DisplayDlgResourceControls)(HWND page, const void* dialogTemplate);
typedef DWORD(WINAPI* PFN_VEVORAD_IsUniqueName)(const wchar_t* name);
typedef DWORD(WINAPI* PFN_VEVORAD_AttachTask)();
typedef DWORD(WINAPI* PFN_VEVORAD_DetachTask)();
typedef DWORD(WINAPI* PFN_VEVORAD_SetActivePage)(const wchar_t* title);

struct PrefHostEntryPoints {
    HMODULE module;
    PFN_VEVORAD_RegisterExt RegisterExt;
    PFN_VEVORAD_GetCallbackID GetCallbackID;
    PFN_VEVORAD_Unregister Unregister;
    PFN_VEVORAD_Display Display;
    PFN_VEVORAD_DisplayControls DisplayControls;
    PFN_VEVORAD_DisplayDlgResourceControls DisplayDlgResourceControls;
    PFN_VEVORAD_IsUniqueName IsUniqueName;
    PFN_VEVORAD_AttachTask AttachTask;
    PFN_VEVORAD_DetachTask DetachTask;
    PFN_VEVORAD_SetActivePage SetActivePage;
};

// Entry points of the note manager; standard Windows convention; status words as above. The
// records (note header, note, draw record, presentation) belong to the imaging Parts.
typedef DWORD(WINAPI* PFN_VUZUZUR_DisplayPresentationData)(void* note, void* drawRecord, DWORD zero,
                                                           void* presentation);
typedef DWORD(WINAPI* PFN_VUZUZUR_DrawStateMarks)(void* note, void* drawRecord);
typedef DWORD(WINAPI* PFN_VUZUZUR_FreeNote)(void* note);
typedef DWORD(WINAPI* PFN_VUZUZUR_GetPresentationData)(void* note, void* header, void* document, void* drawRecord,
                                                       const wchar_t* formName, void** presentation);
typedef DWORD(WINAPI* PFN_VUZUZUR_Initialize)();
typedef DWORD(WINAPI* PFN_VUZUZUR_ReadNDHB)(void* document, void* image, DWORD noteIndex, void* header);
typedef DWORD(WINAPI* PFN_VUZUZUR_ReadNote)(void* document, void* image, void* header, void** note);
typedef DWORD(WINAPI* PFN_VUZUZUR_TypeCodeToString)(DWORD typeCode, DWORD chars, wchar_t* buffer);
typedef DWORD(WINAPI* PFN_VUZUZUR_Uninitialize)();
typedef DWORD(WINAPI* PFN_VUZUZUR_GetNoteFont)(void* note, DWORD zero, void* font, void* font2, COLORREF* textColour,
                                               DWORD* further);
typedef DWORD(WINAPI* PFN_VUZUZUR_GetNoteColor)(void* note, DWORD zero, COLORREF* background);

struct NoteManagerEntryPoints {
    HMODULE module;
    BOOL initialised;
    PFN_VUZUZUR_DisplayPresentationData DisplayPresentationData;
    PFN_VUZUZUR_DrawStateMarks DrawStateMarks;
    PFN_VUZUZUR_FreeNote FreeNote;
    PFN_VUZUZUR_GetPresentationData GetPresentationData;
    PFN_VUZUZUR_Initialize Initialize;
    PFN_VUZUZUR_ReadNDHB ReadNDHB;
    PFN_VUZUZUR_ReadNote ReadNote;
    PFN_VUZUZUR_TypeCodeToString TypeCodeToString;
    PFN_VUZUZUR_Uninitialize Uninitialize;
    PFN_VUZUZUR_GetNoteFont GetNoteFont;
    PFN_VUZUZUR_GetNoteColor GetNoteColor;
};

// The bound entry points: all valid between a successful binding and the unbinding, NULL otherwise.
extern PrefHostEntryPoints g_prefHost;
extern NoteManagerEntryPoints g_noteManager;

// Binds "ZAZEVOV.DLL" (message 4021) and then "RERIRER.DLL" (message 4029); true when both stand.
// A library or entry point that is missing shows its message once and answers false; the caller's
// shut-down unbinds whatever was bound.
bool BindOutsideLibraries();
// Unbinds the preference host, then the note manager.
void UnbindOutsideLibraries();

int BindPrefHost();          // 1 or 0
void UnbindPrefHost();
int BindNoteManager();       // 1 or 0
void UnbindNoteManager();

// Loads `fileName` from the folder of the maker's libraries ("QivUtilities" under
// "Tessarine\Directories", machine value below the maker's root; empty: the host program's
// folder; a relative folder lies below the host program's folder) by its full path; NULL after
// showing message `number`.
HMODULE LoadUtilityLibrary(const wchar_t* fileName, uint32_t number);
// Loads a library by its full path so that the libraries beside it are found first; the process's
// current directory is neither used nor changed. A bare name or a relative path is taken from the
// host program's folder. NULL when it cannot be loaded.
HMODULE LoadLibraryInOwnFolder(const wchar_t* path);

// Shows "Fatal Tessarine bugcheck: <name>" in a system-modal stop box and ends the process.
[[noreturn]] void FatalBugcheck(const wchar_t* name);

// Nested wait cursor: the first Begin shows IDC_WAIT, the matching last End restores the cursor.
void BeginWaitCursor();
void EndWaitCursor();

// table[i] = i * factor, rounded half away from zero, clamped to 0..255.
void BuildScaledByteTable(uint8_t table[256], double factor);

// Path forms in static buffers, overwritten by the next call; NULL for NULL. On failure (or a result
// that does not fit) the path comes back as it was given, cut to the buffer.
const wchar_t* GetFullPathStatic(const wchar_t* path);
const wchar_t* GetShortPathStatic(const wchar_t* path);
// 1 when the path names an existing file or folder, else 0.
int FileExists(const wchar_t* path);
// A new heap copy (AllocHeapZeroed, freed with FreeHeap), or NULL.
wchar_t* DupString(const wchar_t* text);

} // namespace qiv

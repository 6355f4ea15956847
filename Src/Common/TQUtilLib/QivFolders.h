// The product's per-user folders: "Corvanta\Tessarine\11" below the user's application-data
// folder and its "Temp" subfolder (the product's temporary folder), made on demand, plus a few
// folder and file operations built from the same pieces.
//
// Buffers documented as "path buffer" hold at least MAX_PATH (260) UTF-16 characters; nothing
// longer is ever written into them. On failure (answer 0) a buffer's content is undefined.
#pragma once
#include <windows.h>

extern "C" {

// The product's temporary folder, every level of it existing: 1, or 0.
BOOL WINAPI Utils_GetTempPath(wchar_t* buffer);
// The short (8.3) form of the temporary folder into a buffer of `size` characters: 1, or 0 when
// it cannot be had or does not fit.
BOOL WINAPI Utils_GetShortTempPath(wchar_t* buffer, DWORD size);
// The same with the long form.
BOOL WINAPI Utils_GetLongTempPath(wchar_t* buffer, DWORD size);
// The product's application-data folder with a "Tasks" folder appended and made.
BOOL WINAPI Utils_GetTasksPath(wchar_t* buffer);
// The all-users application-data folder with "Corvanta\Tessarine\11" appended and made.
BOOL WINAPI Utils_GetCommonAppDataPath(wchar_t* buffer);
// Makes a new temporary file in the temporary folder. The folder goes into `folder`, the file's
// path into `outPath` (both path buffers). With `unique` 0 the system picks the name; with a
// number the name is formed from it and the file is created only when no file of that name
// exists. When that fails, the names "<prefix><nnnn>.tmp" (nnnn in hex, 0001 to ffff) are tried in
// turn. 1 when a new file was made, else 0.
BOOL WINAPI Utils_MakeTempFile(const wchar_t* prefix, UINT unique, wchar_t* folder, wchar_t* outPath);
// Copies the file (overwriting the target), then deletes the source; the source is deleted only
// when the copy succeeded. Answers the delete's result (0 when the copy failed).
BOOL WINAPI Utils_MoveFile(const wchar_t* existingPath, const wchar_t* newPath);
// Deletes every file and subfolder of the folder; the folder itself stays. Junctions and other
// reparse points inside are removed as links and never entered. 1, or 0 when there is no folder.
BOOL WINAPI Utils_EmptyFolder(const wchar_t* folder);
// A buffer that already holds text is kept (1). Otherwise the all-users folder with "PtdSpool"
// appended and made, and a trailing backslash.
BOOL WINAPI Utils_GetSpoolPath(wchar_t* buffer);
// The temporary folder followed by "\dudevari.lst".
BOOL WINAPI Utils_GetPrintListPath(wchar_t* buffer);
// Where a protected-mode browser keeps the temporary folder: the Internet cache folder,
// "Virtualized", the temporary folder's drive letter and its path without the root, in long form
// into a buffer of `size` characters. 1 when it fit, else 0.
BOOL WINAPI Utils_GetVirtualizedTempPath(wchar_t* buffer, DWORD size);

} // extern "C"

// SHGetFolderPathW of "shfolder.dll" from the system folder, bound on first use. Answers the
// shell's status (S_OK with the folder in the path buffer), or E_FAIL when the library or its
// entry cannot be had (the shell is then not asked).
HRESULT GetShellFolderPath(HWND owner, int folderId, HANDLE token, DWORD flags, wchar_t* buffer);
// The product's application-data folder ("Corvanta\Tessarine\11" below CSIDL_APPDATA), every
// level existing: 1, or 0.
BOOL GetProductAppDataFolder(wchar_t* buffer);
// Appends `name` to the path (PathAppendW) and creates that folder: 1 when it exists afterwards.
BOOL AppendAndCreateFolder(wchar_t* path, const wchar_t* name);

// Helpers over the Windows shell: shortcut files, the program registered for HTML pages, and the
// shell namespace walked from a path. COM must be initialised on the calling thread. Results are
// COM status codes unless said otherwise; item identifier lists come from the shell's allocator
// or from the allocator the caller passes.
#pragma once
#include <windows.h>
#include <shlobj.h>
#include <string>

// Writes a shortcut to the target; its description is the target's file name without extension.
HRESULT CreateShellLink(const wchar_t* target, const wchar_t* shortcut);
// The target path of a shortcut (resolved without any window), or empty. A folder target is
// answered only when foldersToo is set.
std::wstring ResolveShellLink(const wchar_t* shortcut, BOOL foldersToo);
// Starts the program registered for HTML pages with the parameters, passed as one quoted
// argument. 1 when a program was started, else 0. No temporary file stays behind.
int OpenWithHtmlProgram(const wchar_t* parameters);

// The item identifier list of a path (shell allocator); NULL on failure.
HRESULT ParseShellPath(const wchar_t* path, LPITEMIDLIST* out);
// The text of a display name of the item; kinds: wide string, 8-bit text at an offset into the
// item, 8-bit text in the return. The text is emptied first.
HRESULT GetStrRetText(IShellFolder* folder, LPCITEMIDLIST item, DWORD flags, std::wstring& out);
// The item that follows, or NULL at the end of the list.
LPITEMIDLIST NextItemId(LPCITEMIDLIST item);
// A new list of the first item and a 2-byte zero end, from the allocator (the shell's when
// NULL); NULL for an empty list or when no memory can be had.
LPITEMIDLIST CopyFirstItemId(LPCITEMIDLIST list, IMalloc* alloc);
// The folder that holds the path's last item and a one-item copy of that item, both owned by
// the caller (the copy from the allocator given, or the shell's).
HRESULT GetParentFolderAndItem(const wchar_t* path, IShellFolder** folder, LPITEMIDLIST* item, IMalloc* alloc);
// Invokes a verb of the item's context menu (verb and parameters as 8-bit text).
HRESULT InvokeShellVerb(HWND window, const wchar_t* path, const wchar_t* verb, const wchar_t* parameters);
HRESULT ShowShellProperties(HWND window, const wchar_t* path, const wchar_t* parameters);
// The file-system path of a special folder (CSIDL); E_FAIL when it has none.
HRESULT GetSpecialFolderPath(HWND window, int csidl, std::wstring& out);
// The normal display name of the path's item, asked of its parent folder (of the desktop for the
// whole path in the compatibility build on Windows 98 and Me).
HRESULT GetShellDisplayName(const wchar_t* path, std::wstring& out);
// 1 when the shell reports the item as a folder; an existing file whose path ends in ".zip" is
// never a folder item (in the current build; the compatibility build takes the shell's word). 0
// otherwise.
int IsShellFolderItem(const wchar_t* path);
// The folder child whose parsing name equals the given one exactly (shell allocator).
HRESULT FindChildItem(IShellFolder* folder, const wchar_t* parsingName, LPITEMIDLIST* out);
// That child bound as a shell folder.
HRESULT BindToChildFolder(IShellFolder* folder, const wchar_t* parsingName, IShellFolder** out);


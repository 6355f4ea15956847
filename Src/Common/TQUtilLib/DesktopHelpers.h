// User-interface helpers: message boxes that give the focus back (texts from this module's string
// resources), system error texts, bitmap file sizes and the desktop wallpaper, a pending Escape
// key, bringing a window to the foreground, and menu clean-ups.
#pragma once
#include <windows.h>
#include <string>
#include "Menu.h"

// The box's answer; with restore set, the window that had the focus before gets it back. A
// resource text that cannot be loaded shows no box and answers 0.
int MessageBoxKeepFocus(HWND owner, const wchar_t* text, const wchar_t* caption, UINT style, BOOL restore);
int MessageBoxFromIds(HWND owner, UINT textId, UINT captionId, UINT style, BOOL restore);
int MessageBoxTextId(HWND owner, UINT textId, const wchar_t* caption, UINT style, BOOL restore);
int MessageBoxCaptionId(HWND owner, const wchar_t* text, UINT captionId, UINT style, BOOL restore);

// The system's message for the code in the user's default language (empty when it has none).
std::wstring GetSystemErrorText(DWORD code);
// A task-modal warning box: the lead text with the system message in parentheses after it, or
// the message alone for an empty lead. Further arguments fill the message's inserts.
int ShowSystemError(const wchar_t* lead, DWORD code, ...);

// Width, height and resolution (dots per inch, 96 when the file names none) of a bitmap file;
// 1 when its header was read, else 0.
int ReadBitmapFileInfo(const wchar_t* path, int* width, int* height, int* resolution);
// Writes the tile setting (chosen from the bitmap's size with the automatic flag) to the
// profile and, with the wallpaper path, to the user's desktop settings.
void SetWallpaperStyle(const wchar_t* path, int tile, BOOL automatic);
// Sets the desktop wallpaper (and its style with the automatic flag).
BOOL SetDesktopWallpaper(const wchar_t* path, BOOL automatic);

// True when an Escape key press waits first among the thread's key-down messages; with remove
// set it is taken from the queue, with its key-up when that follows.
bool IsEscapePending(BOOL remove);
// Brings the window to the foreground, past the foreground lock of Windows 98 and Me.
BOOL ForceForegroundWindow(HWND window);

// Removes the commands first..last (and, with alsoAfter, the item after command last).
void RemoveMenuRange(CMenu* menu, UINT first, UINT last, BOOL alsoAfter);
#ifndef QIV_COMPAT
// Removes needless separators, in submenus too: a leading one and all but the lowest of a run.
// (Not in the compatibility build.)
void TidyMenuSeparators(CMenu* menu);
#endif

// The stand-in host's link bar: every link button the library announces is placed in a row along
// the top of the main window and shown; on request the bar is shown for a while and the main
// window's client area is saved as a bitmap file.
#pragma once
#include <windows.h>

void LinkBarAdd(HWND button);
void LinkBarRemove(HWND button);
// Lays the buttons out (48 x 48, 4 pixels apart), shows the main window, pumps its messages for
// `milliseconds` and, when `snapshot` is given, writes the client area to that .bmp file. True when
// the snapshot (if asked for) was written.
bool LinkBarShow(HWND main, DWORD milliseconds, const wchar_t* snapshot);

// The one shared modeless progress dialog (dialog 4175 of the resource library with the scale
// "QIVLINK$PROGRESS_SCALE"), the pump that long operations call between bands, the combo-box
// services of link dialogs, the focus taker "QIVLINK$FOCUS_TAKER" and the notice that hands a
// new link item's name to a window of the host.
#pragma once
#include "core/ResourceIds.h"
#include <windows.h>
#include <stdint.h>

namespace qiv {

// Types of the progress services.
enum ProgressType : uint32_t {
    PT_Close = 16,
    PT_Show = 24,
    PT_ClearCancel = 771,
};

// Resources of the progress dialog.
enum ProgressResource : int {
    PR_Dialog = BuildResourceId(4175),
    PR_FirstLine = BuildResourceId(4174),
    PR_SecondLine = BuildResourceId(4176),
    PR_Placeholder = BuildResourceId(4172),
    PR_Scale = BuildResourceId(4177),
    PR_DefaultTitle = 4048,
};

// Private messages of the dialog: the scale asks for its value (lParam: where to store it) and,
// at 100, for a text.
constexpr UINT kProgressGetValue = 1324;
constexpr UINT kProgressGetText = 1325;

extern "C" {
uint32_t __cdecl FillComboBox(HWND dialog, int id, const wchar_t* const* list, const wchar_t* selection);   // 47
uint32_t __cdecl GetComboSelection(HWND dialog, int id, wchar_t* buffer, uint32_t size);                  // 48
uint32_t __cdecl ShowProgress(uint32_t type, const wchar_t* title, const wchar_t* line1, const wchar_t* line2,
                              int percent);                                                              // 49
uint32_t __cdecl ShowProgressEx(uint32_t type, const wchar_t* title, const wchar_t* line1, const wchar_t* line2,
                                int percent, HWND parent, uint32_t unused);                              // 63
uint32_t __cdecl ShowStepProgress(uint32_t type, uint32_t unused1, int step, int count, int percent,
                                  const wchar_t* format1, const wchar_t* format2, HWND parent,
                                  uint32_t unused2);                                                     // 64
// Host entry 25: makes the focus taker when needed and shows it with the command; SW_HIDE (0)
// destroys it.
void __cdecl ShowFocusTaker(int command);
}

// 1 while the progress dialog exists.
uint32_t IsProgressShown();
// The dialog window, or NULL.
HWND ProgressWindow();
// The scale value of the dialog (0 to 100).
int ProgressScaleValue();
// Between bands of a long operation: the host's Yield decides, and a shown dialog is refreshed
// (messages pumped, a cancel noticed) at most every 500 ms. 0: stop.
uint32_t PumpProgress(uint32_t value);
uint32_t PumpProgressDefault();
// The host's low-memory notice of the imaging code (no message is recorded).
void PostLowMemoryStatus();

// The focus taker: a 10 x 10 pop-up off the screen, owned by the owner window.
void CreateFocusTaker();
void DestroyFocusTaker();
HWND FocusTakerWindow();
// At shut-down: closes a progress dialog a caller left open, destroys the focus taker and
// unregisters the window classes of both.
void ShutdownProgressWindows();

// The window that receives the names of new link items (host entry 32 sets it).
void SetItemNameCopyDataTarget(HWND target);
// Sends the target WM_COPYDATA {1, the UTF-16 name with its terminator}, wParam the focus taker.
void SendItemNameCopyData(const wchar_t* text);

// Brings the window to the foreground (on Windows 98 and Me around the foreground lock).
void ForceForeground(HWND window);
// Moves the window (not sized, not activated) to the centre of the reference window, or of the
// full-screen area when the reference is unusable.
void CenterWindowOn(HWND reference, HWND window);

// A debugging aid: puts a copy of a packed DIB's global block on the clipboard and shows `text`.
void CopyDIBToClipboard(HGLOBAL dib, const wchar_t* text);

} // namespace qiv

// The link button window ("ORLENDO$LINK") of every item of a link module, the call guard around
// every call into a link for an item, and the host entries that query, draw, measure and drop onto
// an item through its button.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "core/LinkItem.h"

namespace qiv {

// The caller's record of one guarded call.
struct LinkItemCallSave {
    uint32_t previousLinkId;
    uint32_t savedCallFlag;
    uint32_t ownerWasEnabled;
    uint32_t savedItemId;
};

void EnterItemCall(LinkItemCallSave* save, LinkItem* item);
// The same, leaving the owner window's state alone (calls that only ask).
void EnterItemCallKeepOwner(LinkItemCallSave* save, LinkItem* item);
void LeaveItemCall(LinkItem* item, LinkItemCallSave* save);

// The link context through the service table (entries 0 and 1).
uint32_t EnterContextOf(uint32_t linkId);
void LeaveContextOf(uint32_t linkId, uint32_t previousId);

extern const wchar_t kLinkButtonClass[];
// A new hidden button of the owner window, or NULL (message 4056 when the class cannot be made).
HWND CreateLinkButton(const wchar_t* title);
// Unregisters the button class (shut-down, after every button went).
void UnregisterLinkButtonClass();

LRESULT CALLBACK LinkButtonWndProc(HWND button, UINT message, WPARAM wParam, LPARAM lParam);
extern "C" void __cdecl FlashLinkButton(HWND button, uint32_t count);
void RedrawLinkButton(HWND button, uint32_t highlighted);
void DrawButtonFrame(HDC dc, int x, int y, int w, int h, COLORREF dark, COLORREF light);
void DrawBitmapFrame(HBITMAP bitmap, uint32_t highlighted);
// Size class of a button width: 16, 32 or 48.
int ButtonSizeClass(int width);

extern "C" {
uint32_t __cdecl QueryLinkItem(HWND button, uint32_t code, void* out);                       // host entry 2
uint32_t __cdecl DrawLinkItem(HWND button, uint32_t highlighted, HDC dc, int x, int y, int w, int h);  // 3
void __cdecl GetLinkItemBitmapSize(HWND button, SIZE* a, SIZE* b);                           // 4
uint32_t __cdecl DropOnLinkItem(HWND button, const void* refs, uint32_t count, uint32_t unused, uint32_t flags); // 5
}

} // namespace qiv

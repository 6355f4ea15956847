// Titles, icons and bitmaps of link items: asked of the item's link (or its cached description),
// with fixed fall-backs, and the images kept per button between the host's refreshes.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "core/LinkItem.h"

namespace qiv {

// Title 2 (verb) or 4 (noun) of the item into buffer (chars characters, always ended by 0).
void GetItemTitle(LinkItem* item, uint32_t code, wchar_t* buffer, uint32_t chars);
// Icon 2048 (16 x 16) or 4096 (32 x 32), asked only when the caps carry the same bit.
HICON GetItemIcon(LinkItem* item, uint32_t code);
HBITMAP GetItemNormalBitmap(LinkItem* item);
HBITMAP GetItemHighlightBitmap(LinkItem* item);

// A packed DIB that may be used: known header (40 or 12 bytes), width and height above 0, known
// depth, colour count at most 256 and 2^bits, block of `bytes` large enough for it.
bool IsUsablePackedDib(const void* dib, size_t bytes);
// A bitmap of the packed DIB in global memory, NULL when it is not usable; the DIB is freed when
// no lock is left on it.
HBITMAP DIBToDDB(HGLOBAL dib);
// The same bitmap inverted, or NULL (the bitmap is then deleted).
HBITMAP InvertBitmap(HBITMAP bitmap);
// A white 48 x 48 one-bit bitmap.
HBITMAP MakeWhiteBitmap48();

extern "C" {
uint32_t __cdecl QueryLinkFirstItem(uint32_t linkId, uint32_t code, void* buffer, uint32_t size);  // service 6
HICON __cdecl GetLinkItemIcon(HWND button, const wchar_t* name, uint32_t size);                     // host entry 20
HBITMAP __cdecl GetLinkItemBitmap(HWND button, const wchar_t* name, uint32_t highlighted);           // 21
void __cdecl CacheLinkItemImages();                                                                // 26
void __cdecl FreeLinkItemImages();                                                                 // 27
}

} // namespace qiv

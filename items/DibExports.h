// Bitmaps in and out of the library without an item service: a packed DIB or a device-dependent
// bitmap becomes a free-standing image object that the caller owns, and a packed DIB can be drawn
// on with GDI through a memory device context whose pixels are copied back afterwards.
#pragma once
#include <windows.h>
#include <stddef.h>
#include <stdint.h>
#include "core/QivLinkTypes.h"
#include "items/KernelApi.h"

namespace qiv {

// What QIVLINK_CREATE_DIB_DC hands out and QIVLINK_DELETE_DIB_DC takes back: 20 bytes, kept
// unchanged by the caller in between.
struct DibDcRecord {
    HBITMAP section;                 // 0: the DIB section the device context draws into
    HBITMAP previousBitmap;          // 4: the bitmap it replaced in the device context
    HPALETTE palette;                // 8: made from the DIB's colour table, or NULL
    HPALETTE previousPalette;        // 12: the palette it replaced, or NULL
    void* bits;                      // 16: the section's pixels
};

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(DibDcRecord) == 20, "DibDcRecord is 20 bytes");
static_assert(offsetof(DibDcRecord, palette) == 8 && offsetof(DibDcRecord, bits) == 16, "DibDcRecord layout");
#endif

// A memory device context drawing into a DIB section that holds a copy of the rows of *dib, with a
// palette of the DIB's colour table selected where the device uses palettes; the record goes to
// *out. NULL (and *out NULL) on failure: 4001 for a DIB that is not a plain packed DIB, the
// low-memory status for GDI and allocation failures.
HDC CreateDIBSectionDC(BITMAPINFOHEADER* const* dib, DibDcRecord** out);
// Copies the section's rows back into *dib when one is given (it must still have the section's
// size), releases what CreateDIBSectionDC made and sets *dc and *record to NULL; 1. 1 at once when
// *record is NULL; 0 with 4001 for a record or device context that CreateDIBSectionDC did not hand
// out, or a DIB of another size (nothing is released then).
uint32_t DeleteDIBSectionDC(HDC* dc, DibDcRecord** record, BITMAPINFOHEADER* const* dib);

// Enters the context of the first live item of the host's own link: 1 and its id, or 0 after
// message 4024 when the host has no record or no item.
uint32_t EnterHostItemContext(LinkContextSave* save, uint32_t* itemId);
void LeaveHostItemContext(LinkContextSave* save, uint32_t itemId);

// The exports (standard Windows convention).
extern "C" {
HDC WINAPI QIVLINK_CREATE_DIB_DC(BITMAPINFOHEADER* const* dib, DibDcRecord** out);
uint32_t WINAPI QIVLINK_DELETE_DIB_DC(HDC* dc, DibDcRecord** record, BITMAPINFOHEADER* const* dib);
// resolution in dots per inch; 0 takes it from the DIB (a value above 9600 there is pixels per
// metre; 200 when it holds none).
uint32_t WINAPI DIB2RUX(const BITMAPINFOHEADER* dib, uint32_t resolution, ImageObject** out);
uint32_t WINAPI DDB2RUX(HBITMAP bitmap, uint32_t resolution, ImageObject** out);
}

} // namespace qiv

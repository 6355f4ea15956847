// Measurements and small operations on packed DIBs: a 40-byte BITMAPINFOHEADER, its colour table
// (4 bytes per entry: blue, green, red, 0) and its rows (each padded to 4 bytes) in one block.
// The library's DIBs are bottom-up (positive height).
#pragma once
#include <windows.h>
#include <cstddef>

static_assert(sizeof(BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER is 40 bytes");
static_assert(offsetof(BITMAPINFOHEADER, biWidth) == 4 && offsetof(BITMAPINFOHEADER, biHeight) == 8 &&
                  offsetof(BITMAPINFOHEADER, biBitCount) == 14 &&
                  offsetof(BITMAPINFOHEADER, biXPelsPerMeter) == 24 &&
                  offsetof(BITMAPINFOHEADER, biYPelsPerMeter) == 28 && offsetof(BITMAPINFOHEADER, biClrUsed) == 32,
              "BITMAPINFOHEADER layout");

// Colour-table entries: biClrUsed when not 0; else 2, 16 or 256 for 1, 4 or 8 bits; else 0.
int DibColorCount(const BITMAPINFOHEADER* header);
// Address of the first row: header + 40 + 4 x DibColorCount.
BYTE* DibBits(const BITMAPINFOHEADER* header);
// Bytes per row rounded up to 4, for 1, 4, 8, 16, 24 and 32 bits per pixel; 0 for other depths.
int DibRowStride(const BITMAPINFOHEADER* header);
// Bytes of the whole packed DIB: rows + colour table + 40 (0 for a header whose size does not
// fit in 31 bits).
DWORD DibTotalSize(const BITMAPINFOHEADER* header);

// Resolutions: dots per inch from pixels per metre, (v*254+3000)/10000, and back,
// (v*10000+253)/254 (0 for 0), both in 32-bit signed arithmetic.
LONG PpmToDpi(LONG pixelsPerMeter);
LONG DpiToPpm(LONG dotsPerInch);

// A new palette (owned by the caller) from the colour table, or NULL when there is none or it
// has more than 256 entries.
HPALETTE DibCreatePalette(const BITMAPINFOHEADER* header);
// Inverts every byte of the rows of a DIB with a two-entry colour table.
void DibInvertBits(BITMAPINFOHEADER* header);
// Copies `count` 4-byte palette entries (their first three bytes, same order, fourth byte 0)
// into the DIB's colour table from entry 0. At most 256 entries are written.
void CopyPaletteToDIBColors(const BYTE* entries, BITMAPINFOHEADER* dib, int count);

// A packed DIB of the bitmap in zero-filled fixed global memory (free with FreeGlobalBlock):
// 1, 4, 8 or 24 bits (16 and 32 bits are read as bit fields and turned into 24 bits), the
// resolution from `dotsPerInch` (200 when 0), rows read through a memory device context with the
// palette realised when one is given. NULL on any failure.
BITMAPINFOHEADER* BitmapToPackedDIB(HBITMAP bitmap, int dotsPerInch, HPALETTE palette);
// A new 24-bit BI_RGB packed DIB (fixed global memory) of a 16- or 32-bit BI_BITFIELDS DIB, or
// NULL for other DIBs or when memory cannot be had.
BITMAPINFOHEADER* BitFieldsToRgb24(const BITMAPINFOHEADER* dib);
// GlobalFree when not NULL.
void FreeGlobalBlock(void* block);

// What DibSectionDcOpen hands out and DibSectionDcClose takes back (20 bytes).
struct DibSectionDcRecord {
    HBITMAP section;          // the DIB section drawn into
    HBITMAP previousBitmap;   // the bitmap it replaced in the device context
    HPALETTE palette;         // the palette made from the colour table, or NULL
    HPALETTE previousPalette; // the palette it replaced, or NULL
    void* bits;               // the section's pixels
};
static_assert(sizeof(DibSectionDcRecord) == 20, "DibSectionDcRecord is 20 bytes");

// A memory device context over a DIB section holding a copy of the DIB's rows, with a palette of
// the colour table selected when it has one. The record goes to *record. NULL on failure (and
// *record NULL).
HDC DibSectionDcOpen(BITMAPINFOHEADER* const* dib, DibSectionDcRecord** record);
// Copies the section's rows back into *dib when dib is given, releases everything, and sets *dc
// and *record to NULL. Answers 1 (0 only when dc or record is NULL).
BOOL DibSectionDcClose(HDC* dc, DibSectionDcRecord** record, BITMAPINFOHEADER* const* dib);

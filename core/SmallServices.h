// Small shared services: the registry root selector of a key path, the printer data-type switch
// of link service 101, the general sort, and the bitmap and icon operations behind the images of
// the link buttons.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "core/QivLinkTypes.h"

namespace qiv {

// Root selector of the registry layer for a root key and a key path: 2 (current user) or 3
// (local machine) for paths that start with "SOFTWARE\CORVANTA" (any case), 0 or 1 otherwise;
// 0 for any other root.
int GetRegRootSelector(HKEY root, const wchar_t* path);

// Link service 101: type 1 SetPrinterDatatypeRaw, type 2 SetPrinterDatatypeEmf, type 3 the
// kernel object's level set to 0; other types answer 0.
extern "C" uint32_t __cdecl ServiceControl(uint32_t type, void* object, uint32_t, uint32_t, uint32_t, uint32_t,
                                           const wchar_t* printerName);
// 2 switched from "EMF" (any case) to "RAW", 1 left alone (not "EMF"), 0 failed.
uint32_t SetPrinterDatatypeRaw(const wchar_t* printerName);
// 1 when the data type is "EMF" now, 0 failed.
uint32_t SetPrinterDatatypeEmf(const wchar_t* printerName);

// Ascending sort in place by `compare` (standard Windows convention, two element addresses);
// equal elements keep no guaranteed order.
typedef int (WINAPI* SortCompareProc)(const void* a, const void* b);
void SortArray(void* array, uint32_t count, uint32_t width, SortCompareProc compare);

// Bitmap and icon helpers. Every function frees what it made when it fails.
HBITMAP MakeIconBitmapOnColor(HICON icon, COLORREF color);
// 1 and the size, or 0 when `bitmap` is no bitmap.
uint32_t GetBitmapSize(HBITMAP bitmap, int* width, int* height);
// A new 48 x 48 bitmap with the 32 x 32 source at (8, 8) on bits that start as all ones, first
// filled with `color` when `fill` is set; NULL on failure.
HBITMAP Bitmap32To48(HBITMAP bitmap, BOOL fill, COLORREF color);
// A new 48 x 48 icon of a 32 x 32 colour icon with a transparent frame, or NULL; `icon` is
// destroyed in every case.
HICON EnlargeIconTo48(HICON icon);
// The colour of pixel (x, y counted from the top) of a packed DIB; 0 outside it.
COLORREF GetDibPixelColor(const BITMAPINFOHEADER* dib, int x, int y);
// An icon of a colour bitmap in which every pixel of colour `from` (compared through the nearest
// device colours) has colour `to`; opaque; NULL on failure.
HICON MakeIconFromBitmapReplacing(HBITMAP bitmap, COLORREF from, COLORREF to);
// A new bitmap of `bitmap` stretched to width x height with its planes and bits per pixel
// (BLACKONWHITE for 1 bit per pixel, COLORONCOLOR otherwise), or NULL.
HBITMAP StretchBitmapTo(HBITMAP bitmap, int width, int height);
// A new icon of `icon` scaled to width x height from its stretched bitmaps, or NULL; `icon` stays.
HICON ScaleIconTo(HICON icon, int width, int height);

} // namespace qiv

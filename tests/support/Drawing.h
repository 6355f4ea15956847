// Small drawing helpers of the tests: bitmaps of the screen's format filled with one colour, and
// the colour of one of their pixels.
#pragma once
#include <windows.h>

namespace qivtest {

// A bitmap compatible with the screen, w x h, filled with `colour`.
HBITMAP SolidBitmap(int w, int h, COLORREF colour);
// Fills the rectangle at (x, y), w x h, of `bitmap` (not selected into a device context).
void FillBitmapRect(HBITMAP bitmap, int x, int y, int w, int h, COLORREF colour);
// The colour of the pixel at (x, y) of `bitmap` (not selected into a device context).
COLORREF PixelOf(HBITMAP bitmap, int x, int y);

} // namespace qivtest

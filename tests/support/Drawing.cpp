/*
 * Each fill or pixel read selects the bitmap into a temporary memory device context and takes it
 * out again; SolidBitmap creates its bitmap and leaves the colouring to FillBitmapRect.
 */
#include "Drawing.h"

namespace qivtest {

HBITMAP SolidBitmap(int w, int h, COLORREF colour)
{
    // A fresh memory context would give a monochrome bitmap, hence the screen's.
    HDC screen = GetDC(nullptr);
    HBITMAP b = CreateCompatibleBitmap(screen, w, h);
    ReleaseDC(nullptr, screen);
    FillBitmapRect(b, 0, 0, w, h, colour);
    return b;
}

void FillBitmapRect(HBITMAP bitmap, int x, int y, int w, int h, COLORREF colour)
{
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    HBRUSH brush = CreateSolidBrush(colour);
    RECT r = {x, y, x + w, y + h};
    FillRect(dc, &r, brush);
    DeleteObject(brush);
    SelectObject(dc, old);
    DeleteDC(dc);
}

COLORREF PixelOf(HBITMAP bitmap, int x, int y)
{
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    COLORREF c = GetPixel(dc, x, y);
    SelectObject(dc, old);
    DeleteDC(dc);
    return c;
}

} // namespace qivtest

/*
 * Keeps the button windows in a list and, on request, lays them out in a row, shows the main
 * window for a while and can copy its client area into a 24-bit bitmap file. Adding or removing a
 * button changes only the list; positions are set when LinkBarShow runs, from left to right in the
 * order of adding. The list holds bare handles and does not destroy the windows.
 */
#include "LinkBar.h"
#include <stdio.h>
#include <vector>

namespace {

std::vector<HWND> g_bar;
constexpr int kSide = 48, kGap = 4;

void Pump(DWORD milliseconds)
{
    const DWORD start = GetTickCount();
    for (;;) {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
        // The unsigned difference stays right when the tick count wraps to zero. With 0
        // milliseconds the queue is still emptied once.
        if (GetTickCount() - start >= milliseconds)
            break;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
}

bool SaveClientArea(HWND window, const wchar_t* path)
{
    RECT rc;
    GetClientRect(window, &rc);
    const int w = rc.right, h = rc.bottom;
    if (w <= 0 || h <= 0)
        return false;
    HDC dc = GetDC(window);
    HDC mem = CreateCompatibleDC(dc);
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    void* bits = nullptr;
    HBITMAP section = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool ok = false;
    if (section && mem) {
        HGDIOBJ old = SelectObject(mem, section);
        ok = BitBlt(mem, 0, 0, w, h, dc, 0, 0, SRCCOPY) != 0;
        // A bitmap cannot be deleted while selected into a DC, so the old one goes back first.
        SelectObject(mem, old);
    }
    if (ok) {
        // Bitmap rows are padded to a multiple of four bytes: w = 5 needs 15 bytes, and (15 + 3) &
        // ~3 gives 16.
        const DWORD stride = DWORD((w * 3 + 3) & ~3), image = stride * DWORD(h);
        BITMAPFILEHEADER fh = {};
        fh.bfType = 0x4D42;
        fh.bfOffBits = sizeof fh + sizeof bi.bmiHeader;
        fh.bfSize = fh.bfOffBits + image;
        HANDLE f = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        ok = f != INVALID_HANDLE_VALUE && WriteFile(f, &fh, sizeof fh, &written, nullptr) &&
             WriteFile(f, &bi.bmiHeader, sizeof bi.bmiHeader, &written, nullptr) &&
             WriteFile(f, bits, image, &written, nullptr);
        if (f != INVALID_HANDLE_VALUE)
            CloseHandle(f);
    }
    if (section) DeleteObject(section);
    if (mem) DeleteDC(mem);
    ReleaseDC(window, dc);
    return ok;
}

} // namespace

void LinkBarAdd(HWND button) { g_bar.push_back(button); }

void LinkBarRemove(HWND button)
{
    for (size_t i = 0; i < g_bar.size(); ++i)
        if (g_bar[i] == button) {
            // Only the first match goes, and erasing ends the loop; an unknown handle changes
            // nothing.
            g_bar.erase(g_bar.begin() + long(i));
            return;
        }
}

bool LinkBarShow(HWND main, DWORD milliseconds, const wchar_t* snapshot)
{
    int x = kGap;
    for (HWND b : g_bar) {
        SetWindowPos(b, HWND_TOP, x, kGap, kSide, kSide, SWP_SHOWWINDOW | SWP_NOACTIVATE);
        // Left edges run 4, 56, 108 and so on.
        x += kSide + kGap;
    }
    // The bar lies on the button face, as on the real host.
    SetClassLongPtrW(main, GCLP_HBRBACKGROUND, reinterpret_cast<LONG_PTR>(GetSysColorBrush(COLOR_BTNFACE)));
    ShowWindow(main, SW_SHOWNORMAL);
    InvalidateRect(main, nullptr, TRUE);
    UpdateWindow(main);
    Pump(milliseconds);
    for (HWND b : g_bar) {
        InvalidateRect(b, nullptr, TRUE);
        // Sends WM_PAINT directly, so the buttons are redrawn before the snapshot copies the
        // window.
        UpdateWindow(b);
    }
    Pump(100);
    return !snapshot || SaveClientArea(main, snapshot);
}

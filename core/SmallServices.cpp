/*
 * Answers small requests against the registry, the spooler, arrays in memory and GDI, keeping no
 * state between calls. The two printer setters share one template that opens the printer, reads
 * its record, lets a lambda choose and writes back; ServiceControl dispatches to them by number.
 * The icon functions are layered: EnlargeIconTo48 joins two Bitmap32To48 results, while
 * ScaleIconTo and MakeIconFromBitmapReplacing build on StretchBitmapTo. The drawing functions
 * create a result, select it into a memory DC, draw, and deselect it before handing it over or
 * deleting it. Returned bitmaps and icons belong to the caller.
 */
#include "core/SmallServices.h"
#include "core/Checks.h"
#include "core/InterimEntries.h"
#include "DibHeader.h"
#include "SystemLibraries.h"
#include <wchar.h>
#include <string.h>
#include <stdlib.h>
#include <initializer_list>

namespace qiv {

int GetRegRootSelector(HKEY root, const wchar_t* path)
{
    // 17 is the length of the prefix without its terminator, so keys below it match too. The
    // readability check has to come before the comparison, which dereferences the path.
    bool maker = path && IsReadableString(path) && _wcsnicmp(path, L"SOFTWARE\\CORVANTA", 17) == 0;
    if (root == HKEY_CURRENT_USER)
        return maker ? 2 : 0;
    if (root == HKEY_LOCAL_MACHINE)
        return maker ? 3 : 1;
    return 0;
}

// ---- Printer data type -----------------------------------------------------------------------
namespace {

// Opens the printer for administration, reads its PRINTER_INFO_2 into a moveable global block and
// lets `change` decide: it answers the result when nothing is to be written, or sets the new data
// type and answers -1, after which SetPrinterW decides between `onSet` and 0.
template <class Decide>
uint32_t WithPrinterInfo(const wchar_t* name, Decide decide, uint32_t onSet)
{
    if (!name || !IsReadableString(name) || !*name)
        return 0;
    const SpoolerFunctions& spool = Spooler();
    if (!spool.openPrinter || !spool.closePrinter || !spool.getPrinter || !spool.setPrinter)
        return 0;
    // Changing a printer's settings needs administer access, so an account without it already
    // fails at the open and gets 0.
    PRINTER_DEFAULTSW defaults = {nullptr, nullptr, PRINTER_ACCESS_ADMINISTER};
    HANDLE printer = nullptr;
    if (!spool.openPrinter(const_cast<wchar_t*>(name), &printer, &defaults) || !printer)
        return 0;
    uint32_t answer = 0;
    DWORD needed = 0;
    // Called with no buffer only to learn the size: the record's strings lie behind the structure,
    // so the size differs from printer to printer.
    spool.getPrinter(printer, 2, nullptr, 0, &needed);
    HGLOBAL block = needed ? GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, needed) : nullptr;
    BYTE* data = block ? static_cast<BYTE*>(GlobalLock(block)) : nullptr;
    // The pointers inside the record refer to this same block, so it must stay locked until
    // SetPrinterW has read it.
    if (data && spool.getPrinter(printer, 2, data, needed, &needed)) {
        auto* info = reinterpret_cast<PRINTER_INFO_2W*>(data);
        int decided = decide(info);
        if (decided >= 0) {
            answer = static_cast<uint32_t>(decided);
        } else {
            // The security descriptor is left as it is: writing it back would need WRITE_DAC.
            info->pSecurityDescriptor = nullptr;
            answer = spool.setPrinter(printer, 2, data, 0) ? onSet : 0;
        }
    }
    if (data)
        GlobalUnlock(block);
    if (block)
        GlobalFree(block);
    spool.closePrinter(printer);
    return answer;
}

// Writable arrays because pDatatype is a non-const pointer. The lambdas redirect that pointer
// instead of overwriting the text in the block, and static storage keeps the strings valid through
// the SetPrinterW call.
wchar_t g_raw[] = L"RAW";
wchar_t g_emf[] = L"EMF";

} // namespace

uint32_t SetPrinterDatatypeRaw(const wchar_t* printerName)
{
    return WithPrinterInfo(
        printerName,
        [](PRINTER_INFO_2W* info) {
            // A missing data type counts as "not EMF" and is left alone, with nothing written to
            // the spooler.
            if (!info->pDatatype || _wcsicmp(info->pDatatype, L"EMF") != 0)
                return 1;
            info->pDatatype = g_raw;
            return -1;
        },
        2);
}

uint32_t SetPrinterDatatypeEmf(const wchar_t* printerName)
{
    return WithPrinterInfo(
        printerName,
        [](PRINTER_INFO_2W* info) {
            // This comparison is case-sensitive, unlike the one in SetPrinterDatatypeRaw: a
            // printer set to "emf" is rewritten as "EMF". Both ways answer 1, so the caller cannot
            // tell whether a write took place.
            if (info->pDatatype && wcscmp(info->pDatatype, L"EMF") == 0)
                return 1;
            info->pDatatype = g_emf;
            return -1;
        },
        1);
}

extern "C" uint32_t __cdecl ServiceControl(uint32_t type, void* object, uint32_t, uint32_t, uint32_t, uint32_t,
                                           const wchar_t* printerName)
{
    // Types 1 and 2 use only the printer name and type 3 only the object; the four unnamed
    // arguments are ignored.
    switch (type) {
    case 1:
        return SetPrinterDatatypeRaw(printerName);
    case 2:
        return SetPrinterDatatypeEmf(printerName);
    case 3:
        return SetKernelObjectLevel(object, 0);
    default:
        return 0;
    }
}

// ---- Sort ------------------------------------------------------------------------------------
namespace {

// Sorts elements of unknown type by address: they are moved byte by byte, so any width works and
// no scratch buffer is allocated.
struct Sorter {
    uint32_t width;
    SortCompareProc compare;

    int Cmp(const BYTE* a, const BYTE* b) const { return compare(a, b); }
    void Swap(BYTE* a, BYTE* b) const
    {
        if (a == b)
            return;
        for (uint32_t i = 0; i < width; ++i) {
            BYTE t = a[i];
            a[i] = b[i];
            b[i] = t;
        }
    }
    BYTE* At(BYTE* base, uint32_t i) const { return base + static_cast<size_t>(i) * width; }

    // Moves an element only past elements that compare greater, so equal ones keep their order.
    void Insertion(BYTE* base, uint32_t n) const
    {
        // With 3, 1, 2 the second element moves first, giving 1, 3, 2, and then the third, giving
        // 1, 2, 3.
        for (uint32_t i = 1; i < n; ++i)
            for (uint32_t j = i; j > 0 && Cmp(At(base, j - 1), At(base, j)) > 0; --j)
                Swap(At(base, j - 1), At(base, j));
    }

    // Finishes the fewer than four elements that Quick leaves over; 0 or 1 elements need no work.
    void Small(BYTE* base, uint32_t n) const
    {
        if (n == 2) {
            if (Cmp(base, At(base, 1)) > 0)
                Swap(base, At(base, 1));
        } else if (n == 3) {
            Insertion(base, n);
        }
    }

    // Partitions around a pivot until fewer than four elements remain. Because only the smaller
    // side recurses, each level has less than half the elements of the one above, which keeps the
    // stack depth logarithmic even for bad splits.
    void Quick(BYTE* base, uint32_t n) const
    {
        while (n >= 4) {
            uint32_t mid = n / 2;
            uint32_t pivot = mid;
            if (n > 5) {
                // Median of the first, middle and last element.
                BYTE* a = At(base, 0);
                BYTE* b = At(base, mid);
                BYTE* c = At(base, n - 1);
                // For first 5, middle 9 and last 7: 5 < 9 holds, 9 < 7 does not, 5 < 7 does, so
                // the last element, the median 7, becomes the pivot.
                if (Cmp(a, b) < 0)
                    pivot = Cmp(b, c) < 0 ? mid : (Cmp(a, c) < 0 ? n - 1 : 0);
                else
                    pivot = Cmp(a, c) < 0 ? 0 : (Cmp(b, c) < 0 ? n - 1 : mid);
            }
            // The pivot is parked at index 0 and the scans swap only from index 1 upwards, so
            // `base` stays a valid operand for the comparisons.
            Swap(base, At(base, pivot));
            uint32_t i = 1, j = n - 1;
            for (;;) {
                // Both scans also stop on elements equal to the pivot. That costs swaps but splits
                // runs of equal keys near the middle: four equal elements end with j = 2, leaving
                // 2 on the left and 1 on the right.
                while (i <= j && Cmp(At(base, i), base) < 0)
                    ++i;
                while (Cmp(At(base, j), base) > 0)
                    --j;   // stops at 0 at the latest: the pivot does not compare greater
                if (i >= j)
                    break;
                Swap(At(base, i), At(base, j));
                ++i;
                --j;
            }
            // Element j does not compare greater than the pivot and nothing behind it compares
            // less, so this swap puts the pivot in its final place. Both sides leave it out, so
            // every round shrinks the range.
            Swap(base, At(base, j));
            uint32_t left = j, right = n - j - 1;
            BYTE* rightBase = At(base, j + 1);
            // The smaller side recursively, the larger one in this loop.
            if (left < right) {
                Quick(base, left);
                base = rightBase;
                n = right;
            } else {
                Quick(rightBase, right);
                n = left;
            }
        }
        Small(base, n);
    }
};

} // namespace

void SortArray(void* array, uint32_t count, uint32_t width, SortCompareProc compare)
{
    // A zero width would make all elements share one address; fewer than two elements are sorted
    // already.
    if (!array || count < 2 || width == 0 || !compare)
        return;
    Sorter s{width, compare};
    BYTE* base = static_cast<BYTE*>(array);
    if (count < 4)
        s.Insertion(base, count);
    else
        s.Quick(base, count);
}

// ---- Bitmaps and icons -----------------------------------------------------------------------

HBITMAP MakeIconBitmapOnColor(HICON icon, COLORREF color)
{
    ICONINFO ii = {};
    // GetIconInfo creates copies of the icon's bitmaps, which is why both are deleted at the end
    // whatever happens in between.
    if (!icon || !GetIconInfo(icon, &ii))
        return nullptr;
    BITMAP bm = {};
    int width = 0, height = 0, planes = 1, bits = 1;
    // Without a colour bitmap the mask holds the AND half above the XOR half, so a 32 x 64 mask
    // means a 32 x 32 icon.
    if (!ii.hbmColor) {
        if (GetObjectW(ii.hbmMask, sizeof bm, &bm)) {
            width = bm.bmWidth;
            height = bm.bmHeight / 2;
        }
    } else if (GetObjectW(ii.hbmColor, sizeof bm, &bm)) {
        width = bm.bmWidth;
        height = bm.bmHeight;
        planes = bm.bmPlanes;
        bits = bm.bmBitsPixel;
    }
    HBITMAP result = nullptr;
    HDC dc = width > 0 && height > 0 ? CreateCompatibleDC(nullptr) : nullptr;
    if (dc) {
        // A colour bitmap can be selected into a DC only if its format matches the device, so on a
        // display the screen's format replaces the icon's own.
        if (GetDeviceCaps(dc, TECHNOLOGY) == DT_RASDISPLAY) {
            planes = GetDeviceCaps(dc, PLANES);
            bits = GetDeviceCaps(dc, BITSPIXEL);
        }
        result = CreateBitmap(width, height, planes, bits, nullptr);
        HBRUSH brush = result ? CreateSolidBrush(color) : nullptr;
        HGDIOBJ old = result ? SelectObject(dc, result) : nullptr;
        if (brush && old) {
            RECT r = {0, 0, width, height};
            FillRect(dc, &r, brush);
            // DrawIcon draws at the system's icon size (32 x 32), the size of the link buttons' icons.
            DrawIcon(dc, 0, 0, icon);
            SelectObject(dc, old);
        } else if (result) {
            // Deselected first, because GDI does not delete a bitmap that is still selected into a
            // DC.
            if (old)
                SelectObject(dc, old);
            DeleteObject(result);
            result = nullptr;
        }
        if (brush)
            DeleteObject(brush);
        DeleteDC(dc);
    }
    if (ii.hbmColor)
        DeleteObject(ii.hbmColor);
    if (ii.hbmMask)
        DeleteObject(ii.hbmMask);
    return result;
}

uint32_t GetBitmapSize(HBITMAP bitmap, int* width, int* height)
{
    BITMAP bm = {};
    // The type check is needed because GetObjectW also accepts pens, brushes and fonts. On failure
    // the outputs keep their old values.
    if (!bitmap || GetObjectType(bitmap) != OBJ_BITMAP || !GetObjectW(bitmap, sizeof bm, &bm))
        return 0;
    if (width)
        *width = bm.bmWidth;
    if (height)
        *height = bm.bmHeight;
    return 1;
}

HBITMAP Bitmap32To48(HBITMAP bitmap, BOOL fill, COLORREF color)
{
    BITMAP bm = {};
    if (!bitmap || GetObjectType(bitmap) != OBJ_BITMAP || !GetObjectW(bitmap, sizeof bm, &bm))
        return nullptr;
    const int side = 48;
    int planes = bm.bmPlanes ? bm.bmPlanes : 1;
    int bits = bm.bmBitsPixel ? bm.bmBitsPixel : 1;
    // CreateBitmap rows are padded to 16 bits.
    size_t stride = ((static_cast<size_t>(side) * bits + 15) / 16) * 2;
    // At 1 bit per pixel a row takes 6 bytes and the bitmap 288; at 32 bits it is 192 and 9216.
    size_t bytes = stride * side * planes;
    void* ones = malloc(bytes);
    if (!ones)
        return nullptr;
    memset(ones, 0xFF, bytes);
    HBITMAP result = CreateBitmap(side, side, planes, bits, ones);
    free(ones);
    if (!result)
        return nullptr;
    HDC src = CreateCompatibleDC(nullptr);
    HDC dst = CreateCompatibleDC(nullptr);
    HGDIOBJ oldSrc = src ? SelectObject(src, bitmap) : nullptr;
    HGDIOBJ oldDst = dst ? SelectObject(dst, result) : nullptr;
    // Selecting the source fails while it is selected into another DC; the function then answers
    // NULL.
    bool ok = oldSrc && oldDst;
    if (ok && fill) {
        HBRUSH brush = CreateSolidBrush(color);
        RECT r = {0, 0, side, side};
        ok = brush && FillRect(dst, &r, brush);
        if (brush)
            DeleteObject(brush);
    }
    // An offset of 8 centres the image: 8 + 32 + 8 = 48. Pixels of a larger source beyond 32 x 32
    // are cut off.
    if (ok)
        ok = BitBlt(dst, 8, 8, 32, 32, src, 0, 0, SRCCOPY) != FALSE;
    if (oldSrc)
        SelectObject(src, oldSrc);
    if (oldDst)
        SelectObject(dst, oldDst);
    if (src)
        DeleteDC(src);
    if (dst)
        DeleteDC(dst);
    if (!ok) {
        DeleteObject(result);
        return nullptr;
    }
    return result;
}

HICON EnlargeIconTo48(HICON icon)
{
    if (!icon)
        return nullptr;
    HICON result = nullptr;
    ICONINFO ii = {};
    if (GetIconInfo(icon, &ii)) {
        // A monochrome icon has no colour bitmap and yields NULL, yet the caller's icon is
        // destroyed all the same.
        if (ii.hbmColor) {
            // The colour bitmap's new frame is filled black (and, at 32 bits, without alpha)
            // before the icon is copied in: that is what a new bitmap holds when nothing was
            // written to it, without relying on contents the system leaves undefined. Under the
            // mask's frame of ones it stays transparent; colour bits of all ones there would draw
            // as a white or inverted border.
            HBITMAP color = Bitmap32To48(ii.hbmColor, TRUE, RGB(0, 0, 0));
            // Not filled, so the frame keeps its ones, which in an icon mask mean transparent.
            HBITMAP mask = Bitmap32To48(ii.hbmMask, FALSE, 0);
            if (color && mask) {
                ICONINFO made = {TRUE, 0, 0, mask, color};
                result = CreateIconIndirect(&made);   // copies both bitmaps
            }
            if (color)
                DeleteObject(color);
            if (mask)
                DeleteObject(mask);
        }
        if (ii.hbmColor)
            DeleteObject(ii.hbmColor);
        if (ii.hbmMask)
            DeleteObject(ii.hbmMask);
    }
    DestroyIcon(icon);
    return result;
}

// Failure and a black pixel both give 0, so callers cannot tell them apart.
COLORREF GetDibPixelColor(const BITMAPINFOHEADER* dib, int x, int y)
{
    // The header must be readable before DibTotalSize can take the size from it; only then is the
    // whole block checked.
    if (!dib || !IsReadableRecord(dib, sizeof *dib))
        return 0;
    DWORD total = DibTotalSize(dib);
    if (total == 0 || !IsReadableRecord(dib, total))
        return 0;
    // A top-down DIB has a negative biHeight, so every y fails this test and the answer is 0.
    if (x < 0 || y < 0 || x >= dib->biWidth || y >= dib->biHeight)
        return 0;
    int stride = DibRowStride(dib);
    if (stride <= 0)
        return 0;
    // Rows are stored bottom-up: with a height of 10, y = 0 is stored row 9 and y = 9 is row 0.
    const BYTE* row = DibBits(dib) + static_cast<size_t>(dib->biHeight - 1 - y) * stride;
    const RGBQUAD* table = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const BYTE*>(dib) + 40);
    int bits = dib->biBitCount;
    if (bits == 24) {
        const BYTE* p = row + 3 * x;
        // The bytes are stored blue, green, red, so they are read in reverse for RGB.
        return RGB(p[2], p[1], p[0]);
    }
    unsigned index = 0, colors = 0;
    switch (bits) {
    case 1:
        // The leftmost pixel is the highest bit: x = 10 reads byte 1 and shifts by 5.
        index = (row[x / 8] >> (7 - x % 8)) & 1;
        colors = 2;
        break;
    case 4:
        // Even x takes the high half of the byte: x = 4 and x = 5 share byte 2, with 4 in its
        // upper four bits.
        index = (x % 2 == 0) ? (row[x / 2] >> 4) : (row[x / 2] & 0x0F);
        colors = 16;
        break;
    case 8:
        index = row[x];
        colors = 256;
        break;
    default:
        return 0;
    }
    // A DIB may carry a shortened colour table; an index past its end would read pixel data as a
    // colour, so it answers 0.
    if (dib->biClrUsed != 0 && dib->biClrUsed < colors)
        colors = dib->biClrUsed;
    if (index >= colors)
        return 0;
    return RGB(table[index].rgbRed, table[index].rgbGreen, table[index].rgbBlue);
}

HBITMAP StretchBitmapTo(HBITMAP bitmap, int width, int height)
{
    BITMAP bm = {};
    if (!bitmap || width <= 0 || height <= 0 || GetObjectType(bitmap) != OBJ_BITMAP ||
        !GetObjectW(bitmap, sizeof bm, &bm))
        return nullptr;
    HBITMAP result = CreateBitmap(width, height, bm.bmPlanes, bm.bmBitsPixel, nullptr);
    if (!result)
        return nullptr;
    HDC src = CreateCompatibleDC(nullptr);
    HDC dst = CreateCompatibleDC(nullptr);
    HGDIOBJ oldSrc = src ? SelectObject(src, bitmap) : nullptr;
    HGDIOBJ oldDst = dst ? SelectObject(dst, result) : nullptr;
    bool ok = oldSrc && oldDst;
    if (ok) {
        // When a 1-bit image shrinks, BLACKONWHITE combines the dropped pixels with AND, so thin
        // black lines survive; COLORONCOLOR simply drops them.
        SetStretchBltMode(dst, bm.bmBitsPixel == 1 ? BLACKONWHITE : COLORONCOLOR);
        ok = StretchBlt(dst, 0, 0, width, height, src, 0, 0, bm.bmWidth, bm.bmHeight, SRCCOPY) != FALSE;
    }
    // A bitmap can be selected into only one DC at a time, so both are released before the caller
    // uses them again.
    if (oldSrc)
        SelectObject(src, oldSrc);
    if (oldDst)
        SelectObject(dst, oldDst);
    if (src)
        DeleteDC(src);
    if (dst)
        DeleteDC(dst);
    if (!ok) {
        DeleteObject(result);
        return nullptr;
    }
    return result;
}

HICON ScaleIconTo(HICON icon, int width, int height)
{
    ICONINFO ii = {};
    if (!icon || width <= 0 || height <= 0 || !GetIconInfo(icon, &ii))
        return nullptr;
    HICON result = nullptr;
    // A monochrome icon keeps both of its halves in the mask.
    HBITMAP mask = StretchBitmapTo(ii.hbmMask, width, ii.hbmColor ? height : 2 * height);
    HBITMAP color = ii.hbmColor ? StretchBitmapTo(ii.hbmColor, width, height) : nullptr;
    if (mask && (color || !ii.hbmColor)) {
        // The hotspot is scaled from a 32 x 32 grid: 16 at a width of 48 becomes 24.
        ICONINFO made = {ii.fIcon, ii.xHotspot * width / 32, ii.yHotspot * height / 32, mask, color};
        result = CreateIconIndirect(&made);
    }
    // CreateIconIndirect copies its bitmaps, so the stretched pair and the pair from GetIconInfo
    // are all deleted, on success as well.
    for (HBITMAP b : {mask, color, ii.hbmMask, ii.hbmColor})
        if (b)
            DeleteObject(b);
    return result;
}

HICON MakeIconFromBitmapReplacing(HBITMAP bitmap, COLORREF from, COLORREF to)
{
    BITMAP bm = {};
    if (!bitmap || GetObjectType(bitmap) != OBJ_BITMAP || !GetObjectW(bitmap, sizeof bm, &bm) || bm.bmWidth <= 0 ||
        bm.bmHeight <= 0)
        return nullptr;
    HBITMAP color = StretchBitmapTo(bitmap, bm.bmWidth, bm.bmHeight);   // a copy
    HBITMAP mask = CreateBitmap(bm.bmWidth, bm.bmHeight, 1, 1, nullptr);
    HICON result = nullptr;
    HDC dc = color && mask ? CreateCompatibleDC(nullptr) : nullptr;
    if (dc) {
        HGDIOBJ old = SelectObject(dc, mask);
        PatBlt(dc, 0, 0, bm.bmWidth, bm.bmHeight, BLACKNESS);   // opaque everywhere
        // Selecting the colour bitmap also releases the mask, and GetNearestColor below then maps
        // colours for the DC with this bitmap in it.
        SelectObject(dc, color);
        // Pixels are mapped the same way before comparing, so a `from` the bitmap's format cannot
        // hold exactly still matches its rounded form.
        COLORREF nearestFrom = GetNearestColor(dc, from);
        for (int y = 0; y < bm.bmHeight; ++y)
            for (int x = 0; x < bm.bmWidth; ++x)
                if (GetNearestColor(dc, GetPixel(dc, x, y)) == nearestFrom)
                    SetPixelV(dc, x, y, to);
        // The colour bitmap must leave the DC before CreateIconIndirect reads it and before it is
        // deleted.
        SelectObject(dc, old);
        DeleteDC(dc);
        ICONINFO made = {TRUE, 0, 0, mask, color};
        result = CreateIconIndirect(&made);
    }
    if (color)
        DeleteObject(color);
    if (mask)
        DeleteObject(mask);
    return result;
}

} // namespace qiv

/*
 * Reads test switches stored under KIT_STANDIN_KEY, and builds and describes packed DIBs. The
 * switches are read afresh on each call, so a test can change them while a module is loaded.
 * NewDib lays out a 40-byte header, the colour table and then the rows; IsGrayTable and
 * DescribeBitmap read that same layout.
 */
#include "KitShared.h"
#include <string.h>
#include "standins/common/StandinRegistry.h"

namespace kitstandin {

bool FailThisCall(int32_t* answer)
{
    // The count goes up before the comparison, so FailCall 1 means the first call. With 3, the
    // third call fails and the fourth goes through; 0 turns the switch off.
    const DWORD calls = standin::ReadDword(KIT_STANDIN_KEY, L"Calls") + 1;
    standin::WriteDword(KIT_STANDIN_KEY, L"Calls", calls);
    const DWORD at = standin::ReadDword(KIT_STANDIN_KEY, L"FailCall");
    if (!at || at != calls)
        return false;
    *answer = int32_t(standin::ReadDword(KIT_STANDIN_KEY, L"FailAnswer"));
    return true;
}

bool ModuleMissing(DWORD which) { return standin::ReadDword(KIT_STANDIN_KEY, L"Missing") == which; }

bool TakeRaise()
{
    // A value of 2 makes the next two calls answer true.
    const DWORD n = standin::ReadDword(KIT_STANDIN_KEY, L"Raise");
    if (!n)
        return false;
    standin::WriteDword(KIT_STANDIN_KEY, L"Raise", n - 1);
    return true;
}

void RecordDword(const wchar_t* value, DWORD v) { standin::WriteDword(KIT_STANDIN_KEY, value, v); }

void RecordString(const wchar_t* value, const char* text)
{
    // The limit of MAX_PATH - 1 keeps the last element zero, so the string stays terminated even
    // when the text doesn't fit.
    wchar_t wide[MAX_PATH] = {};
    MultiByteToWideChar(CP_ACP, 0, text ? text : "", -1, wide, MAX_PATH - 1);
    standin::WriteString(KIT_STANDIN_KEY, value, wide);
}

HGLOBAL NewDib(uint32_t width, uint32_t height, uint32_t bits, const RGBQUAD* table, int32_t xDpi, int32_t yDpi)
{
    if (!width || !height || width > 65535 || height > 65535)
        return nullptr;
    const uint32_t entries = TableEntries(bits);
    // Computed in 64 bits because 65535 x 65535 at 24 bits needs over 12 thousand million bytes,
    // which would wrap in 32 bits and pass the 1 GB limit.
    const uint64_t bytes = 40 + 4ull * entries + uint64_t(Stride(width, bits)) * height;
    if (bytes > 0x40000000u)
        return nullptr;
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, SIZE_T(bytes));
    if (!g)
        return nullptr;
    auto* h = static_cast<BITMAPINFOHEADER*>(GlobalLock(g));
    h->biSize = 40;
    h->biWidth = int32_t(width);
    h->biHeight = int32_t(height);
    h->biPlanes = 1;
    h->biBitCount = WORD(bits);
    // Dots per inch to dots per metre: 300 becomes 11811, which DescribeBitmap turns back into
    // 300.
    h->biXPelsPerMeter = LONG((xDpi * 10000 + 127) / 254);
    h->biYPelsPerMeter = LONG((yDpi * 10000 + 127) / 254);
    h->biClrUsed = entries;
    auto* t = reinterpret_cast<RGBQUAD*>(reinterpret_cast<uint8_t*>(h) + 40);
    for (uint32_t i = 0; i < entries; ++i) {
        if (table) {
            t[i] = table[i];
        } else {
            // Spreads the entries evenly from 0 to 255: steps of 17 for 4 bits, 1 for 8 bits.
            // IsGrayTable repeats this formula, so the two must change together.
            const BYTE v = BYTE(i * 255 / (entries - 1));
            t[i] = RGBQUAD{v, v, v, 0};
        }
    }
    GlobalUnlock(g);
    return g;
}

bool IsGrayTable(const BITMAPINFOHEADER* h)
{
    if (h->biBitCount != 4 && h->biBitCount != 8)
        return false;
    const uint32_t n = TableEntries(h->biBitCount);
    const uint32_t used = h->biClrUsed ? h->biClrUsed : n;
    if (used != n)
        return false;
    const auto* t = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(h) + 40);
    for (uint32_t i = 0; i < n; ++i) {
        const BYTE v = BYTE(i * 255 / (n - 1));
        if (t[i].rgbRed != v || t[i].rgbGreen != v || t[i].rgbBlue != v)
            return false;
    }
    return true;
}

// Takes over the handle without releasing one already held; the caller deals with that first.
void DescribeBitmap(KitBitmap* b, HGLOBAL dib)
{
    const auto* h = static_cast<const BITMAPINFOHEADER*>(GlobalLock(dib));
    b->width = h->biWidth;
    b->height = h->biHeight;
    b->bitsPerPixel = h->biBitCount;
    b->bytesPerLine = int32_t(Stride(uint32_t(h->biWidth), h->biBitCount));
    b->order = 0;
    b->xResolution = int32_t((h->biXPelsPerMeter * 254 + 5000) / 10000);
    b->yResolution = int32_t((h->biYPelsPerMeter * 254 + 5000) / 10000);
    b->colours = h->biBitCount <= 8 ? int32_t(h->biClrUsed ? h->biClrUsed : TableEntries(h->biBitCount)) : 0;
    memset(b->palette, 0, sizeof b->palette);
    // The record keeps at most 16 entries though `colours` may say 256, so the full table must be
    // read from the DIB.
    if (b->colours)
        memcpy(b->palette, reinterpret_cast<const uint8_t*>(h) + 40, 4 * (b->colours < 16 ? b->colours : 16));
    b->type = h->biBitCount == 1 ? KITTYPE_BILEVEL
              : h->biBitCount == 24 ? KITTYPE_RGB
              : IsGrayTable(h) ? KITTYPE_GRAY : KITTYPE_PALETTE;
    GlobalUnlock(dib);
    b->dib = dib;
    b->flags |= KITBMP_ALLOCATED;
}

} // namespace kitstandin

// Measurements and small operations on packed DIBs.
#include "DibHeader.h"

#include <cstdint>
#include <cstring>
#include <cstdlib>

namespace {

// ((bits x width + 31) / 32) x 4, as 64-bit so absurd headers cannot wrap.
int64_t PaddedRowBytes(const BITMAPINFOHEADER* h) {
    // Works in bits, so it covers every depth: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 =
    // 4 units, or 16 bytes.
    return ((int64_t)h->biBitCount * h->biWidth + 31) / 32 * 4;
}

// A negative height marks a top-down DIB. Widening before the negation keeps the most negative
// LONG from overflowing.
int64_t RowCount(const BITMAPINFOHEADER* h) {
    return h->biHeight < 0 ? -(int64_t)h->biHeight : (int64_t)h->biHeight;
}

// Fixed memory makes the handle and the pointer the same value, so the pointer itself can go to
// GlobalFree. Zero filling leaves the header fields that callers do not set at 0.
BITMAPINFOHEADER* AllocDib(size_t bytes) {
    return static_cast<BITMAPINFOHEADER*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, bytes));
}

// Answers 32 for an empty mask. The green mask 0x7E0 gives 5.
int LowestBit(DWORD mask) {
    int n = 0;
    while (n < 32 && !(mask & (1u << n))) ++n;
    return n;
}

// Measures from the lowest to the highest set bit: 0x7E0 runs from 5 to 10, which is 6 bits. The
// test for 0 is needed because the downward search relies on finding a set bit.
int MaskWidth(DWORD mask) {
    if (!mask) return 0;
    int low = LowestBit(mask), high = 31;
    while (!(mask & (1u << high))) --high;
    return high - low + 1;
}

// One colour channel of a bit-field pixel as 8 bits.
struct Channel {
    DWORD mask = 0;
    int right = 0;  // down to bit 0 (and past the low bits of a mask wider than 8)
    int left = 0;   // up to fill 8 bits for a narrower mask
    // For 0x7E0 the width is 6, so right is 5 and left is 2: a full green of 63 becomes 252, not
    // 255, as the new low bits are 0. A 10-bit mask starting at bit 20 gets right = 22, which
    // drops its two lowest bits.
    explicit Channel(DWORD m) : mask(m) {
        if (!m) return;
        int width = MaskWidth(m);
        right = LowestBit(m);
        if (width < 8) left = 8 - width;
        else right += width - 8;
    }
    BYTE operator()(DWORD pixel) const { return mask ? (BYTE)(((pixel & mask) >> right) << left) : 0; }
};

} // namespace

// A nonzero biClrUsed wins at any depth. DibBits and DibTotalSize build on this number, so
// changing biClrUsed moves where they expect the rows. The three masks of a bit-field DIB are not
// counted.
int DibColorCount(const BITMAPINFOHEADER* header) {
    if (!header) return 0;
    if (header->biClrUsed) return (int)header->biClrUsed;
    switch (header->biBitCount) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    default: return 0;
    }
}

// An 8-bit DIB with biClrUsed 0 has its rows at 40 + 4 x 256 = 1064. The pointer leads into the
// caller's block and drops its const, so writing through it changes the DIB.
BYTE* DibBits(const BITMAPINFOHEADER* header) {
    if (!header) return nullptr;
    return (BYTE*)header + 40 + 4 * (size_t)DibColorCount(header);
}

// Rounds up to whole bytes first, then to 4: 33 pixels of 1 bit need 5 bytes and take 8. A stride
// that is negative or does not fit an int also answers 0.
int DibRowStride(const BITMAPINFOHEADER* header) {
    if (!header) return 0;
    int64_t w = header->biWidth, bytes;
    switch (header->biBitCount) {
    case 1: bytes = (w + 7) / 8; break;
    case 4: bytes = (w + 1) / 2; break;
    case 8: bytes = w; break;
    case 16: bytes = 2 * w; break;
    case 24: bytes = 3 * w; break;
    case 32: bytes = 4 * w; break;
    default: return 0;
    }
    int64_t stride = (bytes + 3) / 4 * 4;
    return (stride < 0 || stride > INT32_MAX) ? 0 : (int)stride;
}

DWORD DibTotalSize(const BITMAPINFOHEADER* header) {
    if (!header) return 0;
    // Top-down DIBs count the same as bottom-up ones. A 100 x 50 DIB of 24 bits has rows of 300
    // bytes and totals 15000 + 40 = 15040.
    int64_t total = RowCount(header) * PaddedRowBytes(header) + 4 * (int64_t)DibColorCount(header) + 40;
    return (total < 40 || total > INT32_MAX) ? 0 : (DWORD)total;
}

// 32-bit signed arithmetic with wrapping products, as the stored headers have always been made.
LONG PpmToDpi(LONG v) {
    // The product is formed unsigned because signed overflow is undefined in C++. 11811 pixels per
    // metre give (2999994 + 3000) / 10000 = 300.
    int32_t n = (int32_t)((uint32_t)v * 254u + 3000u);
    return n / 10000;
}

LONG DpiToPpm(LONG v) {
    if (v == 0) return 0;
    // Adding 253 rounds a positive quotient up: 200 dots per inch give 2000253 / 254 = 7875, and
    // PpmToDpi turns 7875 back into 200.
    int32_t n = (int32_t)((uint32_t)v * 10000u + 253u);
    return n / 254;
}

HPALETTE DibCreatePalette(const BITMAPINFOHEADER* header) {
    int count = DibColorCount(header);
    if (count <= 0 || count > 256) return nullptr;
    // LOGPALETTE already contains one entry, hence count - 1 more.
    size_t bytes = sizeof(LOGPALETTE) + (count - 1) * sizeof(PALETTEENTRY);
    LOGPALETTE* lp = static_cast<LOGPALETTE*>(calloc(1, bytes));
    if (!lp) return nullptr;
    lp->palVersion = 0x300;
    lp->palNumEntries = (WORD)count;
    const RGBQUAD* table = reinterpret_cast<const RGBQUAD*>((const BYTE*)header + 40);
    for (int i = 0; i < count; ++i) {
        // The colour table stores blue first and a palette entry red first, so the channels are
        // copied by name, not as a block.
        lp->palPalEntry[i].peRed = table[i].rgbRed;
        lp->palPalEntry[i].peGreen = table[i].rgbGreen;
        lp->palPalEntry[i].peBlue = table[i].rgbBlue;
        lp->palPalEntry[i].peFlags = 0;
    }
    HPALETTE pal = CreatePalette(lp);
    // CreatePalette makes its own copy, so the work block can go whether or not it succeeded.
    free(lp);
    return pal;
}

void DibInvertBits(BITMAPINFOHEADER* header) {
    // Top-down DIBs are left alone, as the byte count below multiplies by biHeight directly.
    if (!header || header->biWidth <= 0 || header->biHeight <= 0 || DibColorCount(header) != 2) return;
    int64_t n = PaddedRowBytes(header) * header->biHeight;
    // The rows start at 48: the 40-byte header plus two colour entries of 4 bytes. Padding bytes
    // are inverted too, and a second call restores the original.
    BYTE* p = (BYTE*)header + 48;
    for (int64_t i = 0; i < n; ++i) p[i] = (BYTE)~p[i];
}

// Red and blue are not exchanged, so the entries must already be in the table's blue, green, red
// order. The DIB must have room for count entries: neither DibColorCount nor biClrUsed is
// consulted or changed.
void CopyPaletteToDIBColors(const BYTE* entries, BITMAPINFOHEADER* dib, int count) {
    if (!entries || !dib || count <= 0) return;
    if (count > 256) count = 256;
    BYTE* table = (BYTE*)dib + 40;
    for (int i = 0; i < count; ++i) {
        table[4 * i] = entries[4 * i];
        table[4 * i + 1] = entries[4 * i + 1];
        table[4 * i + 2] = entries[4 * i + 2];
        table[4 * i + 3] = 0;
    }
}

void FreeGlobalBlock(void* block) {
    if (block) GlobalFree(block);
}

// The source is only read, and the caller owns the result. Each pixel is split by three Channel
// objects made from the DIB's own masks, so layouts such as 5-5-5 and 5-6-5 need no separate code.
BITMAPINFOHEADER* BitFieldsToRgb24(const BITMAPINFOHEADER* dib) {
    if (!dib || dib->biCompression != BI_BITFIELDS || (dib->biBitCount != 16 && dib->biBitCount != 32) ||
        dib->biWidth <= 0 || dib->biHeight == 0)
        return nullptr;
    const DWORD* masks = reinterpret_cast<const DWORD*>((const BYTE*)dib + 40);
    DWORD red = masks[0], green = masks[1], blue = masks[2];
    // A 16-bit pixel has no upper half; mask bits there would falsify the width and shifts that
    // Channel works out.
    if (dib->biBitCount == 16) {
        red &= 0xFFFF;
        green &= 0xFFFF;
        blue &= 0xFFFF;
    }
    Channel r(red), g(green), b(blue);

    int64_t rows = RowCount(dib);
    int64_t inStride = PaddedRowBytes(dib);
    int64_t outStride = ((int64_t)24 * dib->biWidth + 31) / 32 * 4;
    int64_t bytes = 40 + outStride * rows;
    if (bytes > INT32_MAX) return nullptr;
    BITMAPINFOHEADER* out = AllocDib((size_t)bytes);
    if (!out) return nullptr;
    out->biSize = 40;
    out->biWidth = dib->biWidth;
    // The sign of the height is kept and the rows are copied in their stored order, so a top-down
    // source gives a top-down result.
    out->biHeight = dib->biHeight;
    out->biPlanes = 1;
    out->biBitCount = 24;
    out->biCompression = BI_RGB;
    out->biXPelsPerMeter = dib->biXPelsPerMeter;
    out->biYPelsPerMeter = dib->biYPelsPerMeter;

    // The pixels follow the 40-byte header and three 4-byte masks, which DibBits does not allow
    // for.
    const BYTE* src = (const BYTE*)dib + 52;
    BYTE* dst = (BYTE*)out + 40;
    for (int64_t y = 0; y < rows; ++y) {
        const BYTE* s = src + y * inStride;
        BYTE* d = dst + y * outStride;
        for (LONG x = 0; x < dib->biWidth; ++x) {
            DWORD px;
            if (dib->biBitCount == 16) {
                px = s[2 * x] | (s[2 * x + 1] << 8);
            } else {
                // The top byte is widened to DWORD first, so that shifting it by 24 does not reach
                // the sign bit of an int.
                px = s[4 * x] | (s[4 * x + 1] << 8) | (s[4 * x + 2] << 16) | ((DWORD)s[4 * x + 3] << 24);
            }
            // 24-bit DIB pixels are stored blue, green, red.
            d[3 * x] = b(px);
            d[3 * x + 1] = g(px);
            d[3 * x + 2] = r(px);
        }
    }
    return out;
}

// The bitmap must not be selected into a device context during the call, a condition of GetDIBits.
// Bitmap and palette remain the caller's.
BITMAPINFOHEADER* BitmapToPackedDIB(HBITMAP bitmap, int dotsPerInch, HPALETTE palette) {
    BITMAP bm;
    if (!bitmap || GetObjectW(bitmap, sizeof bm, &bm) != sizeof bm || bm.bmWidth <= 0 || bm.bmHeight <= 0)
        return nullptr;
    int planesBits = bm.bmPlanes * bm.bmBitsPixel;
    // Rounds the depth up to one a DIB can have: 2 becomes 4, and 15 becomes 24. Depths of 16 and
    // 32 are kept at first, because they are read as bit fields.
    int depth = planesBits <= 1 ? 1 : planesBits <= 4 ? 4 : planesBits <= 8 ? 8
              : (planesBits == 16 || planesBits == 32) ? planesBits : 24;
    bool fields = depth == 16 || depth == 32;
    int colors = depth < 9 ? (1 << depth) : 0;
    int64_t stride = ((int64_t)depth * bm.bmWidth + 31) / 32 * 4;
    // Bit fields need room for three 4-byte masks, which GetDIBits writes where a colour table
    // would otherwise stand.
    int64_t tableBytes = fields ? 12 : 4 * (int64_t)colors;
    int64_t bytes = 40 + tableBytes + stride * bm.bmHeight;
    if (bytes > INT32_MAX) return nullptr;
    BITMAPINFOHEADER* dib = AllocDib((size_t)bytes);
    if (!dib) return nullptr;
    LONG ppm = DpiToPpm(dotsPerInch ? dotsPerInch : 200);
    dib->biSize = 40;
    dib->biWidth = bm.bmWidth;
    dib->biHeight = bm.bmHeight;
    dib->biPlanes = 1;
    dib->biBitCount = (WORD)depth;
    dib->biCompression = fields ? BI_BITFIELDS : BI_RGB;
    dib->biXPelsPerMeter = ppm;
    dib->biYPelsPerMeter = ppm;
    dib->biClrUsed = colors;

    bool ok = false;
    HDC dc = CreateCompatibleDC(nullptr);
    if (dc) {
        HPALETTE oldPal = nullptr;
        if (palette) {
            // For a palette-based bitmap, GetDIBits takes the colours from the palette selected in
            // the device context, so this must come first.
            oldPal = SelectPalette(dc, palette, FALSE);
            RealizePalette(dc);
        }
        BYTE* bits = (BYTE*)dib + 40 + tableBytes;
        int got = GetDIBits(dc, bitmap, 0, bm.bmHeight, bits, reinterpret_cast<BITMAPINFO*>(dib), DIB_RGB_COLORS);
        // Fewer rows than asked for count as failure, and the block is freed.
        ok = got == bm.bmHeight;
        if (oldPal) SelectPalette(dc, oldPal, FALSE);
        DeleteDC(dc);
    }
    if (!ok) {
        GlobalFree(dib);
        return nullptr;
    }
    // GetDIBits may rewrite the header; the caller's resolution and the colour count stay ours.
    dib->biXPelsPerMeter = ppm;
    dib->biYPelsPerMeter = ppm;
    dib->biClrUsed = colors;
    if (!fields) return dib;
    // The bit-field DIB is just a stepping stone. It is freed whether or not the conversion
    // succeeded, and a NULL from the conversion goes to the caller.
    BITMAPINFOHEADER* rgb = BitFieldsToRgb24(dib);
    GlobalFree(dib);
    return rgb;
}

// Each successful call needs a DibSectionDcClose with the same record. Drawing changes the
// section's copy; the DIB itself stays as it was until the close writes the rows back.
HDC DibSectionDcOpen(BITMAPINFOHEADER* const* dib, DibSectionDcRecord** record) {
    if (record) *record = nullptr;
    if (!dib || !*dib || !record) return nullptr;
    const BITMAPINFOHEADER* h = *dib;
    if (h->biSize < 40 || h->biWidth <= 0 || h->biHeight == 0) return nullptr;
    int64_t pixelBytes = PaddedRowBytes(h) * RowCount(h);
    if (pixelBytes <= 0 || pixelBytes > INT32_MAX) return nullptr;

    // Zeroed fields tell the clean-up below which objects were made before a step failed.
    DibSectionDcRecord* rec = static_cast<DibSectionDcRecord*>(calloc(1, sizeof(DibSectionDcRecord)));
    if (!rec) return nullptr;
    HDC dc = nullptr;
    bool ok = false;
    // Runs once; the loop form lets every failing step break out to the shared clean-up.
    do {
        if (DibColorCount(h) != 0) {
            rec->palette = DibCreatePalette(h);
            if (!rec->palette) break;
        }
        dc = CreateCompatibleDC(nullptr);
        if (!dc) break;
        rec->section = CreateDIBSection(dc, reinterpret_cast<const BITMAPINFO*>(h), DIB_RGB_COLORS, &rec->bits,
                                        nullptr, 0);
        if (!rec->section || !rec->bits) break;
        rec->previousBitmap = static_cast<HBITMAP>(SelectObject(dc, rec->section));
        if (!rec->previousBitmap) break;
        // Other devices do not use a selected palette, so there previousPalette stays NULL and is
        // not put back later.
        if (rec->palette && (GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE)) {
            rec->previousPalette = SelectPalette(dc, rec->palette, FALSE);
            RealizePalette(dc);
        }
        // GDI may batch its calls, so pending work is finished before the section's memory is
        // touched directly.
        GdiFlush();
        memcpy(rec->bits, DibBits(h), (size_t)pixelBytes);
        ok = true;
    } while (false);
    if (ok) {
        *record = rec;
        return dc;
    }
    if (dc) {
        // The old objects are selected back first, since GDI cannot properly delete a bitmap or
        // palette that is still selected in a device context.
        if (rec->previousPalette) SelectPalette(dc, rec->previousPalette, FALSE);
        if (rec->previousBitmap) SelectObject(dc, rec->previousBitmap);
    }
    if (rec->palette) DeleteObject(rec->palette);
    if (rec->section) DeleteObject(rec->section);
    if (dc) DeleteDC(dc);
    free(rec);
    return nullptr;
}

// A NULL *record means already closed, so a repeated call does nothing and answers TRUE. Passing
// NULL for dib throws the drawing away. The DIB may have moved since the open, as its address is
// read again here.
BOOL DibSectionDcClose(HDC* dc, DibSectionDcRecord** record, BITMAPINFOHEADER* const* dib) {
    if (!dc || !record) return FALSE;
    DibSectionDcRecord* rec = *record;
    if (!rec) return TRUE;
    // Finishes any batched drawing; otherwise the rows copied back could lack the last strokes.
    GdiFlush();
    if (dib && *dib && rec->bits) {
        const BITMAPINFOHEADER* h = *dib;
        int64_t pixelBytes = PaddedRowBytes(h) * RowCount(h);
        // Never more than the section holds, should the DIB have changed meanwhile.
        DIBSECTION ds;
        if (GetObjectW(rec->section, sizeof ds, &ds) == sizeof ds) {
            int64_t sectionBytes = (int64_t)ds.dsBm.bmWidthBytes * ds.dsBm.bmHeight;
            if (pixelBytes > sectionBytes) pixelBytes = sectionBytes;
        } else {
            // If the section's size cannot be learned, nothing is copied, but everything is still
            // released.
            pixelBytes = 0;
        }
        if (pixelBytes > 0) memcpy(DibBits(h), rec->bits, (size_t)pixelBytes);
    }
    if (*dc) {
        if (rec->previousBitmap) SelectObject(*dc, rec->previousBitmap);
        if (rec->previousPalette) SelectPalette(*dc, rec->previousPalette, FALSE);
    }
    if (rec->palette) DeleteObject(rec->palette);
    if (rec->section) DeleteObject(rec->section);
    if (*dc) DeleteDC(*dc);
    free(rec);
    *record = nullptr;
    *dc = nullptr;
    return TRUE;
}

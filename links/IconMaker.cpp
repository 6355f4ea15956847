/*
 * Derives icons from a button picture by working on plain cell values instead of GDI surfaces.
 * MakeIconsFromBitmap brings the bitmap to a DIB, unpacks it into a grid, locates the drawing and
 * centres it in a 32 x 32 window, then walks in from the window's edges to mark background as
 * transparent. CreateIconFromGrid packs window and mask back into a DIB and lets DIBToDDB and
 * CreateIcon do the rest. Window and mask are static buffers shared by all calls, so one call must
 * end before another begins.
 */
#include "links/IconMaker.h"
#include "links/ItemImages.h"
#include "items/PackedDib.h"
#include "core/Memory.h"
#include <stdint.h>
#include <initializer_list>
#include <string.h>

namespace qiv {
namespace {

constexpr int kSide = 48;
constexpr int kWin = 32;

// Raw pixel values with row 0 at the top: a colour table index at 4 or 8 bits, three packed bytes
// at 24. Cells can be compared for equality, but they are not COLORREFs.
struct Grid {
    uint32_t v[kSide][kSide];
};

// Rows are padded to four bytes: 48 pixels at 4 bits take 24 bytes, and 10 pixels at 24 bits take
// 32 rather than 30.
uint32_t DibStride(int width, int bits) { return uint32_t(((width * bits + 31) / 32) * 4); }

// At 4 bits the even pixel is the high half of its byte. At 24 bits the first stored byte becomes
// the highest, an order that matters only in that WritePixel reverses it exactly.
uint32_t ReadPixel(const uint8_t* row, int x, int bits)
{
    switch (bits) {
    case 4: return (x & 1) ? row[x / 2] & 0x0F : row[x / 2] >> 4;
    case 8: return row[x];
    default: {
        const uint8_t* p = row + 3 * x;
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
    }
}

// The inverse of ReadPixel. At 4 bits the neighbour sharing the byte is kept, so pixels can be
// written in any order.
void WritePixel(uint8_t* row, int x, int bits, uint32_t value)
{
    switch (bits) {
    case 4:
        if (x & 1)
            row[x / 2] = uint8_t((row[x / 2] & 0xF0) | (value & 0x0F));
        else
            row[x / 2] = uint8_t((row[x / 2] & 0x0F) | (value & 0x0F) << 4);
        break;
    case 8: row[x] = uint8_t(value); break;
    default: {
        uint8_t* p = row + 3 * x;
        p[0] = uint8_t(value >> 16);
        p[1] = uint8_t(value >> 8);
        p[2] = uint8_t(value);
    }
    }
}

bool RowHasContent(const Grid& g, int row, uint32_t bg)
{
    // Columns 0, 1, 46 and 47 are left out; the caller has overwritten them with the background.
    for (int c = 2; c <= 45; ++c)
        if (g.v[row][c] != bg)
            return true;
    return false;
}

// The value that stands for black: at 24 bits the value 0; in a grid of 4 or 8 bits, whose values
// are entries of the colour table, the first entry that is black, or the darkest entry when none
// is. The walks fill the cells they reach with it, so that under a transparent mask the icon's
// colour bits leave what lies below unchanged.
uint32_t BlackValue(const BITMAPINFOHEADER* dib, int bits, uint32_t colours)
{
    if (bits > 8)
        return 0;
    const RGBQUAD* table = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(dib) + 40);
    // The weights add up to 1000, so no level exceeds 255000 and the first entry examined replaces
    // this start value.
    uint32_t best = 0, bestLevel = UINT32_MAX;
    for (uint32_t i = 0; i < colours && bestLevel != 0; ++i) {
        const uint32_t level = 299u * table[i].rgbRed + 587u * table[i].rgbGreen + 114u * table[i].rgbBlue;
        // The strict comparison keeps the first of equally dark entries. A dark red of 128, 0, 0
        // has level 38272 and gives way to a later black of level 0, which also ends the loop.
        if (level < bestLevel) {
            best = i;
            bestLevel = level;
        }
    }
    return best;
}

// A 48 x 48 copy of the top-left part of a larger bitmap, compatible with the screen. The copy is
// first cleared with the source's background pixel, so that the part a source narrower (or lower)
// than 48 pixels does not cover holds no stray bits.
HBITMAP CutTo48(HBITMAP source, int width, int height)
{
    HDC screen = GetDC(nullptr);
    HBITMAP copy = CreateCompatibleBitmap(screen, kSide, kSide);
    HDC src = CreateCompatibleDC(screen);
    HDC dst = CreateCompatibleDC(screen);
    ReleaseDC(nullptr, screen);
    bool ok = copy && src && dst;
    if (ok) {
        HGDIOBJ oldSrc = SelectObject(src, source);
        HGDIOBJ oldDst = SelectObject(dst, copy);
        // Only one side need exceed 48, so the other may be too short to have a pixel at (2, 2);
        // white is used then.
        COLORREF bg = (width > 2 && height > 2) ? GetPixel(src, 2, 2) : RGB(255, 255, 255);
        HBRUSH brush = CreateSolidBrush(bg == CLR_INVALID ? RGB(255, 255, 255) : bg);
        RECT all = {0, 0, kSide, kSide};
        if (brush) {
            FillRect(dst, &all, brush);
            DeleteObject(brush);
        }
        // A source of 100 x 20 copies 48 x 20 pixels, and rows 20 to 47 keep the fill.
        ok = BitBlt(dst, 0, 0, width < kSide ? width : kSide, height < kSide ? height : kSide, src, 0, 0, SRCCOPY) != 0;
        // Both bitmaps must leave their contexts before these are deleted and before the copy is
        // used elsewhere.
        SelectObject(src, oldSrc);
        SelectObject(dst, oldDst);
    }
    if (src) DeleteDC(src);
    if (dst) DeleteDC(dst);
    if (!ok && copy) {
        DeleteObject(copy);
        copy = nullptr;
    }
    return copy;
}

// One icon of `size` (16 or 32) from the window values and mask, every `step`-th cell.
HICON CreateIconFromGrid(HMODULE module, const BITMAPINFOHEADER* source, const uint32_t values[kWin][kWin],
                         const uint8_t mask[kWin][kWin], int size)
{
    // 1 for the large icon, 2 for the small one, which therefore takes the cells of even rows and
    // columns without any blending.
    const int step = kWin / size;
    const int bits = source->biBitCount;
    const uint32_t colours = bits < 9 ? 1u << bits : 0;
    const uint32_t stride = DibStride(size, bits);
    const uint32_t imageBytes = stride * uint32_t(size);

    uint8_t andMask[kWin * kWin / 8];
    memset(andMask, 0, sizeof andMask);
    const int andStride = size / 8;
    // A set bit keeps the screen pixel. For the 16 x 16 icon, mask cell (0, 18) becomes column 9,
    // which is bit 0x40 of the row's second byte.
    for (int r = 0; r < size; ++r)
        for (int c = 0; c < size; ++c)
            if (mask[r * step][c * step])
                andMask[r * andStride + c / 8] |= uint8_t(0x80 >> (c % 8));

    // A 32 x 32 icon at 4 bits needs 40 + 64 + 512 = 616 bytes.
    const uint32_t total = 40 + 4 * colours + imageBytes;
    HGLOBAL handle = GlobalAlloc(GHND, total);
    if (!handle)
        return nullptr;
    auto* dib = static_cast<BITMAPINFOHEADER*>(GlobalLock(handle));
    if (!dib) {
        GlobalFree(handle);
        return nullptr;
    }
    // The source header supplies planes and depth; the fields that depend on the icon's size are
    // replaced below.
    memcpy(dib, source, 40);
    memcpy(reinterpret_cast<uint8_t*>(dib) + 40, reinterpret_cast<const uint8_t*>(source) + 40, 4 * colours);
    dib->biWidth = size;
    dib->biHeight = size;
    dib->biClrUsed = colours;
    dib->biCompression = BI_RGB;
    // Equals imageBytes, because rows of 16 or 32 pixels need no padding at the depths the caller
    // lets through.
    dib->biSizeImage = uint32_t(size) * uint32_t(size) * uint32_t(bits) / 8;
    uint8_t* rows = reinterpret_cast<uint8_t*>(dib) + 40 + 4 * colours;
    for (int r = 0; r < size; ++r) {
        uint8_t* row = rows + size_t(size - 1 - r) * stride;   // bottom-up
        for (int c = 0; c < size; ++c)
            WritePixel(row, c, bits, values[r * step][c * step]);
    }
    GlobalUnlock(handle);

    HBITMAP ddb = DIBToDDB(handle);   // frees the DIB
    if (!ddb)
        return nullptr;
    HICON icon = nullptr;
    BITMAP bm;
    if (GetObjectW(ddb, sizeof bm, &bm) == sizeof bm) {
        // CreateIcon wants colour bits in the device's own format, which is why the picture takes
        // the detour through a device bitmap and its raw bytes.
        const LONG bytes = LONG(bm.bmWidthBytes) * bm.bmHeight * bm.bmPlanes;
        if (void* xorBits = AllocHeapZeroed(uint32_t(bytes))) {
            if (GetBitmapBits(ddb, bytes, xorBits) == bytes)
                icon = CreateIcon(module, size, size, BYTE(bm.bmPlanes), BYTE(bm.bmBitsPixel), andMask,
                                  static_cast<const BYTE*>(xorBits));
            FreeHeap(xorBits);
        }
    }
    DeleteObject(ddb);
    return icon;
}

} // namespace

int MakeIconsFromBitmap(HMODULE module, HBITMAP bitmap, HICON* icon16, HICON* icon32)
{
    if (!bitmap || (!icon16 && !icon32))
        return 0;
    BITMAP bm;
    if (GetObjectType(bitmap) != OBJ_BITMAP || GetObjectW(bitmap, sizeof bm, &bm) != sizeof bm)
        return 0;

    HBITMAP cut = nullptr;
    // A bitmap of 48 or less on both sides is not cut, and unless it is exactly 48 x 48 the size
    // test further down refuses it.
    if (bm.bmWidth > kSide || bm.bmHeight > kSide) {
        cut = CutTo48(bitmap, bm.bmWidth, bm.bmHeight);
        if (!cut)
            return 0;
        // Redirects only the local handle; the caller's bitmap is left alone.
        bitmap = cut;
    }
    BITMAPINFOHEADER* dib = BitmapToDIB(bitmap, 0, nullptr);
    if (cut)
        DeleteObject(cut);
    if (!dib)
        return 0;

    int result = 0;
    // Rounds the depth up to a class, which must then equal the real depth. 16 and 32 bits both
    // fall into class 24 and are refused, as is 1 bit, so 4, 8 and 24 remain.
    int bits = dib->biBitCount <= 1 ? 1 : dib->biBitCount <= 4 ? 4 : dib->biBitCount <= 8 ? 8 : 24;
    Grid* grid = static_cast<Grid*>(AllocHeapZeroed(sizeof(Grid)));
    if (grid && dib->biPlanes == 1 && dib->biWidth == kSide && dib->biHeight == kSide && bits != 1 &&
        dib->biBitCount == bits) {
        // For 4 and 8 bits a count of zero means a full table. At 24 bits any entries present are
        // still counted, because the pixel rows begin after them.
        const uint32_t colours = bits < 9 ? (dib->biClrUsed ? dib->biClrUsed : 1u << bits) : dib->biClrUsed;
        const uint8_t* rows = reinterpret_cast<const uint8_t*>(dib) + 40 + 4 * colours;
        const uint32_t stride = DibStride(kSide, bits);
        for (int r = 0; r < kSide; ++r)
            for (int c = 0; c < kSide; ++c)
                grid->v[r][c] = ReadPixel(rows + size_t(kSide - 1 - r) * stride, c, bits);

        const uint32_t bg = grid->v[2][2];
        const uint32_t black = BlackValue(dib, bits, colours);
        // Wipes a two-cell border, so that a frame drawn there counts neither as content nor as a
        // barrier to the walks.
        for (int i = 0; i < kSide; ++i)
            for (int edge : {0, 1, 46, 47}) {
                grid->v[edge][i] = bg;
                grid->v[i][edge] = bg;
            }

        // Content box. The bottom is the last row with content (at most 45), kept within 32 rows
        // of the top, so that a drawing of 32 rows survives whole.
        int top = 0, last = -1;
        for (int r = 2; r <= 45; ++r)
            if (RowHasContent(*grid, r, bg)) {
                if (last < 0)
                    top = r;
                last = r;
            }
        // A drawing that starts at row 32 or lower yields no icons. A picture without content
        // keeps top at 0 and goes on.
        if (top < 32) {
            int bottom = last < 0 ? top + 31 : last;
            // Content from row 5 to row 45 is cut at row 36, which makes 32 rows.
            if (bottom - top > 31)
                bottom = top + 31;
            int left = kSide, right = -1;
            for (int r = top; r <= bottom && last >= 0; ++r)
                for (int c = 2; c <= 45; ++c)
                    if (grid->v[r][c] != bg) {
                        if (c < left) left = c;
                        if (c > right) right = c;
                    }
            // Reached only when the picture is all background; columns 8 to 39 are the middle 32
            // of 48.
            if (right < 0) {
                left = 8;
                right = 39;
            }
            // Wider drawings lose their right side, not their left.
            if (right - left > 31)
                right = left + 31;
            for (int r = bottom + 1; r <= 45; ++r)
                for (int c = 0; c < kSide; ++c)
                    grid->v[r][c] = bg;

            // Centres the box. With left 10 and right 29 the margin is (10 - 29 + 32) / 2 = 6, so
            // the window starts at column 4 and leaves six free columns on each side.
            const int col0 = left - (left - right + 32) / 2;
            const int row0 = top - (top - bottom + 32) / 2;
            static uint32_t window[kWin][kWin];
            static uint8_t mask[kWin][kWin];
            for (int r = 0; r < kWin; ++r)
                for (int c = 0; c < kWin; ++c) {
                    const int gr = row0 + r, gc = col0 + c;
                    // A small drawing near the edge can push the window off the grid: left 2 and
                    // right 5 give a start column of -12. Cells outside count as background.
                    window[r][c] = (gr >= 0 && gr < kSide && gc >= 0 && gc < kSide) ? grid->v[gr][gc] : bg;
                }
            // The buffer is static and still holds the marks of the previous call.
            memset(mask, 0, sizeof mask);

            auto fillable = [&](int r, int c) {
                // The mask test is what ends a walk when the background is itself black, since
                // filling a cell then does not change its value.
                return r >= 0 && r < kWin && c >= 0 && c < kWin && !mask[r][c] && window[r][c] == bg;
            };
            // Follows a single path without backtracking, trying left, up, right and down in that
            // order, and stops where no neighbour is fillable. On an empty window it runs along
            // row 0 to the right, back along row 1, and so on through all 1024 cells. Around a
            // drawing, what one path passes by is left to walks from other starting cells.
            auto walk = [&](int r, int c) {
                if (!fillable(r, c))
                    return;
                for (;;) {
                    window[r][c] = black;
                    mask[r][c] = 1;
                    if (fillable(r, c - 1)) --c;
                    else if (fillable(r - 1, c)) --r;
                    else if (fillable(r, c + 1)) ++c;
                    else if (fillable(r + 1, c)) ++r;
                    else break;
                }
            };
            // Every edge cell gets its turn as a start; one already marked or holding content
            // returns at once.
            for (int i = 0; i < kWin; ++i) {
                walk(i, 0);
                walk(i, kWin - 1);
                walk(0, i);
                walk(kWin - 1, i);
            }

            // The 32 x 32 icon first; a failed 16 x 16 one takes it back, so that a failure hands
            // out nothing and leaves both out pointers as they were.
            HICON made32 = CreateIconFromGrid(module, dib, window, mask, 32);
            HICON made16 = made32 && icon16 ? CreateIconFromGrid(module, dib, window, mask, 16) : nullptr;
            if (made32 && icon16 && !made16) {
                DestroyIcon(made32);
            } else if (made32) {
                // The large icon is made even when only the small one was asked for, and is
                // dropped here.
                if (icon32)
                    *icon32 = made32;
                else
                    DestroyIcon(made32);
                if (icon16)
                    *icon16 = made16;
                result = 1;
            }
        }
    }
    if (grid)
        FreeHeap(grid);
    // Kept until now because both icons take their header and colour table from it.
    FreeGlobal(dib);
    return result;
}

} // namespace qiv

// Packed DIBs of image objects, band transfers of rows, DIB type codes, palettes, GDI bitmaps.
#include "items/PackedDib.h"
#include "items/ImgTypes.h"
#include "core/Memory.h"
#include "core/XQivUtil.h"
#include "core/LinkContext.h"
#include "links/LinkItems.h"
#include "links/bridge16/Marshal16.h"
#include "DibHeader.h"
#include <string.h>
#include <vector>

namespace qiv {

namespace {

// Shared by reading and writing, allocated on first use and kept for later transfers. A running
// transfer holds the pointer in a local variable, so FreeBandBuffer must not be called from a
// progress callback.
uint8_t* g_band = nullptr;

const KernelRgbQuad kWhiteFirst[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
const KernelRgbQuad kBlackFirst[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};

// DIB rows are padded to whole 32-bit words: 10 pixels of 24 bits are 240 bits, rounded up to 8
// words or 32 bytes. The 64-bit product keeps wide rows from wrapping.
uint32_t StrideFor(uint32_t width, uint32_t bits) { return uint32_t(((uint64_t(width) * bits + 31) / 32) * 4); }

uint32_t DibBitsFor(uint32_t type) {
    switch (type) {
    case IMG_BILEVEL: return 1;
    case IMG_GRAY4: case IMG_PAL4: return 4;
    case IMG_GRAY8: case IMG_PAL8: return 8;
    case IMG_RGB24: return 24;
    }
    // 0 marks a type that has no DIB form here; the callers take it as a reason to refuse the
    // request.
    return 0;
}

void GrayRamp(KernelRgbQuad* t, uint32_t n) {
    // Even steps that end at 255: 17 for 16 entries, 1 for 256 and 255 for 2. A single entry gets
    // step 0 and stays black, without a division by zero.
    const uint32_t step = n > 1 ? 255 / (n - 1) : 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t v = uint8_t(i * step);
        t[i] = KernelRgbQuad{v, v, v, 0};
    }
}

KernelRgbQuad* TableOf(BITMAPINFOHEADER* h) {
    // The table is taken to start right after a 40-byte header, so a DIB with a longer header must
    // not be passed to the functions that use this.
    return reinterpret_cast<KernelRgbQuad*>(reinterpret_cast<uint8_t*>(h) + 40);
}
const KernelRgbQuad* TableOf(const BITMAPINFOHEADER* h) {
    return reinterpret_cast<const KernelRgbQuad*>(reinterpret_cast<const uint8_t*>(h) + 40);
}

// Colour-table entries a DIB really carries (biClrUsed, or the full size for 1 to 8 bits).
uint32_t EntriesOf(const BITMAPINFOHEADER* h) {
    // Examples: a 4-bit DIB with biClrUsed 0 or 20 has 16 entries, with 10 it has 10. Above 8 bits
    // the count is optional, and one beyond 256 is taken as none.
    if (h->biBitCount > 8) return h->biClrUsed <= 256 ? h->biClrUsed : 0;
    const uint32_t full = 1u << h->biBitCount;
    return h->biClrUsed == 0 || h->biClrUsed > full ? full : h->biClrUsed;
}

bool GrayTable(const BITMAPINFOHEADER* h, uint32_t n) {
    const KernelRgbQuad* t = TableOf(h);
    for (uint32_t i = 0; i < n; ++i)
        if (t[i].red != t[i].green || t[i].green != t[i].blue) return false;
    return true;
}

} // namespace

uint8_t* GetBandBuffer() {
    if (!g_band) g_band = static_cast<uint8_t*>(AllocGlobalZeroed(kBandBufferBytes));
    return g_band;
}

void FreeBandBuffer() {
    if (g_band) FreeGlobal(g_band);
    g_band = nullptr;
}

// ---------------------------------------------------------------------------------------------

BITMAPINFOHEADER* MakePackedDIBFromImage(ImageObject* image, uint32_t type, uint32_t flags, int resolutionAsStored,
                                         uint32_t rows, int fullTableRoom) {
    // Builds the header and colour table only; the pixels are left for the caller to fill. The
    // block must go back through FreePackedDIB with the same flags.
    if (!image || !image->loaded) return nullptr;
    const uint32_t bits = DibBitsFor(type);
    if (!bits) return nullptr;
    KernelImageInfo info{};
    if (!KernelOk(KernelGetImageInfo(image, &info))) return nullptr;

    const uint32_t own = GetImageType(image);
    const uint32_t full = bits <= 8 ? 1u << bits : 0;
    int32_t paletteCount = 0;
    const KernelRgbQuad* palette = nullptr;
    // The image's own palette is used only when its type is kept. The count is then held between 0
    // and the table size of the depth, which bounds the copy further down.
    if (type == own && type != IMG_RGB24 && type != IMG_GRAY8) {
        palette = KernelGetPalette(image, &paletteCount);
        if (!palette || paletteCount < 0) paletteCount = 0;
        if (uint32_t(paletteCount) > full) paletteCount = int32_t(full);
    }
    // An 8-bit palette image with 100 colours gets a table of 100, or of 256 with
    // DIB_FULL_OWN_TABLE; the entries after the first 100 then stay zero from the clearing of the
    // block.
    uint32_t colours;
    if (type == IMG_RGB24) colours = 0;
    else if (type == IMG_GRAY8) colours = 256;
    else if (type == own) colours = (paletteCount == 0 || (flags & DIB_FULL_OWN_TABLE)) ? full : uint32_t(paletteCount);
    else colours = full;

    const uint32_t stride = StrideFor(info.width, bits);
    const uint32_t headerPart = 40 + 4 * colours;
    const uint64_t pixelSize = uint64_t(rows) * stride;
    // Besides 4 spare bytes, fullTableRoom adds the space a short table lacks: 10 colours at 4
    // bits add 4 x 6 = 24 bytes. The room lies at the end of the block, so the pixels still follow
    // the short table directly.
    const uint32_t extra = 4 + ((fullTableRoom && bits <= 8) ? 4 * (full - colours) : 0);
    const uint64_t total = headerPart + pixelSize + extra;
    // Past this check the total fits in 31 bits, so the narrowing casts below lose nothing.
    if (total > 0x7fffffffu) return nullptr;

    BITMAPINFOHEADER* h;
    if (flags & DIB_16BIT_MEMORY) {
        // For a 16-bit caller: a block of 16-bit global memory, kept in the current link item.
        if (!GetCurrentLinkItem()) return nullptr;
        uint32_t block = 0;
        if (pixelSize < 128) {
            h = static_cast<BITMAPINFOHEADER*>(Alloc16BitGlobal(uint32_t(total), &block));
        } else {
            h = static_cast<BITMAPINFOHEADER*>(Alloc16BitGlobalLarge(uint32_t(total), &block));
            // As in the branch for ordinary memory, only the header and table are cleared in a
            // large block; its pixels are undefined until rows are stored.
            if (h) memset(h, 0, headerPart);
        }
        if (!h) return nullptr;
        SetLinkItemDib16(block);
    } else if (pixelSize < 128) {
        h = static_cast<BITMAPINFOHEADER*>(AllocGlobalZeroed(uint32_t(total)));
    } else {
        h = static_cast<BITMAPINFOHEADER*>(AllocGlobal(uint32_t(total)));
        if (h) memset(h, 0, headerPart);
    }
    if (!h) return nullptr;

    h->biSize = 40;
    h->biWidth = info.width;
    // The height is the number of rows asked for, not that of the image, so a DIB can hold just a
    // band. A positive height makes it bottom-up.
    h->biHeight = LONG(rows);
    h->biPlanes = 1;
    h->biBitCount = WORD(bits);
    h->biCompression = BI_RGB;
    h->biSizeImage = uint32_t(pixelSize);
    // A missing vertical resolution takes the horizontal one. With resolutionAsStored the fields
    // hold plain dpi instead of pixels per metre.
    const LONG xdpi = info.dpi, ydpi = info.yDpi ? info.yDpi : info.dpi;
    h->biXPelsPerMeter = resolutionAsStored ? xdpi : DpiToPpm(xdpi);
    h->biYPelsPerMeter = resolutionAsStored ? ydpi : DpiToPpm(ydpi);
    h->biClrUsed = colours;

    KernelRgbQuad* t = TableOf(h);
    bool ok = true;
    if (type == IMG_RGB24) {
    } else if (type == IMG_GRAY8) {
        GrayRamp(t, 256);
    } else if (type == own) {
        // A palette image without a colour table gets the default ramp of its depth.
        if (paletteCount > 0) memcpy(t, palette, 4 * size_t(paletteCount));
        else GrayRamp(t, colours);
    } else if (type == IMG_BILEVEL) {
        t[0] = kBlackFirst[0];
        t[1] = kBlackFirst[1];
    } else if (type == IMG_GRAY4) {
        GrayRamp(t, 16);
    } else {   // palette 4 or 8 from another type
        if (own == IMG_BILEVEL) {
            GrayRamp(t, full);
        } else if (own == IMG_GRAY4 && type == IMG_PAL4) {
            // Here the 4-bit gray image's own palette is carried over, cut to 16 entries; without
            // one the ramp stands in.
            int32_t n = 0;
            const KernelRgbQuad* p = KernelGetPalette(image, &n);
            if (p && n > 0) memcpy(t, p, 4 * size_t(n > 16 ? 16 : n));
            else GrayRamp(t, 16);
        } else if ((own == IMG_GRAY4 || own == IMG_GRAY8) && type == IMG_PAL8) {
            GrayRamp(t, 256);
        } else if (own == IMG_GRAY8) {
            // Only IMG_PAL4 gets this far from 8-bit gray, since IMG_PAL8 took the branch above,
            // so 16 entries are the full table.
            int32_t used = 0;
            ok = QuantizePalette(image, t, 16, &used, type) != 0;
        } else {
            // The number of colours found is not carried into the header: biClrUsed keeps the full
            // size, which the pixel offset depends on.
            int32_t used = 0;
            ok = QuantizePalette(image, t, int32_t(full), &used, type) != 0;
        }
    }
    if (!ok) {
        FreePackedDIB(h, flags);
        return nullptr;
    }
    return h;
}

void FreePackedDIB(BITMAPINFOHEADER* dib, uint32_t flags) {
    if (!dib) return;
    if (flags & DIB_16BIT_MEMORY) {
        // The block handle is not in the DIB but in the current link item, so that item must be
        // the one that was current at allocation. Taking it, unfixing the block and freeing it go
        // in this order.
        const uint32_t block = TakeLinkItemDib16();
        Unfix16BitBlock(dib, block);
        Free16BitGlobal(block);
    } else {
        FreeGlobal(dib);
    }
}

// ---------------------------------------------------------------------------------------------

int ReadRowsFromImage(uint8_t* buffer, uint32_t bufferStride, ImageObject* image, uint32_t type,
                      const BITMAPINFOHEADER* dib, uint32_t flags, uint32_t first, uint32_t count,
                      RowProgressFn progress, void* data) {
    if (!buffer || !image) return 0;
    const uint32_t bits = DibBitsFor(type);
    if (!bits) return 0;
    // Gray 4-bit rows are asked for under the palette code of the same depth, unlike in
    // WriteRowsToImage, which uses the type's own code.
    const uint16_t code = uint16_t(type == IMG_GRAY4 ? KT_PAL4 : ImgTypeRuxCode(type));
    uint8_t* band = GetBandBuffer();
    if (!band) return 0;
    const uint16_t mode = (flags & ROWS_BOTTOM_UP) ? kRowsBottomUp : 0;

    const KernelRgbQuad* table = nullptr;
    int32_t entries = 0;
    // A DIB with biClrUsed 0 hands over no table here, even though its depth implies one; the rows
    // are then read without a palette.
    if (dib && dib->biClrUsed && dib->biBitCount <= 8) {
        table = TableOf(dib);
        entries = int32_t(EntriesOf(dib));
    }
    // The fixed two-colour table takes precedence over the one from the DIB.
    if (flags & ROWS_FIXED_TABLE) {
        table = kWhiteFirst;
        entries = 2;
    }

    KernelImageInfo info{};
    if (!KernelOk(KernelGetImageInfo(image, &info))) return 0;
    const uint32_t width = info.width, height = info.height;
    // Written as a subtraction because first + count could wrap: 10 + 0xFFFFFFFF would give 9 and
    // pass.
    if (first > height || count > height - first) return 0;
    const uint32_t outStride = StrideFor(width, bits);
    const uint32_t rowBytes = outStride < bufferStride ? outStride : bufferStride;
    const int32_t imageRow = GetImageRowBytes(image);
    if (imageRow <= 0 || outStride == 0) return 0;
    // A band has to fit the limit both in the image's own row format and in the output format, so
    // the larger of the two row sizes decides how many rows are read at once.
    uint32_t bandRows = kBandLimit / uint32_t(imageRow);
    if (kBandLimit / outStride < bandRows) bandRows = kBandLimit / outStride;
    // A row wider than the band buffer (24-bit rows from 21846 pixels) is read on its own, into
    // the caller's buffer when a whole row fits there, else through a buffer of one row.
    std::vector<uint8_t> wideRow;
    const bool wide = bandRows == 0;
    if (wide) {
        bandRows = 1;
        if (bufferStride < outStride) {
            try {
                wideRow.resize(outStride);
            } catch (...) {
                return 0;
            }
            band = wideRow.data();
        }
    }
    if (progress && !progress(data, 0)) return 0;

    uint32_t done = 0;
    while (done < count) {
        const uint32_t remaining = count - done;
        const uint32_t n = remaining < bandRows ? remaining : bandRows;
        RasterRect r;
        uint8_t* dest;
        if (mode) {   // bands from the top of the range; the buffer fills from its end
            // Bottom-up, first counts from the image's last row. With height 100, first 10, count
            // 50 and bands of 20, the tops are 40, 60 and 80 and the bands land at buffer rows 30,
            // 10 and 0.
            r.top = int32_t(height - first - remaining);
            dest = buffer + size_t(remaining - n) * bufferStride;
        } else {
            r.top = int32_t(first + done);
            dest = buffer + size_t(done) * bufferStride;
        }
        r.left = 0;
        r.right = int32_t(width);
        r.bottom = r.top + int32_t(n);
        // Rows go straight into the caller's buffer when the strides agree.
        uint8_t* target = bufferStride == outStride || (wide && bufferStride > outStride) ? dest : band;
        const int32_t st = table ? RasterReadRowsPalette(image, &r, -1, mode, code, table, entries, target)
                                 : RasterReadRows(image, &r, -1, mode, code, target);
        if (st != 0) return 0;
        // Band rows lie outStride apart, the caller's bufferStride apart, hence the copy row by
        // row. rowBytes is the smaller of the two, so a narrow caller's row is not overrun.
        if (target == band)
            for (uint32_t i = 0; i < n; ++i) memcpy(dest + size_t(i) * bufferStride, band + size_t(i) * outStride, rowBytes);
        done += n;
        // A callback that returns 0 ends the transfer as a failure; rows delivered before that
        // stay in the buffer. The 64-bit product keeps the percentage right for large counts.
        if (progress && !progress(data, int(uint64_t(done) * 100 / count))) return 0;
    }
    return 1;
}

int ReadRowsFromImageQuiet(uint8_t* buffer, uint32_t bufferStride, ImageObject* image, uint32_t type,
                           const BITMAPINFOHEADER* dib, uint32_t flags, uint32_t first, uint32_t count) {
    return ReadRowsFromImage(buffer, bufferStride, image, type, dib, flags, first, count, nullptr, nullptr);
}

namespace {

// Indices of a row become the gray levels of the table's red bytes.
void RemapGray(uint8_t* row, uint32_t pixels, uint32_t bits, const KernelRgbQuad* t, uint32_t entries) {
    if (bits == 8) {
        // Indices past the end of the table become 0, because the lookup starts out zeroed.
        uint8_t lut[256] = {};
        for (uint32_t i = 0; i < entries && i < 256; ++i) lut[i] = t[i].red;
        for (uint32_t x = 0; x < pixels; ++x) row[x] = lut[row[x]];
    } else if (bits == 4) {
        uint8_t hi[16] = {};
        // A 4-bit level is the upper half of the 8-bit one: 255 becomes 15, 17 becomes 1.
        for (uint32_t i = 0; i < entries && i < 16; ++i) hi[i] = t[i].red >> 4;
        const uint32_t whole = pixels / 2;
        for (uint32_t b = 0; b < whole; ++b) row[b] = uint8_t(hi[row[b] >> 4] << 4 | hi[row[b] & 15]);
        // With 5 pixels the first two bytes are full and the third holds one pixel in its high
        // half; its unused low half is set to 0.
        if (pixels & 1) row[whole] = uint8_t(hi[row[whole] >> 4] << 4);
    }
}

} // namespace

int WriteRowsToImage(const RowTransfer& t) {
    if (!t.rows || !t.image) return 0;
    const uint32_t bits = DibBitsFor(t.type);
    if (!bits) return 0;
    const uint16_t code = uint16_t(ImgTypeRuxCode(t.type));
    const uint16_t mode = (t.flags & ROWS_BOTTOM_UP) ? kRowsBottomUp : 0;
    KernelImageInfo info{};
    if (!KernelOk(KernelGetImageInfo(t.image, &info))) return 0;
    const uint32_t height = info.height;
    if (t.first > height || t.count > height - t.first) return 0;

    // The width comes from the stride and is capped by the image: 96 bytes at 24 bits make 32
    // pixels, cut to 31 for an image 31 pixels wide. A stride shorter than the image's rows writes
    // only the left part.
    uint32_t pixels = uint32_t(uint64_t(t.stride) * 8 / bits);
    if (pixels > info.width) pixels = info.width;
    if (pixels == 0) return 0;
    const uint32_t bandStride = StrideFor(pixels, bits);

    // The colour table, always handed over with its full 2^bits entries: a shorter table is
    // padded (black) so that the raster library never reads past it.
    KernelRgbQuad table[256];
    const KernelRgbQuad* src = nullptr;
    uint32_t entries = 0;
    if (t.dib && t.dib->biClrUsed && t.dib->biBitCount <= 8) {
        src = TableOf(t.dib);
        entries = EntriesOf(t.dib);
    }
    // Kept before the fixed table can replace src, since remapping needs the levels of the DIB's
    // own table.
    const KernelRgbQuad* remapTable = src;
    const uint32_t remapEntries = entries;
    if (t.flags & ROWS_FIXED_TABLE) {
        src = (t.flags & ROWS_BLACK_FIRST) ? kBlackFirst : kWhiteFirst;
        entries = 2;
    }
    const bool remap = (t.flags & ROWS_REMAP_GRAY) && remapTable && (bits == 4 || bits == 8);
    bool useTable = src && !(t.flags & ROWS_NO_TABLE) && bits <= 8;
    // Remapped rows hold gray levels, which a table would map a second time.
    if (remap) useTable = false;
    if (useTable) {
        const uint32_t full = 1u << bits;
        // At most 2^bits entries are copied, so a 256-entry table used with 4-bit rows gives its
        // first 16.
        const uint32_t n = entries < full ? entries : full;
        memcpy(table, src, 4 * n);
        memset(table + n, 0, 4 * (full - n));
    }

    // Rows go straight from the source only if their spacing already suits the raster library.
    // Remapping always works on a copy, because it changes bytes in place and the caller's rows
    // are const.
    const bool direct = t.stride == bandStride && !(t.flags & ROWS_ALWAYS_COPY) && !remap;
    uint8_t* band = nullptr;
    uint32_t bandRows = kWriteBandRows;
    if (t.progress) {
        // The smaller bands used with a callback make it run more often during a large transfer.
        const uint32_t p = kProgressBandBytes / bandStride;
        if (p < bandRows) bandRows = p;
        if (!t.progress(t.data, 0)) return 0;
    }
    if (!direct) {
        band = GetBandBuffer();
        if (!band) return 0;
        const uint32_t fit = kBandLimit / bandStride;
        if (fit < bandRows) bandRows = fit;
    }
    // When a single row exceeds the limit in force, bandRows is 0 and the call ends before the
    // image is touched; the loop below could not advance with it.
    if (bandRows == 0) return 0;
    // The source may be spaced more tightly than a DIB: 5 bytes per row at 8 bits give a band
    // stride of 8, of which 5 are copied and the rest lies outside the pixels.
    const uint32_t copyBytes = t.stride < bandStride ? t.stride : bandStride;

    uint32_t done = 0;
    while (done < t.count) {
        const uint32_t remaining = t.count - done;
        const uint32_t n = remaining < bandRows ? remaining : bandRows;
        // Bottom-up, the band is the last n of the remaining source rows.
        const uint32_t srcRow = mode ? remaining - n : done;
        const uint8_t* rows = t.rows + size_t(srcRow) * t.stride;
        if (!direct) {
            for (uint32_t i = 0; i < n; ++i) {
                uint8_t* o = band + size_t(i) * bandStride;
                memcpy(o, rows + size_t(i) * t.stride, copyBytes);
                if (remap) RemapGray(o, pixels, bits, remapTable, remapEntries);
            }
            rows = band;
        }
        RasterRect r;
        r.left = 0;
        r.right = int32_t(pixels);
        // The same reckoning as in ReadRowsFromImage: bottom-up, first counts from the bottom edge
        // and the bands move down from the top of the range.
        r.top = int32_t(mode ? height - t.first - remaining : t.first + done);
        r.bottom = r.top + int32_t(n);
        const int32_t st = useTable ? RasterWriteRowsPalette(t.image, &r, -1, mode, code, table, rows)
                                    : RasterWriteRows(t.image, &r, -1, mode, code, rows);
        // Bands written before a failure remain in the image; nothing is rolled back.
        if (st != 0) return 0;
        done += n;
        if (t.progress && !t.progress(t.data, int(uint64_t(done) * 100 / t.count))) return 0;
    }
    return 1;
}

int WriteDIBToImage(ImageObject* image, uint32_t first, const BITMAPINFOHEADER* dib, RowProgressFn progress,
                    void* data) {
    // The rows are handed on as bottom-up, which only a positive height describes, so top-down
    // DIBs are refused.
    if (!image || !dib || dib->biHeight <= 0) return 0;
    RowTransfer t{};
    t.type = ImgTypeValue(DibKernelTypeCode(dib));
    t.flags = ROWS_BOTTOM_UP;
    // A gray table that is not the plain ramp gives indices that differ from the levels. If index
    // 0 means 255, for example, a pixel 0 has to be stored as 255.
    if ((t.type == IMG_GRAY4 || t.type == IMG_GRAY8) && IsNonGrayPalette(dib)) t.flags |= ROWS_REMAP_GRAY | ROWS_ALWAYS_COPY;
    t.rows = DibBits(dib);
    t.stride = uint32_t(DibRowStride(dib));
    t.image = image;
    t.dib = dib;
    t.first = first;
    t.count = uint32_t(dib->biHeight);
    t.progress = progress;
    t.data = data;
    return WriteRowsToImage(t);
}

// ---------------------------------------------------------------------------------------------

uint32_t DibKernelTypeCode(const BITMAPINFOHEADER* dib) {
    switch (dib->biBitCount) {
    case 2: return KT_GRAY2;
    // Gray here means equal red, green and blue in each entry, in whatever order the levels come.
    // A count of 0 or above 16 is read as 16.
    case 4: return GrayTable(dib, dib->biClrUsed && dib->biClrUsed <= 16 ? dib->biClrUsed : 16) ? KT_GRAY4 : KT_PAL4;
    case 8: return GrayTable(dib, dib->biClrUsed && dib->biClrUsed <= 256 ? dib->biClrUsed : 256) ? KT_GRAY8 : KT_PAL8;
    case 15: return KT_RGB15;
    case 16: return KT_RGB16;
    case 24: return KT_RGB24;
    case 32: return KT_RGB32;
    }
    // Depths not listed above, 1 bit among them, are treated as bilevel.
    return KT_BILEVEL;
}

int IsNonGrayPalette(const BITMAPINFOHEADER* dib) {
    // Stricter than the gray test in DibKernelTypeCode: entry i must be exactly i x 17 at 4 bits
    // or i at 8 bits. An inverted gray ramp therefore counts as gray there and still returns 1
    // here. Only red is compared, so the caller settles first that the table is gray.
    const KernelRgbQuad* t = TableOf(dib);
    if (dib->biBitCount == 4) {
        const uint32_t n = dib->biClrUsed && dib->biClrUsed <= 16 ? dib->biClrUsed : 16;
        for (uint32_t i = 0; i < n; ++i)
            if (t[i].red != i * 17) return 1;
    } else if (dib->biBitCount == 8) {
        const uint32_t n = dib->biClrUsed && dib->biClrUsed <= 256 ? dib->biClrUsed : 256;
        for (uint32_t i = 0; i < n; ++i)
            if (t[i].red != i) return 1;
    }
    return 0;
}

int QuantizePalette(ImageObject* image, KernelRgbQuad* table, int32_t entries, int32_t* used, uint32_t type) {
    int32_t count = 0;
    // The table must have room for the given number of entries; count receives how many were
    // found, and only those are adjusted and reported.
    if (RasterBuildPalette(image, table, entries, &count) != 0) return 0;
    if (type == IMG_GRAY4 || type == IMG_GRAY8 || type == IMG_PAL4 || type == IMG_PAL8) RasterAdjustPalette(table, count);
    if (used) *used = count;
    return 1;
}

int ComputeImagePalette(ImageObject* image) {
    const uint32_t type = GetImageType(image);
    // These types need no palette worked out from the pixels, so the call succeeds without doing
    // anything.
    if (type == IMG_BILEVEL || type == IMG_GRAY8 || type == IMG_RGB24) return 1;
    const int32_t entries = type == IMG_PAL8 ? 256 : 16;
    auto* table = static_cast<KernelRgbQuad*>(AllocHeapZeroed(uint32_t(4 * entries)));
    if (!table) return 0;
    int32_t used = 0;
    int ok = QuantizePalette(image, table, entries, &used, type);
    if (ok) ok = KernelOk(KernelSetPalette(image, table, used));
    FreeHeap(table);
    return ok;
}

// ---------------------------------------------------------------------------------------------

namespace {

// A block of the maker's shared memory for an image object; asked again while the low-memory
// handler lets it.
ImageObject* AllocSharedImageBlock() {
    for (;;) {
        if (void* p = VEZODOD_MemAlloc(sizeof(ImageObject), XQIV_MEM_KERNEL_OBJECT)) return static_cast<ImageObject*>(p);
        if (HandleLowMemory()) return nullptr;   // 1: give up
    }
}

} // namespace

ImageObject* ConvertImageForItem(ImageObject* image, uint32_t type, uint32_t flags, RowProgressFn progress, void* data) {
    if (!image || !DibBitsFor(type)) return nullptr;
    KernelImageInfo info{};
    if (!KernelOk(KernelGetImageInfo(image, &info))) return nullptr;
    const uint32_t storage = ImgInternalType(type);
    ImageObject* copy = nullptr;
    bool copied = false;
    // An image already stored in the wanted form is duplicated instead of converted. The copy then
    // always gets the type stamp below, while a converted one gets it only if its type differs
    // from the storage type.
    if (GetImageStorageType(image) == storage) {
        copy = CopyImageLike(image);
        if (copy && !(KernelOk(KernelPrepareRaster(copy)) && KernelOk(KernelCopyRaster(copy, image)))) {
            // A copy without its raster is of no use, so it is deleted and the null pointer ends
            // the call below.
            DeleteImageObject(copy);
            copy = nullptr;
        }
        copied = true;
    } else {
        uint32_t mask = storage;
        copy = ConvertImageToTypes(image, &mask, 1, flags | CONVERT_FORCE, progress, data);
    }
    if (!copy) return nullptr;
    if (copied || type != storage) {   // stamped with the wanted type
        bool ok = true;
        KernelSetTypeCode(copy, uint16_t(ImgTypeRuxCode(type)));
        copy->bitsPerPixel = uint16_t(ImgTypeBitsPerPixel(type));
        if (type == IMG_BILEVEL || type == IMG_GRAY8 || type == IMG_RGB24) {
            if (type != IMG_RGB24) {
                // Asking for 0 rows yields just a header and the table for the type, which is all
                // that is wanted. Flags 0 mean global memory, so FreeGlobal is the matching
                // release.
                BITMAPINFOHEADER* h = MakePackedDIBFromImage(copy, type, 0, 1, 0, 0);
                ok = h != nullptr;
                if (ok) {
                    ok = KernelOk(KernelSetPalette(copy, TableOf(h), int32_t(h->biClrUsed)));
                    FreeGlobal(h);
                }
            }
        } else {
            // The remaining types take their palette from the copy's pixels, so the raster has to
            // be in place by now.
            ok = ComputeImagePalette(copy) != 0;
        }
        if (!ok) {
            DeleteImageObject(copy);
            return nullptr;
        }
    }
    ImageObject* shared = AllocSharedImageBlock();
    if (!shared) {
        DeleteImageObject(copy);
        return nullptr;
    }
    memcpy(shared, copy, sizeof(ImageObject));   // the object moves; the raster stays with its handle
    // Frees the old block alone: the raster now belongs to the shared object and must not be
    // deleted with it.
    FreeHeap(copy);
    return shared;
}

void FreeSharedImageCopy(ImageObject* image) {
    if (!image) return;
    // The page is released while the object still exists; only then does its block go back to the
    // shared allocator.
    KernelReleasePage(image, kReleaseAll);
    VEZODOD_MemFree(image);
}

namespace {

// 16- and 32-bit bit-field rows into a new 24-bit block.
BITMAPINFOHEADER* BitFieldsTo24(BITMAPINFOHEADER* h) {
    const uint32_t* masks = reinterpret_cast<const uint32_t*>(reinterpret_cast<uint8_t*>(h) + 40);
    const int bits = h->biBitCount;
    if (h->biCompression != BI_BITFIELDS || (bits != 16 && bits != 32)) return nullptr;
    int low[3], width[3];
    uint32_t m[3];
    for (int c = 0; c < 3; ++c) {   // red, green, blue
        // Each mask is reduced to its lowest bit and its run of ones: 0x07E0 gives low 5 and width
        // 6. An empty mask leaves both at 0 and its channel comes out as 0.
        m[c] = bits == 16 ? (masks[c] & 0xffff) : masks[c];
        low[c] = 0;
        width[c] = 0;
        if (m[c]) {
            while (!((m[c] >> low[c]) & 1)) ++low[c];
            while (low[c] + width[c] < 32 && ((m[c] >> (low[c] + width[c])) & 1)) ++width[c];
        }
    }
    const uint32_t w = uint32_t(h->biWidth), ht = uint32_t(h->biHeight);
    const uint32_t srcStride = StrideFor(w, bits), dstStride = StrideFor(w, 24);
    const uint64_t total = 40 + uint64_t(dstStride) * ht;
    if (total > 0x7fffffffu) return nullptr;
    auto* out = static_cast<BITMAPINFOHEADER*>(AllocGlobalZeroed(uint32_t(total)));
    if (!out) return nullptr;
    *out = *h;
    out->biBitCount = 24;
    out->biCompression = BI_RGB;
    out->biClrUsed = 0;
    out->biSizeImage = 0;
    // The source pixels start at 52: the 40-byte header plus three masks of 4 bytes. The new block
    // has no masks, so its pixels start at 40.
    const uint8_t* src = reinterpret_cast<const uint8_t*>(h) + 52;
    uint8_t* dst = reinterpret_cast<uint8_t*>(out) + 40;
    for (uint32_t y = 0; y < ht; ++y) {
        const uint8_t* s = src + size_t(y) * srcStride;
        uint8_t* d = dst + size_t(y) * dstStride;
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t px = bits == 16 ? uint32_t(s[2 * x] | s[2 * x + 1] << 8)
                                           : uint32_t(s[4 * x] | s[4 * x + 1] << 8 | s[4 * x + 2] << 16 | uint32_t(s[4 * x + 3]) << 24);
            uint8_t ch[3];
            for (int c = 0; c < 3; ++c) {
                // Narrow channels are shifted up to 8 bits with zeros below: a full 5-bit red of
                // 31 becomes 248, not 255.
                uint32_t v = (px & m[c]) >> low[c];
                if (8 - width[c] > 0) v <<= 8 - width[c];
                ch[c] = uint8_t(v);
            }
            // A 24-bit DIB stores blue first, while ch is in the order red, green, blue.
            d[3 * x] = ch[2];
            d[3 * x + 1] = ch[1];
            d[3 * x + 2] = ch[0];
        }
    }
    return out;
}

} // namespace

BITMAPINFOHEADER* BitmapToDIB(HBITMAP bitmap, int dpi, HPALETTE palette) {
    BITMAP bm;
    if (!bitmap || GetObjectW(bitmap, sizeof bm, &bm) != sizeof bm) return nullptr;
    if (bm.bmWidth <= 0 || bm.bmHeight <= 0) return nullptr;
    // Planes times bits gives the real depth, rounded up to one a DIB can have. A product that
    // fits none of the cases, such as 15, is fetched as 24 bits.
    const int planesBits = bm.bmPlanes * bm.bmBitsPixel;
    int depth;
    if (planesBits <= 1) depth = 1;
    else if (planesBits <= 4) depth = 4;
    else if (planesBits <= 8) depth = 8;
    else if (planesBits == 16) depth = 16;
    else if (planesBits == 32) depth = 32;
    else depth = 24;
    const uint32_t colours = depth < 9 ? 1u << depth : 0;
    // The 16- and 32-bit depths are fetched with masks and turned into 24 bits at the end, so the
    // caller receives 1, 4, 8 or 24 bits per pixel.
    const bool fields = depth == 16 || depth == 32;
    const uint32_t stride = StrideFor(uint32_t(bm.bmWidth), uint32_t(depth));
    const uint64_t total = uint64_t(stride) * uint32_t(bm.bmHeight) + (fields ? 52 : 40 + 4 * colours);
    if (total > 0x7fffffffu) return nullptr;
    auto* h = static_cast<BITMAPINFOHEADER*>(AllocGlobalZeroed(uint32_t(total)));
    if (!h) return nullptr;
    h->biSize = 40;
    h->biWidth = bm.bmWidth;
    h->biHeight = bm.bmHeight;
    h->biPlanes = 1;
    h->biBitCount = WORD(depth);
    h->biCompression = fields ? BI_BITFIELDS : BI_RGB;
    h->biXPelsPerMeter = h->biYPelsPerMeter = DpiToPpm(dpi ? dpi : 200);
    h->biClrUsed = colours;
    h->biSizeImage = 0;
    if (fields) {   // the masks GetDIBits fills in for BI_BITFIELDS
        uint32_t* m = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(h) + 40);
        if (depth == 16) { m[0] = 0xF800; m[1] = 0x07E0; m[2] = 0x001F; }
        else { m[0] = 0xFF0000; m[1] = 0xFF00; m[2] = 0xFF; }
    }

    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    ReleaseDC(nullptr, screen);
    bool ok = dc != nullptr;
    HPALETTE previous = nullptr;
    if (ok && palette) {
        // The palette has to be selected and realized before GetDIBits so that the colours are
        // worked out with it; the previous one goes back before the DC is deleted.
        previous = SelectPalette(dc, palette, FALSE);
        RealizePalette(dc);
    }
    if (ok) {
        uint8_t* bits = reinterpret_cast<uint8_t*>(h) + (fields ? 52 : 40 + 4 * colours);
        // Anything less than the full number of rows counts as failure, and the block is then
        // freed below.
        ok = GetDIBits(dc, bitmap, 0, UINT(bm.bmHeight), bits, reinterpret_cast<BITMAPINFO*>(h), DIB_RGB_COLORS) ==
             bm.bmHeight;
    }
    if (dc) {
        if (previous) SelectPalette(dc, previous, FALSE);
        DeleteDC(dc);
    }
    // GetDIBits may rewrite the header's counts; the header keeps what it describes.
    h->biClrUsed = colours;
    h->biSizeImage = 0;
    if (!ok) {
        FreeGlobal(h);
        return nullptr;
    }
    if (fields) {
        // The fetched block is only an intermediate and is freed whether or not the conversion
        // worked; a failed conversion returns null.
        BITMAPINFOHEADER* out = BitFieldsTo24(h);
        FreeGlobal(h);
        return out;
    }
    return h;
}

// ---------------------------------------------------------------------------------------------

BITMAPINFOHEADER* ImageRowsToDIB(ImageObject* image, uint32_t type, uint32_t flags, uint32_t first, uint32_t count,
                                 RowProgressFn progress, void* data) {
    if (!image || !image->loaded) return nullptr;
    BITMAPINFOHEADER* h = MakePackedDIBFromImage(image, type, flags, 0, count, 0);
    if (!h) return nullptr;
    // Clearing bit 0 and then flipping it always leaves it set: 6 becomes 7 and 7 stays 7. A
    // failed read, or a callback that stops it, frees the DIB with the original flags.
    if (!ReadRowsFromImage(DibBits(h), uint32_t(DibRowStride(h)), image, type, h, (flags & ~1u) ^ 1u, first, count,
                           progress, data)) {
        FreePackedDIB(h, flags);
        return nullptr;
    }
    // Every bilevel DIB handed out has black at index 0.
    KernelRgbQuad* t = TableOf(h);
    // Table and bits are reversed together, which keeps the picture: a white pixel changes from
    // index 0 to index 1, and white moves there too.
    if (type == IMG_BILEVEL && t[0].red == 255 && t[1].red == 0) {
        t[0] = kBlackFirst[0];
        t[1] = kBlackFirst[1];
        DibInvertBits(h);
    }
    return h;
}

} // namespace qiv

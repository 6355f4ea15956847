// Packed-DIB measurements, resolution conversions, palettes, bitmap reads and DIB-section DCs.
#include <gtest/gtest.h>
#include <windows.h>
#include <cstring>
#include <vector>
#include "DibHeader.h"

namespace {

// Checks packed-DIB helpers, where a 40-byte header, a colour table and rows padded to four bytes
// lie in one block. Tests build a header first, and most that need a table or rows wrap it in a
// buffer whose tail of guard bytes reveals writes past the end. Stride, colour count and size are
// pinned with literal numbers, because other tests rely on them to find the rows. Blocks returned
// by the helpers go back through FreeGlobalBlock, while palettes and bitmaps are released with
// DeleteObject.
BITMAPINFOHEADER Header(LONG w, LONG h, WORD bits, DWORD clrUsed = 0) {
    BITMAPINFOHEADER b{};
    b.biSize = 40;
    b.biWidth = w;
    b.biHeight = h;
    b.biPlanes = 1;
    b.biBitCount = bits;
    b.biClrUsed = clrUsed;
    return b;
}

// A packed DIB in a byte vector, with `slack` guard bytes (0xCD) after it.
struct PackedDib {
    std::vector<BYTE> bytes;
    size_t size = 0;
    // DibTotalSize sets the buffer length, so the header has to measure at least 40 bytes; a size
    // of 0 would leave no room for the header copy. Table and rows start as zero, which lets a
    // test see what a call has changed.
    PackedDib(const BITMAPINFOHEADER& h, size_t slack = 16) {
        size = DibTotalSize(&h);
        bytes.assign(size + slack, 0xCD);
        memset(bytes.data(), 0, size);
        memcpy(bytes.data(), &h, 40);
    }
    BITMAPINFOHEADER* hdr() { return reinterpret_cast<BITMAPINFOHEADER*>(bytes.data()); }
    RGBQUAD* table() { return reinterpret_cast<RGBQUAD*>(bytes.data() + 40); }
    // Compares only the bytes from size on. A stray write inside the block goes unnoticed here, so
    // tests check table and rows separately.
    bool GuardIntact() const {
        for (size_t i = size; i < bytes.size(); ++i)
            if (bytes[i] != 0xCD) return false;
        return true;
    }
};

TEST(DibMeasures, ColorCountStrideAndSize) {
    // Totals are written as rows, table and header. For 33x2 at 1 bit, 33 bits need two 32-bit
    // words, so the stride is 8 and the total is 2 * 8 + 2 * 4 + 40 = 64.
    struct Case { LONG w, h; WORD bits; DWORD clrUsed; int colors, stride; DWORD total; };
    const Case cases[] = {
        {33, 2, 1, 0, 2, 8, 2 * 8 + 8 + 40},
        {5, 3, 24, 0, 0, 16, 3 * 16 + 40},
        {10, 1, 8, 20, 20, 12, 12 + 80 + 40},
        {3, 1, 4, 0, 16, 4, 4 + 64 + 40},
        {7, 2, 16, 0, 0, 16, 32 + 40},
        {1, 1, 32, 0, 0, 4, 4 + 40},
        {8, 1, 2, 0, 0, 0, 4 + 40},   // 2 bits: no stride, but the size formula still counts
    };
    for (const Case& c : cases) {
        BITMAPINFOHEADER h = Header(c.w, c.h, c.bits, c.clrUsed);
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << "x" << c.bits << " used " << c.clrUsed);
        EXPECT_EQ(DibColorCount(&h), c.colors);
        EXPECT_EQ(DibRowStride(&h), c.stride);
        EXPECT_EQ(DibTotalSize(&h), c.total);
        // Only the address is compared. The header stands alone here with no table or rows behind
        // it, so the pointer must not be read.
        EXPECT_EQ(DibBits(&h), reinterpret_cast<BYTE*>(&h) + 40 + 4 * c.colors);
    }
    EXPECT_EQ(DibColorCount(nullptr), 0);
    EXPECT_EQ(DibTotalSize(nullptr), 0u);
    // A row this wide takes about 8 GB at 32 bits, so rows times height cannot fit in a DWORD.
    BITMAPINFOHEADER huge = Header(0x7FFFFFFF, 0x7FFFFFFF, 32);
    EXPECT_EQ(DibTotalSize(&huge), 0u);   // never a wrapped, too small size
}

TEST(DibMeasures, ResolutionConversions) {
    struct Case { LONG from, to; };
    // Expected values are rounded up: 100 dpi is 3937.008 pixels per metre and gives 3938.
    const Case toPpm[] = {{0, 0}, {1, 40}, {72, 2835}, {100, 3938}, {200, 7875}, {300, 11812}, {600, 23623}};
    for (const Case& c : toPpm) EXPECT_EQ(DpiToPpm(c.from), c.to) << c.from << " dpi";
    // Positive values go to the nearest dpi: 3937 is 99.9998 and gives 100. The negative case fits
    // adding one half and cutting toward zero, as -99.4998 becomes -99.
    const Case toDpi[] = {{0, 0}, {1, 0}, {2835, 72}, {3937, 100}, {3938, 100}, {11811, 300}, {-3937, -99}};
    for (const Case& c : toDpi) EXPECT_EQ(PpmToDpi(c.from), c.to) << c.from << " ppm";
    // Rounding up adds less than one pixel per metre, which is under 0.0254 dpi, so the way back
    // lands on the starting value.
    for (LONG dpi = 1; dpi <= 20000; ++dpi) ASSERT_EQ(PpmToDpi(DpiToPpm(dpi)), dpi) << dpi;
}

TEST(DibPalettes, PaletteFromTableAndNoneWithoutOne) {
    BITMAPINFOHEADER h24 = Header(4, 4, 24);
    EXPECT_EQ(DibCreatePalette(&h24), nullptr);
    // 257 colours are more than 8 bits can index, so no palette may come from this header even
    // though it claims a table.
    BITMAPINFOHEADER many = Header(4, 4, 8, 257);
    EXPECT_EQ(DibCreatePalette(&many), nullptr);

    PackedDib d(Header(4, 2, 4));
    // RGBQUAD starts with blue, while a palette entry starts with red. Entry 5 is stored as 5, 10,
    // 15 and must come out as red 15, green 10, blue 5.
    for (int i = 0; i < 16; ++i) d.table()[i] = RGBQUAD{BYTE(i), BYTE(i * 2), BYTE(i * 3), 0};
    HPALETTE pal = DibCreatePalette(d.hdr());
    ASSERT_NE(pal, nullptr);
    PALETTEENTRY pe[17] = {};
    ASSERT_EQ(GetPaletteEntries(pal, 0, 17, pe), 16u);
    EXPECT_EQ(pe[5].peRed, 15);
    EXPECT_EQ(pe[5].peGreen, 10);
    EXPECT_EQ(pe[5].peBlue, 5);
    EXPECT_EQ(pe[5].peFlags, 0);
    DeleteObject(pal);
}

TEST(DibPalettes, CopyPaletteEntriesStopsAtTheTable) {
    PackedDib d(Header(2, 1, 8, 256));
    std::vector<BYTE> entries(4 * 300);
    for (size_t i = 0; i < entries.size(); ++i) entries[i] = BYTE(i * 7 + 1);
    // 300 entries would run to byte 40 + 1200, past this 1068-byte DIB and its 16 guard bytes, so
    // the table size has to limit the copy and not the count passed in.
    CopyPaletteToDIBColors(entries.data(), d.hdr(), 300);
    EXPECT_EQ(d.bytes[40], entries[0]);
    EXPECT_EQ(d.bytes[41], entries[1]);
    EXPECT_EQ(d.bytes[42], entries[2]);
    // The fourth source byte is 3 * 7 + 1 = 22, so a 0 here shows it is not carried over. The
    // three bytes before it keep their source order.
    EXPECT_EQ(d.bytes[43], 0);
    EXPECT_EQ(d.bytes[40 + 4 * 255 + 2], entries[4 * 255 + 2]);
    // Rows after the 256 entries are untouched.
    for (size_t i = 40 + 1024; i < d.size; ++i) ASSERT_EQ(d.bytes[i], 0) << i;
    EXPECT_TRUE(d.GuardIntact());
}

TEST(DibPalettes, InvertBitsInvertsRowsOnly) {
    PackedDib d(Header(9, 2, 1));
    d.table()[0] = RGBQUAD{0, 0, 0, 0};
    d.table()[1] = RGBQUAD{255, 255, 255, 0};
    // Rows follow 40 header bytes and two 4-byte table entries. Nine pixels use two bytes of each
    // 4-byte row, but the padding is expected to be inverted as well.
    BYTE* rows = d.bytes.data() + 48;
    for (int i = 0; i < 8; ++i) rows[i] = BYTE(0x11 * i);
    DibInvertBits(d.hdr());
    for (int i = 0; i < 8; ++i) EXPECT_EQ(rows[i], BYTE(~(0x11 * i))) << i;
    EXPECT_EQ(d.table()[1].rgbRed, 255);
    EXPECT_EQ(d.table()[0].rgbRed, 0);
    EXPECT_TRUE(d.GuardIntact());
}

// A 16-bit BI_BITFIELDS packed DIB of one row holding the given pixels.
std::vector<BYTE> Fields16(DWORD r, DWORD g, DWORD b, const std::vector<WORD>& px) {
    BITMAPINFOHEADER h = Header((LONG)px.size(), 1, 16);
    h.biCompression = BI_BITFIELDS;
    h.biXPelsPerMeter = 11811;
    h.biYPelsPerMeter = 3937;
    int stride = DibRowStride(&h);
    // Three DWORD masks stand between header and pixels, so the row starts at byte 52. A single
    // 16-bit pixel still gets a 4-byte row, with the last two bytes left 0.
    std::vector<BYTE> v(52 + stride, 0);
    memcpy(v.data(), &h, 40);
    DWORD masks[3] = {r, g, b};
    memcpy(v.data() + 40, masks, 12);
    memcpy(v.data() + 52, px.data(), px.size() * 2);
    return v;
}

TEST(DibBitFields, MasksBecomeEightBitChannels) {
    auto v = Fields16(0xF800, 0x07E0, 0x001F, {0xF800, 0x07E0, 0x001F, 0x8410});
    BITMAPINFOHEADER* out = BitFieldsToRgb24(reinterpret_cast<BITMAPINFOHEADER*>(v.data()));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->biBitCount, 24);
    EXPECT_EQ(out->biCompression, (DWORD)BI_RGB);
    EXPECT_EQ(out->biWidth, 4);
    EXPECT_EQ(out->biXPelsPerMeter, 11811);
    EXPECT_EQ(out->biYPelsPerMeter, 3937);
    const BYTE* p = reinterpret_cast<BYTE*>(out) + 40;   // blue, green, red
    // Channels are shifted up to 8 bits without filling the low bits: full 5-bit red 0x1F becomes
    // 0xF8 and full 6-bit green 0x3F becomes 0xFC. Four pixels make exactly 12 bytes, so the row
    // has no padding.
    const BYTE expect[] = {0, 0, 0xF8, 0, 0xFC, 0, 0xF8, 0, 0, 0x80, 0x80, 0x80};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(p[i], expect[i]) << "byte " << i;
    FreeGlobalBlock(out);

    // A channel wider than 8 bits keeps its top 8 bits.
    std::vector<BYTE> w(52 + 4, 0);
    BITMAPINFOHEADER h = Header(1, 1, 32);
    h.biCompression = BI_BITFIELDS;
    memcpy(w.data(), &h, 40);
    DWORD masks[3] = {0x3FF00000, 0x000FFC00, 0x000003FF};
    memcpy(w.data() + 40, masks, 12);
    // Each channel has 10 bits and loses the lowest two: 0x3FF gives 0xFF, 0x200 gives 0x80 and
    // 0x0FF gives 0x3F.
    DWORD px = (0x3FFu << 20) | (0x200u << 10) | 0x0FFu;
    memcpy(w.data() + 52, &px, 4);
    out = BitFieldsToRgb24(reinterpret_cast<BITMAPINFOHEADER*>(w.data()));
    ASSERT_NE(out, nullptr);
    p = reinterpret_cast<BYTE*>(out) + 40;
    EXPECT_EQ(p[2], 0xFF);
    EXPECT_EQ(p[1], 0x80);
    EXPECT_EQ(p[0], 0x3F);
    FreeGlobalBlock(out);

    BITMAPINFOHEADER rgb = Header(1, 1, 16);
    EXPECT_EQ(BitFieldsToRgb24(&rgb), nullptr);   // not bit fields
    v = Fields16(0xF800, 0x07E0, 0x001F, {0});
    // Only the depth is changed in an otherwise good block, so the null result can be put down to
    // the 24 bits.
    reinterpret_cast<BITMAPINFOHEADER*>(v.data())->biBitCount = 24;
    EXPECT_EQ(BitFieldsToRgb24(reinterpret_cast<BITMAPINFOHEADER*>(v.data())), nullptr);
}

TEST(DibFromBitmap, ColourAndMonochromeBitmaps) {
    HDC screen = GetDC(nullptr);
    // The screen DC is needed for a colour bitmap; a fresh memory DC holds a monochrome one and
    // would give a 1-bit result.
    HBITMAP colour = CreateCompatibleBitmap(screen, 3, 2);
    ReleaseDC(nullptr, screen);
    ASSERT_NE(colour, nullptr);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, colour);
    SetPixel(dc, 0, 0, RGB(255, 0, 0));     // top left
    SetPixel(dc, 2, 1, RGB(0, 0, 255));     // bottom right
    SetPixel(dc, 1, 1, RGB(0, 255, 0));
    // GDI requires a bitmap to be out of any DC before its bits are fetched with GetDIBits, so it
    // is deselected before the conversion.
    SelectObject(dc, old);
    DeleteDC(dc);

    BITMAPINFOHEADER* dib = BitmapToPackedDIB(colour, 0, nullptr);
    ASSERT_NE(dib, nullptr);
    EXPECT_EQ(dib->biWidth, 3);
    EXPECT_EQ(dib->biHeight, 2);
    EXPECT_EQ(dib->biXPelsPerMeter, 7875);   // 200 dpi when none is given
    EXPECT_EQ(dib->biYPelsPerMeter, 7875);
    BYTE* bits = DibBits(dib);
    int stride = DibRowStride(dib);
    // At 8 bits the bytes are colour indexes, so channel values are compared only in the 24-bit
    // case.
    if (dib->biBitCount == 24) {
        // bottom-up: row 0 of the DIB is the bitmap's bottom row
        const BYTE* bottom = bits;
        const BYTE* top = bits + stride;
        EXPECT_EQ(top[2], 255);
        EXPECT_EQ(top[1], 0);
        EXPECT_EQ(bottom[3 * 2 + 0], 255);   // blue
        EXPECT_EQ(bottom[3 * 1 + 1], 255);   // green
        EXPECT_EQ(bottom[3 * 1 + 2], 0);
    }
    EXPECT_TRUE(dib->biBitCount == 24 || dib->biBitCount == 8) << dib->biBitCount;
    FreeGlobalBlock(dib);

    dib = BitmapToPackedDIB(colour, 300, nullptr);
    ASSERT_NE(dib, nullptr);
    EXPECT_EQ(dib->biXPelsPerMeter, 11812);
    FreeGlobalBlock(dib);
    DeleteObject(colour);

    const BYTE rows[4] = {0x80, 0, 0x40, 0};   // 1 bit, word-aligned rows: (0,0) and (1,1) set
    HBITMAP mono = CreateBitmap(9, 2, 1, 1, rows);
    ASSERT_NE(mono, nullptr);
    dib = BitmapToPackedDIB(mono, 100, nullptr);
    ASSERT_NE(dib, nullptr);
    EXPECT_EQ(dib->biBitCount, 1);
    EXPECT_EQ(DibColorCount(dib), 2);
    EXPECT_EQ(dib->biXPelsPerMeter, 3938);
    // CreateBitmap takes rows of two bytes here, but DIB rows are padded to four, so the second
    // row starts at index 4.
    bits = DibBits(dib);
    EXPECT_EQ(bits[0], 0x40);   // bottom row first
    EXPECT_EQ(bits[4], 0x80);
    FreeGlobalBlock(dib);
    DeleteObject(mono);

    EXPECT_EQ(BitmapToPackedDIB(nullptr, 0, nullptr), nullptr);
    FreeGlobalBlock(nullptr);
}

TEST(DibSectionDc, DrawingIsCopiedBackOnlyWhenTheDibIsGiven) {
    PackedDib d(Header(4, 2, 8, 2));
    d.table()[0] = RGBQUAD{0, 0, 0, 0};
    d.table()[1] = RGBQUAD{255, 255, 255, 0};
    BYTE* rows = DibBits(d.hdr());
    BITMAPINFOHEADER* dib = d.hdr();

    // A non-null junk value shows that opening sets the record pointer itself; the failing call
    // further down must reset it to null.
    DibSectionDcRecord* rec = reinterpret_cast<DibSectionDcRecord*>(1);
    HDC dc = DibSectionDcOpen(&dib, &rec);
    ASSERT_NE(dc, nullptr);
    ASSERT_NE(rec, nullptr);
    EXPECT_NE(rec->palette, nullptr);
    EXPECT_NE(rec->section, nullptr);
    ASSERT_TRUE(PatBlt(dc, 0, 0, 4, 2, WHITENESS));
    // GDI may batch drawing calls, so the section's memory is read only after a flush.
    GdiFlush();
    EXPECT_EQ(static_cast<BYTE*>(rec->bits)[0], 0xFF);   // all index bits set
    EXPECT_EQ(rows[0], 0);                      // not yet copied back
    ASSERT_TRUE(DibSectionDcClose(&dc, &rec, &dib));
    EXPECT_EQ(dc, nullptr);
    EXPECT_EQ(rec, nullptr);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(rows[i], 0xFF) << i;
    EXPECT_TRUE(d.GuardIntact());

    // Without the DIB everything is released and nothing is copied.
    PackedDib rgb(Header(2, 2, 24));
    dib = rgb.hdr();
    dc = DibSectionDcOpen(&dib, &rec);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(rec->palette, nullptr);
    PatBlt(dc, 0, 0, 2, 2, WHITENESS);
    ASSERT_TRUE(DibSectionDcClose(&dc, &rec, nullptr));
    EXPECT_EQ(dc, nullptr);
    EXPECT_EQ(rec, nullptr);
    // The section was filled with white, so a 0 here shows that closing without the DIB left the
    // source rows alone.
    EXPECT_EQ(DibBits(rgb.hdr())[0], 0);

    BITMAPINFOHEADER* none = nullptr;
    rec = reinterpret_cast<DibSectionDcRecord*>(1);
    EXPECT_EQ(DibSectionDcOpen(&none, &rec), nullptr);
    EXPECT_EQ(rec, nullptr);
    EXPECT_TRUE(DibSectionDcClose(&dc, &rec, nullptr));   // no record: nothing to do
}

} // namespace

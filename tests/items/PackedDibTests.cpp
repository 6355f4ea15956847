// Packed DIBs of image objects, row transfers, type conversion and rotation, through the image
// store's kernel and raster library.
#include <gtest/gtest.h>
#include <string.h>
#include <vector>
#include "ImagingFixtures.h"
#include "DibHeader.h"
#include "core/Memory.h"
#include "items/Bilevel.h"
#include "items/ImgTypes.h"
#include "items/PackedDib.h"

using namespace qiv;
using namespace imgtest;

namespace {

// An image object of the kernel with a raster of the given type, filled from gray rows
// (bilevel: gray below 128 is black; colour types: the gray repeated in the three channels).
struct Image {
    ImageObject* obj;
    Image(int w, int h, uint32_t type, int dpi = 300) {
        // The object comes zeroed from the library's heap, because ~Image later hands it to
        // DeleteImageObject. The check below is an EXPECT since a gtest ASSERT returns from its
        // function and cannot be used in a constructor.
        obj = static_cast<ImageObject*>(AllocHeapZeroed(sizeof(ImageObject)));
        KernelInitImage(obj);
        EXPECT_TRUE(KernelOk(KernelCreateRaster(obj, uint16_t(w), uint16_t(h), dpi, dpi,
                                                int32_t(ImgTypeRuxCode(ImgInternalType(type))))));
        // The raster is created with the code of ImgInternalType(type) and then stamped with the
        // code of the type itself, so the two may differ. The palette test below relies on this to
        // get a palette type without a colour table.
        KernelSetTypeCode(obj, uint16_t(ImgTypeRuxCode(type)));
    }
    // Takes over an object made elsewhere, which the destructor then deletes. Wrap a conversion
    // result only when it is a new object: wrapping one that equals its source would delete it
    // twice.
    explicit Image(ImageObject* o) : obj(o) {}
    ~Image() { DeleteImageObject(obj); }
    // The width comes from the first row, so the page needs at least one row and each further row
    // at least as many bytes. A failed ASSERT leaves only this method; the calling test goes on.
    void Fill(const std::vector<std::vector<uint8_t>>& gray) {
        const int w = int(gray[0].size());
        // Rows are padded to a multiple of four bytes: a width of 5 gives (5 + 3) & ~3 = 8.
        const int stride = (w + 3) & ~3;
        std::vector<uint8_t> rows(size_t(stride) * gray.size());
        for (size_t y = 0; y < gray.size(); ++y) memcpy(&rows[y * stride], gray[y].data(), w);
        const RasterRect r{0, 0, w, int32_t(gray.size())};
        ASSERT_EQ(RasterWriteRows(obj, &r, -1, 0, KT_GRAY8, rows.data()), 0);
    }
    // Reads the page back as 8-bit gray whatever its own type, so the raster library converts
    // where needed and pages of different types can be compared. The row padding is cut off again.
    std::vector<std::vector<uint8_t>> Gray() {
        KernelImageInfo info{};
        KernelGetImageInfo(obj, &info);
        const int stride = (info.width + 3) & ~3;
        std::vector<uint8_t> rows(size_t(stride) * info.height);
        const RasterRect r{0, 0, info.width, info.height};
        EXPECT_EQ(RasterReadRows(obj, &r, -1, 0, KT_GRAY8, rows.data()), 0);
        std::vector<std::vector<uint8_t>> out(info.height);
        for (int y = 0; y < info.height; ++y) out[y].assign(&rows[size_t(y) * stride], &rows[size_t(y) * stride] + info.width);
        return out;
    }
};

// Owns a DIB block of the global heap. The pointer may be null, as the makers answer null on
// refusal, so tests assert p before they use Table or Row.
struct Dib {
    BITMAPINFOHEADER* p;
    explicit Dib(BITMAPINFOHEADER* d) : p(d) {}
    ~Dib() {
        if (p) FreeGlobal(p);
    }
    // The colour table starts right after the 40-byte info header.
    const KernelRgbQuad* Table() const { return reinterpret_cast<const KernelRgbQuad*>(reinterpret_cast<uint8_t*>(p) + 40); }
    // DIB rows are stored bottom-up, so the top row is the last one in memory: with a height of 3,
    // row 0 from the top is stored row 2. This needs a positive biHeight.
    const uint8_t* Row(int yFromTop) const { return DibBits(p) + size_t(DibRowStride(p)) * (p->biHeight - 1 - yFromTop); }
};

} // namespace

TEST(PackedDib, SmallRowsAreZeroFilledLargeOnesOnlyTheirHeader) {
    // Leave stale bytes in the global heap where the next blocks are likely to come from.
    for (int i = 0; i < 8; ++i) {
        // The size is that of the small DIB below: a 40-byte header, two 4-byte colours, three
        // 4-byte rows (10 pixels at 1 bit, padded) and 4 bytes more. Equal sizes make it likely
        // that a stale block is handed out again.
        void* junk = AllocGlobal(40 + 8 + 12 + 4);
        memset(junk, 0xCD, 40 + 8 + 12 + 4);
        FreeGlobal(junk);
    }
    Image small(10, 3, IMG_BILEVEL), large(100, 100, IMG_BILEVEL);
    Dib a(MakePackedDIBFromImage(small.obj, IMG_BILEVEL, 0, 0, 3, 0));
    ASSERT_NE(a.p, nullptr);
    EXPECT_EQ(a.p->biSizeImage, 12u);
    const uint8_t* rows = DibBits(a.p);
    // The check runs 4 bytes past the 12 bytes of rows, so the tail of the block must be zero as
    // well.
    for (int i = 0; i < 12 + 4; ++i) EXPECT_EQ(rows[i], 0) << i;

    // Only header fields are checked for the large page. Its rows may hold anything at this point,
    // so the test does not look at them.
    Dib b(MakePackedDIBFromImage(large.obj, IMG_BILEVEL, 0, 0, 100, 0));
    ASSERT_NE(b.p, nullptr);
    EXPECT_EQ(b.p->biSize, 40u);
    EXPECT_EQ(b.p->biWidth, 100);
    EXPECT_EQ(b.p->biHeight, 100);
    EXPECT_EQ(b.p->biBitCount, 1);
    // 100 pixels at 1 bit take ((100 + 31) / 32) * 4 = 16 bytes a row, times 100 rows.
    EXPECT_EQ(b.p->biSizeImage, 1600u);
    EXPECT_EQ(b.p->biClrUsed, 2u);
    // The expected resolutions fit a factor of 39.375 with the fraction dropped: 300 * 39.375 =
    // 11812.5 gives 11812, and 200 * 39.375 gives 7875. The usual 39.37 would give 11811 and 7874.
    EXPECT_EQ(b.p->biXPelsPerMeter, 11812);   // 300 dpi
    EXPECT_EQ(b.p->biClrImportant, 0u);

    // With the fourth argument 1 the resolution stays the image's own 300 instead of being turned
    // into pixels per metre. A row count of 0 gives a header with height 0, not a refusal.
    Dib asStored(MakePackedDIBFromImage(large.obj, IMG_BILEVEL, 0, 1, 0, 0));
    ASSERT_NE(asStored.p, nullptr);
    EXPECT_EQ(asStored.p->biXPelsPerMeter, 300);
    EXPECT_EQ(asStored.p->biHeight, 0);
}

TEST(PackedDib, HeaderAndTableForEveryTargetOfAGrayPage) {
    Image img(9, 4, IMG_GRAY8, 200);
    struct Case { uint32_t type; WORD bits; DWORD colours; };
    // Each case is the type bit, the bits per pixel and the colour count. The last one, 24-bit
    // colour, has no table.
    const Case cases[] = {{1, 1, 2}, {2, 4, 16}, {4, 8, 256}, {8, 4, 16}, {16, 8, 256}, {32, 24, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Dib d(MakePackedDIBFromImage(img.obj, c.type, 0, 0, 4, 1));
        ASSERT_NE(d.p, nullptr);
        EXPECT_EQ(d.p->biBitCount, c.bits);
        EXPECT_EQ(d.p->biClrUsed, c.colours);
        // For a width of 9 this gives 4 bytes at 1 bit, 8 at 4 bits, 12 at 8 bits and 28 at 24
        // bits.
        EXPECT_EQ(DWORD(DibRowStride(d.p)), ((9u * c.bits + 31) / 32) * 4);
        EXPECT_EQ(d.p->biXPelsPerMeter, 7875);   // 200 dpi
        // Sixteen gray levels are spread over the byte range in steps of 17, so that index 15 is
        // 15 * 17 = 255.
        if (c.type == IMG_GRAY4)
            for (int i = 0; i < 16; ++i) EXPECT_EQ(d.Table()[i].red, i * 17) << i;
        if (c.type == IMG_GRAY8 || c.type == IMG_PAL8)
            for (int i = 0; i < 256; ++i) ASSERT_EQ(d.Table()[i].green, i) << i;
    }
    // 64 is none of the six type bits used above, so no DIB is made.
    EXPECT_EQ(MakePackedDIBFromImage(img.obj, 64, 0, 0, 4, 0), nullptr);
    // An image whose loaded field is 0 is refused even for its own type. The field is set back
    // before the destructor deletes the object.
    img.obj->loaded = 0;
    EXPECT_EQ(MakePackedDIBFromImage(img.obj, IMG_GRAY8, 0, 0, 4, 0), nullptr);
    img.obj->loaded = 1;
}

TEST(PackedDib, PaletteImageWithoutColourTableGetsTheDefaultRamp) {
    Image img(8, 2, IMG_PAL8);   // a palette type stamped on a raster that has no palette
    Dib d(MakePackedDIBFromImage(img.obj, IMG_PAL8, 0, 0, 2, 0));
    ASSERT_NE(d.p, nullptr);
    // An ASSERT, because the loop below reads 256 entries and must not run on a shorter table.
    ASSERT_EQ(d.p->biClrUsed, 256u);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(d.Table()[i].red, i) << i;
}

TEST(PackedDib, Gray8ReadAsGray4AndBack) {
    Image img(5, 3, IMG_GRAY8);
    auto gray = Flat(5, 3, 0);
    // The 15 pixels take the levels 0 to 14, each times 17. Such values go to 4 bits and back
    // without loss: 14 * 17 = 238 becomes index 14 and then 238 again.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) gray[y][x] = uint8_t(((x + 5 * y) % 16) * 17);
    img.Fill(gray);
    Dib d(ImageRowsToDIB(img.obj, IMG_GRAY4, 0, 0, 3, nullptr, nullptr));
    ASSERT_NE(d.p, nullptr);
    ASSERT_EQ(d.p->biBitCount, 4);
    ASSERT_EQ(d.p->biClrUsed, 16u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(d.Table()[i].red, i * 17);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            // Two pixels share a byte and the left one is in the high four bits: pixel 3 is the
            // low half of byte 1. The low half of byte 2 is padding at this width and is not
            // compared.
            const uint8_t b = d.Row(y)[x / 2];
            EXPECT_EQ((x % 2 ? b & 15 : b >> 4), (x + 5 * y) % 16) << x << "," << y;
        }
    EXPECT_EQ(DibKernelTypeCode(d.p), uint32_t(KT_GRAY4));

    // Written back into a gray page, the levels return.
    Image back(5, 3, IMG_GRAY8);
    ASSERT_EQ(WriteDIBToImage(back.obj, 0, d.p, nullptr, nullptr), 1);
    EXPECT_EQ(back.Gray(), gray);
}

TEST(PackedDib, BilevelReadsHaveBlackFirst) {
    Image img(12, 2, IMG_BILEVEL);
    auto gray = Flat(12, 2, 255);
    // One black pixel at the left end of row 0 and one at the right end of row 1 show both the bit
    // order and the row order.
    gray[0][0] = gray[1][11] = 0;
    img.Fill(gray);
    Dib d(ImageRowsToDIB(img.obj, IMG_BILEVEL, 0, 0, 2, nullptr, nullptr));
    ASSERT_NE(d.p, nullptr);
    EXPECT_EQ(d.Table()[0].red, 0);
    EXPECT_EQ(d.Table()[1].red, 255);
    EXPECT_EQ(d.Row(0)[0], 0x7F);   // black pixel 0 is index 0
    // Pixels 8 to 11 are the high four bits of the second byte. Three white ones and a black one
    // give 1110, and the mask drops the padding bits.
    EXPECT_EQ(d.Row(1)[1] & 0xF0, 0xE0);

    // Top-down rows against the white-first table: 1 is black.
    std::vector<uint8_t> rows(2 * 4, 0xEE);
    ASSERT_EQ(ReadRowsFromImageQuiet(rows.data(), 4, img.obj, IMG_BILEVEL, nullptr, ROWS_FIXED_TABLE, 0, 2), 1);
    EXPECT_EQ(rows[0], 0x80);
    // Row 1 starts at byte 4, so byte 5 holds its pixels 8 to 11. With 1 as black they read 0001,
    // the inverse of the DIB above.
    EXPECT_EQ(rows[5] & 0xF0, 0x10);
}

TEST(PackedDib, RowWindowsAndDirection) {
    Image img(6, 40, IMG_GRAY8);
    auto gray = Flat(6, 40, 0);
    // The gray value names the row, y * 5. The last row has 39 * 5 = 195, which still fits a byte.
    for (int y = 0; y < 40; ++y) gray[y].assign(6, uint8_t(y * 5));
    img.Fill(gray);
    // Top-down from row 10; bottom-up from the 5th row above the foot (DIB order).
    std::vector<uint8_t> top(8 * 3), bottom(8 * 3);
    ASSERT_EQ(ReadRowsFromImageQuiet(top.data(), 8, img.obj, IMG_GRAY8, nullptr, 0, 10, 3), 1);
    ASSERT_EQ(ReadRowsFromImageQuiet(bottom.data(), 8, img.obj, IMG_GRAY8, nullptr, ROWS_BOTTOM_UP, 5, 3), 1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(top[8 * i], (10 + i) * 5);
        // Row 0 of the bottom-up read is page row 39 - 5 = 34 with gray 170, and the next ones go
        // up the page: 165, then 160.
        EXPECT_EQ(bottom[8 * i], (39 - 5 - i) * 5);
    }
    // Rows 39 and 40 are asked for but the page ends at row 39, so the whole read is refused
    // rather than shortened.
    EXPECT_EQ(ReadRowsFromImageQuiet(top.data(), 8, img.obj, IMG_GRAY8, nullptr, 0, 39, 2), 0);
}

TEST(PackedDib, ShortColourTableIsPaddedBeforeTheWrite) {
    // An 8-bit DIB with a two-entry colour table that is not gray, at the very end of readable
    // memory: the write must not read 256 entries from it.
    const int w = 4, h = 1;
    // The header, two table entries and one row of four 8-bit pixels, with nothing behind them.
    const size_t bytes = 40 + 8 + 4;
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    uint8_t* area = static_cast<uint8_t*>(VirtualAlloc(nullptr, 2 * si.dwPageSize, MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(area, nullptr);
    DWORD old;
    // The second page is made unreadable and the DIB is placed so that its last byte is the last
    // one of the first page. Reading 256 entries, 1024 bytes, would run into the second page and
    // fault.
    ASSERT_TRUE(VirtualProtect(area + si.dwPageSize, si.dwPageSize, PAGE_NOACCESS, &old));
    auto* dib = reinterpret_cast<BITMAPINFOHEADER*>(area + si.dwPageSize - bytes);
    memset(dib, 0, bytes);
    dib->biSize = 40;
    dib->biWidth = w;
    dib->biHeight = h;
    dib->biPlanes = 1;
    dib->biBitCount = 8;
    dib->biClrUsed = 2;
    auto* t = reinterpret_cast<KernelRgbQuad*>(reinterpret_cast<uint8_t*>(dib) + 40);
    // The members are in the order blue, green, red, as in a Windows colour table.
    t[0] = KernelRgbQuad{0, 0, 255, 0};   // red
    t[1] = KernelRgbQuad{255, 0, 0, 0};   // blue
    uint8_t* px = reinterpret_cast<uint8_t*>(dib) + 48;
    px[0] = 0; px[1] = 1; px[2] = 1; px[3] = 0;
    // A table with real colours makes this a palette DIB. With a gray table, the same 8 bits would
    // give the gray code.
    ASSERT_EQ(DibKernelTypeCode(dib), uint32_t(KT_PAL8));
    Image img(w, h, IMG_RGB24);
    EXPECT_EQ(WriteDIBToImage(img.obj, 0, dib, nullptr, nullptr), 1);
    std::vector<uint8_t> rgb(12);
    const RasterRect r{0, 0, w, 1};
    // Read as colour, since a gray read could not tell which pixel got which table entry. The
    // bytes of a pixel are blue, green, red, so rgb[2] is the red of pixel 0 and rgb[5] the red of
    // pixel 1.
    ASSERT_EQ(RasterReadRows(img.obj, &r, -1, 0, KT_RGB24, rgb.data()), 0);
    EXPECT_EQ(rgb[2], 255);   // pixel 0 red
    EXPECT_EQ(rgb[3], 255);   // pixel 1 blue
    EXPECT_EQ(rgb[5], 0);
    // MEM_RELEASE needs a size of 0 and frees both pages at once.
    VirtualFree(area, 0, MEM_RELEASE);
}

TEST(PackedDib, GrayTableOutOfRampOrderIsRemapped) {
    // 4-bit DIB whose table is gray but reversed: index i is gray 255 - 17 i.
    const int w = 3, h = 1;
    // A 40-byte header, 16 table entries and one row: three 4-bit pixels take two bytes, padded to
    // four. The pixels therefore start at byte 104.
    std::vector<uint8_t> d(40 + 64 + 4, 0);
    auto* dib = reinterpret_cast<BITMAPINFOHEADER*>(d.data());
    *dib = BITMAPINFOHEADER{40, w, h, 1, 4, BI_RGB, 0, 0, 0, 16, 0};
    for (int i = 0; i < 16; ++i) memset(&d[40 + 4 * i], 255 - 17 * i, 3);
    d[104] = 0x0F;   // indices 0, 15
    d[105] = 0x10;   // index 1
    EXPECT_EQ(DibKernelTypeCode(dib), uint32_t(KT_GRAY4));
    // The type code and this answer differ on purpose: the entries are gray, which gives KT_GRAY4,
    // but they are not in ramp order, so the indices cannot be taken as levels.
    EXPECT_EQ(IsNonGrayPalette(dib), 1);
    Image img(w, h, IMG_GRAY8);
    ASSERT_EQ(WriteDIBToImage(img.obj, 0, dib, nullptr, nullptr), 1);
    // The pixels have indices 0, 15 and 1, which the table maps to 255, 0 and 255 - 17 = 238.
    // Taken as plain 4-bit levels they would have come out as 0, 255 and 17.
    EXPECT_EQ(img.Gray()[0], (std::vector<uint8_t>{255, 0, 238}));
}

TEST(PackedDib, DibKernelTypeCodes) {
    struct Case { WORD bits; DWORD used; bool gray; uint32_t code; };
    // Each case is the bit count, biClrUsed, whether the table is gray, and the expected code. An
    // unsupported depth such as 7 gets code 1, the same as a 1-bit DIB.
    const Case cases[] = {
        {1, 0, true, 1},    {2, 0, true, 33},  {4, 0, true, 34},  {4, 16, false, 35}, {8, 2, true, 2},
        {8, 0, false, 36},  {15, 0, true, 37}, {16, 0, true, 38}, {24, 0, true, 3},   {32, 0, true, 39},
        {7, 0, true, 1},
    };
    for (const Case& c : cases) {
        // Room for a full table of 256 entries, so that a biClrUsed of 0, which stands for the
        // full table, stays within the buffer.
        std::vector<uint8_t> d(40 + 1024, 0);
        auto* h = reinterpret_cast<BITMAPINFOHEADER*>(d.data());
        h->biBitCount = c.bits;
        h->biClrUsed = c.used;
        for (int i = 0; i < 256; ++i) memset(&d[40 + 4 * i], i, 3);
        // The tint is in entry 1, so it lies within even the shortest table the cases use.
        if (!c.gray) d[40 + 4 * 1] = 7;   // entry 1 gets a blue tint
        EXPECT_EQ(DibKernelTypeCode(h), c.code) << c.bits << "/" << c.used;
    }
}

TEST(PackedDib, BitmapToDIB) {
    HDC screen = GetDC(nullptr);
    // Without initial bits the pixels are undefined, so the test checks header fields only.
    HBITMAP b24 = CreateBitmap(7, 5, 1, 24, nullptr);
    HBITMAP b32 = CreateBitmap(7, 5, 1, 32, nullptr);
    ReleaseDC(nullptr, screen);
    ASSERT_TRUE(b24 && b32);
    Dib a(BitmapToDIB(b24, 0, nullptr));
    ASSERT_NE(a.p, nullptr);
    // A resolution argument of 0 gives the value of 200 dpi.
    EXPECT_EQ(a.p->biXPelsPerMeter, 7875);
    EXPECT_EQ(a.p->biBitCount, 24);
    Dib b(BitmapToDIB(b32, 300, nullptr));
    ASSERT_NE(b.p, nullptr);
    // A 32-bit bitmap also becomes a 24-bit DIB.
    EXPECT_EQ(b.p->biBitCount, 24);
    EXPECT_EQ(b.p->biCompression, DWORD(BI_RGB));
    EXPECT_EQ(b.p->biWidth, 7);
    EXPECT_EQ(b.p->biXPelsPerMeter, 11812);
    EXPECT_EQ(BitmapToDIB(nullptr, 0, nullptr), nullptr);
    DeleteObject(b24);
    DeleteObject(b32);
}

// ---------------------------------------------------------------------------------------------

TEST(ImageConversion, OwnTypeAcceptedCopyOrSameObject) {
    Image img(20, 12, IMG_GRAY8);
    img.Fill(Page(20, 12, 9));
    uint32_t mask = IMG_GRAY8 | IMG_RGB24;
    // The mask goes in as the accepted types and comes out as the one chosen. The image already
    // has an accepted type, so the same object comes back, and it is not wrapped in a second
    // Image.
    EXPECT_EQ(ConvertImageToTypes(img.obj, &mask, 0, 0, nullptr, nullptr), img.obj);
    EXPECT_EQ(mask, uint32_t(IMG_GRAY8));
    mask = IMG_GRAY8;
    // The third argument 1 asks for a copy even though the type already fits, so the result is a
    // separate object with its own owner.
    Image copy(ConvertImageToTypes(img.obj, &mask, 1, 0, nullptr, nullptr));
    ASSERT_NE(copy.obj, nullptr);
    ASSERT_NE(copy.obj, img.obj);
    EXPECT_EQ(copy.Gray(), img.Gray());

    // 0x2A (gray 4, palette 4, colour) on a gray-8 page: the pick is colour; forced, it is made
    // through the raster library.
    mask = 0x2A;
    Image colour(ConvertImageToTypes(img.obj, &mask, 0, CONVERT_FORCE, nullptr, nullptr));
    ASSERT_NE(colour.obj, nullptr);
    EXPECT_EQ(GetImageType(colour.obj), uint32_t(IMG_RGB24));
    EXPECT_EQ(mask, uint32_t(IMG_RGB24));
    EXPECT_EQ(colour.Gray(), img.Gray());
    // Without a preferred type in the mask the second choice is taken: gray 8 to gray 4.
    mask = IMG_GRAY4 | IMG_BILEVEL;
    uint32_t picked = mask;
    EXPECT_EQ(PickPreferredType(img.obj, &picked), 1);
    EXPECT_EQ(picked, uint32_t(IMG_GRAY4));
}

TEST(ImageConversion, ToBilevelThroughEachConverter) {
    BuildLumaTables();
    Image img(64, 64, IMG_RGB24);
    img.Fill(Flat(64, 64, 128));
    struct Case { uint32_t flags; int threshold; size_t minBlack, maxBlack; };
    // Each case has flags, configured threshold and the allowed range of black pixels among 4096.
    // The first also runs with a configured threshold of 0 and still expects about half, so that
    // setting must count only together with its flag.
    const Case cases[] = {
        {0, 0, 64 * 64 * 4 / 10, 64 * 64 * 6 / 10},            // error diffusion at 128: about half
        {CONVERT_CONFIGURED_THRESHOLD, 0, 0, 0},             // configured 0: white
        {CONVERT_CONFIGURED_THRESHOLD, 200, 64 * 64 * 95 / 100, 64 * 64},
        {CONVERT_ADAPTIVE, 0, 0, 0},                         // uniform page: no contrast, white
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        // The threshold is a setting of the whole program, not of one conversion, so it is set
        // back to 128 after the loop for the tests that follow.
        SetConfiguredBilevelThreshold(c.threshold);
        uint32_t mask = IMG_BILEVEL;
        Image out(ConvertImageToTypes(img.obj, &mask, 0, c.flags, nullptr, nullptr));
        ASSERT_NE(out.obj, nullptr);
        EXPECT_EQ(mask, uint32_t(IMG_BILEVEL));
        EXPECT_EQ(GetImageType(out.obj), uint32_t(IMG_BILEVEL));
        size_t black = 0;
        for (auto& row : out.Gray())
            for (uint8_t v : row) black += v == 0;
        EXPECT_GE(black, c.minBlack);
        EXPECT_LE(black, c.maxBlack);
    }
    SetConfiguredBilevelThreshold(128);
}

TEST(ImageConversion, AdaptiveThresholdOfKernelImages) {
    Image bilevel(40, 40, IMG_BILEVEL);
    // The target lives on the stack, so its page is released with KernelReleasePage at the end. An
    // Image would delete it as a heap object.
    ImageObject target{};
    EXPECT_EQ(AdaptiveThreshold(bilevel.obj, &target, nullptr, nullptr), 0);   // bilevel refused
    Image narrow(5, 40, IMG_GRAY8);
    EXPECT_EQ(AdaptiveThreshold(narrow.obj, &target, nullptr, nullptr), 0);

    Image page(61, 47, IMG_GRAY8);
    page.Fill(Page(61, 47, 3));
    ASSERT_EQ(AdaptiveThreshold(page.obj, &target, nullptr, nullptr), 1);
    EXPECT_EQ(KernelGetTypeCode(&target), KT_BILEVEL);
    // The same bits as the row engine's reference.
    std::vector<uint8_t> rows(8 * 47);
    const RasterRect r{0, 0, 61, 47};
    ASSERT_EQ(RasterReadRows(&target, &r, -1, 0, KT_BILEVEL, rows.data()), 0);
    // The hash covers the three padding bits of each row too, so they must be stable as well as
    // the pixels.
    EXPECT_EQ(Fnv(rows.data(), rows.size()), 0x40de0b74u);
    KernelReleasePage(&target, kReleaseAll);
}

TEST(ImageConversion, Rotation) {
    Image img(3, 2, IMG_GRAY8);
    img.Fill({{1, 2, 3}, {4, 5, 6}});
    EXPECT_EQ(RotateImage(img.obj, 45, 1), nullptr);
    // The last argument asks for a new object. With 0 the call works on the image itself and
    // returns the same pointer, so these results are not wrapped.
    EXPECT_EQ(RotateImage(img.obj, 0, 0), img.obj);
    Image turned(RotateImage(img.obj, 90, 1));
    ASSERT_NE(turned.obj, nullptr);
    EXPECT_EQ(turned.Gray(), (std::vector<std::vector<uint8_t>>{{4, 1}, {5, 2}, {6, 3}}));   // clockwise
    EXPECT_EQ(img.Gray(), (std::vector<std::vector<uint8_t>>{{1, 2, 3}, {4, 5, 6}}));         // source kept
    EXPECT_EQ(RotateImage(img.obj, 180, 0), img.obj);
    // Half a turn reverses the order of the rows and of the pixels in each row, here in place.
    EXPECT_EQ(img.Gray(), (std::vector<std::vector<uint8_t>>{{6, 5, 4}, {3, 2, 1}}));
}

namespace {

struct Steps {
    std::vector<int> values;
    // The default -1 matches no call, since the index of a call starts at 0.
    int stopAfter = -1;   // answer 0 on this call (counted from 0)
};
// Records the percentage first, so the index of the current call is the size less one. The answer
// 0 asks the conversion to stop, 1 to go on.
int __cdecl LogSteps(void* data, int percent) {
    auto* s = static_cast<Steps*>(data);
    s->values.push_back(percent);
    return int(s->values.size()) - 1 == s->stopAfter ? 0 : 1;
}

} // namespace

TEST(ImageConversion, ProgressOverTheStepsAndStop) {
    BuildLumaTables();
    Image img(40, 300, IMG_GRAY8);
    img.Fill(Page(40, 300, 2));
    const auto before = img.Gray();
    struct Case { uint32_t mask, flags; };
    // The three cases take different ways: error diffusion, the adaptive threshold, and the raster
    // library for colour.
    const Case cases[] = {{IMG_BILEVEL, 0}, {IMG_BILEVEL, CONVERT_ADAPTIVE}, {IMG_RGB24, CONVERT_FORCE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        Steps log;
        uint32_t mask = c.mask;
        Image out(ConvertImageToTypes(img.obj, &mask, 0, c.flags, &LogSteps, &log));
        ASSERT_NE(out.obj, nullptr);
        ASSERT_FALSE(log.values.empty());
        EXPECT_EQ(log.values.back(), 100);
        for (size_t i = 1; i < log.values.size(); ++i) EXPECT_GE(log.values[i], log.values[i - 1]);
        if (c.flags == 0) {   // one pass over the rows: 0, 25 when the diffusion is set up, then the rows
            ASSERT_GE(log.values.size(), 4u);
            EXPECT_EQ(log.values[0], 0);
            EXPECT_EQ(log.values[1], 25);
        }
        // Stopped at the first report and at the last: no image, the source as it was.
        for (int stop : {0, int(log.values.size()) - 1}) {
            // The first run, without a stop, told how many reports there are, so the last index
            // also hits the final report at 100. A stop there still discards the finished image.
            Steps s;
            s.stopAfter = stop;
            uint32_t m = c.mask;
            EXPECT_EQ(ConvertImageToTypes(img.obj, &m, 0, c.flags, &LogSteps, &s), nullptr) << stop;
            // The mask is narrowed to the chosen type even when the conversion is stopped.
            EXPECT_EQ(m, c.mask == IMG_BILEVEL ? uint32_t(IMG_BILEVEL) : uint32_t(IMG_RGB24));
        }
    }
    EXPECT_EQ(img.Gray(), before);
}

// A page converted to bilevel by error diffusion has the bits of the diffusion of the whole page
// as one gray DIB, over pages of several bands, odd sizes, gray and colour sources and both
// thresholds.
TEST(ImageConversion, DiffusedPageHasTheBitsOfTheWholePageDiffusion) {
    BuildLumaTables();
    struct Case { int w, h; uint32_t type; uint32_t flags; };
    const Case cases[] = {
        {2001, 301, IMG_GRAY8, 0}, {2001, 301, IMG_RGB24, 0}, {37, 5, IMG_GRAY8, 0}, {37, 1, IMG_RGB24, 0},
        {1203, 450, IMG_RGB24, CONVERT_CONFIGURED_THRESHOLD}, {1203, 450, IMG_GRAY8, CONVERT_CONFIGURED_THRESHOLD},
    };
    SetConfiguredBilevelThreshold(200);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " type " << c.type << " flags " << c.flags);
        Image img(c.w, c.h, c.type);
        if (c.type == IMG_RGB24) {   // colour: the three channels differ
            const int stride = (c.w * 3 + 3) & ~3;
            std::vector<uint8_t> rows(size_t(stride) * c.h);
            uint32_t seed = 77;
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w * 3; ++x) {
                    // A fixed seed gives the same page on each run. The top four bits add 0 to 15
                    // to a slope that counts bytes, not pixels, so neighbouring channels differ.
                    seed = seed * 1103515245u + 12345u;
                    rows[size_t(y) * stride + x] = uint8_t((x * 5 + y * 3) / 4 + int(seed >> 28));
                }
            const RasterRect r{0, 0, c.w, c.h};
            ASSERT_EQ(RasterWriteRows(img.obj, &r, -1, 0, KT_RGB24, rows.data()), 0);
        } else {
            img.Fill(Page(c.w, c.h, 5));
        }
        Dib gray(ImageRowsToDIB(img.obj, IMG_GRAY8, 0, 0, uint32_t(c.h), nullptr, nullptr));
        ASSERT_NE(gray.p, nullptr);
        // The switch gives the direct diffusion the configured threshold, as the flag does for the
        // conversion. It is cleared right after, so that the conversion below depends on its flag
        // alone.
        SetBilevelThresholdSwitch(c.flags ? 1 : 0);
        Dib want(ErrorDiffuseToBilevel(gray.p, nullptr, nullptr));
        SetBilevelThresholdSwitch(0);
        ASSERT_NE(want.p, nullptr);

        uint32_t mask = IMG_BILEVEL;
        Image out(ConvertImageToTypes(img.obj, &mask, 0, c.flags, nullptr, nullptr));
        ASSERT_NE(out.obj, nullptr);
        const int stride = ((c.w + 31) / 32) * 4;
        std::vector<uint8_t> rows(size_t(stride) * c.h);
        const RasterRect r{0, 0, c.w, c.h};
        ASSERT_EQ(RasterReadRows(out.obj, &r, -1, 0, KT_BILEVEL, rows.data()), 0);
        // The wanted DIB is bottom-up, so Row turns it round to match the top-down rows. Only
        // bytes with pixels are compared: 2001 pixels fill 251 of the 252 bytes in a row.
        for (int y = 0; y < c.h; ++y)
            ASSERT_EQ(memcmp(&rows[size_t(y) * stride], want.Row(y), size_t(c.w + 7) / 8), 0) << "row " << y;
    }
    SetConfiguredBilevelThreshold(128);
}

TEST(ImageConversion, CopyForAnItemInTheWantedType) {
    Image img(16, 8, IMG_GRAY8);
    auto gray = Flat(16, 8, 0);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) gray[y][x] = uint8_t(x * 17);
    img.Fill(gray);
    for (uint32_t type : {1u, 2u, 4u, 8u, 16u, 32u}) {
        SCOPED_TRACE(type);
        ImageObject* copy = ConvertImageForItem(img.obj, type, 0, nullptr, nullptr);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(GetImageType(copy), type);
        EXPECT_EQ(copy->checkWord, img.obj->checkWord);
        int32_t n = 0;
        KernelGetPalette(copy, &n);
        if (type == IMG_GRAY4 || type == IMG_PAL4) EXPECT_GT(n, 0);
        if (type == IMG_GRAY8) EXPECT_EQ(n, 256);
        Image view(copy);   // read it back as gray: the levels survive every type but bilevel
        const auto back = view.Gray();
        if (type != IMG_BILEVEL) EXPECT_EQ(back, gray);
        // The copy is freed with FreeSharedImageCopy, not DeleteImageObject, so the view must let
        // go of it before its destructor runs.
        view.obj = nullptr;
        FreeSharedImageCopy(copy);
    }
    EXPECT_EQ(ConvertImageForItem(img.obj, 64, 0, nullptr, nullptr), nullptr);
}

TEST(ImageConversion, WithoutACallbackTheHostPumpDecides) {
    // No hand-shake, so no host table: the pump answers go on, and the conversion completes.
    Image img(30, 30, IMG_GRAY8);
    img.Fill(Page(30, 30, 8));
    uint32_t mask = IMG_BILEVEL;
    Image out(ConvertImageToTypes(img.obj, &mask, 0, 0, nullptr, nullptr));
    ASSERT_NE(out.obj, nullptr);
    EXPECT_EQ(GetImageType(out.obj), uint32_t(IMG_BILEVEL));
}

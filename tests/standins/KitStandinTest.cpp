// The stand-in imaging toolkit (ltkrn14n.dll, ltfil14n.dll) on its own: resampling against the
// slow area reference, the status callback's say over the work, the record sizes it insists on,
// its switches, and files read through the system's imaging component.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include <vector>
#include "KitFixtures.h"
#include "QivTest.h"
#include "items/KitApi.h"

namespace {

// Drives the two toolkit DLLs through functions looked up by name. The KitStandin fixture loads
// them for each test, and its Resize takes a packed DIB from MakeDib through init, fromDib, size
// and toDib. Values turns a resulting DIB back into top-down channel values, which the tests
// compare with a reference or with the source. Status shares g_heard and g_stopAt with the tests,
// so SetUp resets both, and TearDown unhooks the callback before it checks the toolkit's DIB
// counts.
struct Toolkit {
    HMODULE kernel = LoadLibraryW(L"ltkrn14n.dll");
    HMODULE file = LoadLibraryW(L"ltfil14n.dll");
    ~Toolkit()
    {
        if (file)
            FreeLibrary(file);
        if (kernel)
            FreeLibrary(kernel);
    }
    template <class F>
    F K(const char* name) const { return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(kernel, name))); }
    template <class F>
    F Fi(const char* name) const { return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(file, name))); }
};

// A packed DIB of channel values (rows top-down): 8-bit gray ramp table, or 24 bits.
HGLOBAL MakeDib(const std::vector<uint8_t>& values, uint32_t w, uint32_t h, uint32_t bits, const RGBQUAD* table = nullptr)
{
    // 1 bit gives 2 entries, 8 bits give 256, and 24 bits have no table.
    const uint32_t entries = bits <= 8 ? 1u << bits : 0;
    // DIB rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4 words,
    // so 16 bytes for 15 used.
    const uint32_t stride = ((w * bits + 31) / 32) * 4;
    // The zeroed memory matters: biCompression stays BI_RGB, biClrUsed stays 0 (a full table), and
    // the 1-bit branch below only ever sets bits.
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 40 + 4 * entries + stride * h);
    auto* hdr = static_cast<BITMAPINFOHEADER*>(GlobalLock(g));
    hdr->biSize = 40;
    hdr->biWidth = int32_t(w);
    hdr->biHeight = int32_t(h);
    hdr->biPlanes = 1;
    hdr->biBitCount = WORD(bits);
    // 11811 pixels per metre are 300 dpi (300 / 0.0254), which the file test expects to read back.
    hdr->biXPelsPerMeter = hdr->biYPelsPerMeter = 11811;
    auto* t = reinterpret_cast<RGBQUAD*>(reinterpret_cast<uint8_t*>(hdr) + 40);
    // The default ramp gives entry i the gray i at 8 bits, and black then white at 1 bit.
    for (uint32_t i = 0; i < entries; ++i)
        t[i] = table ? table[i] : RGBQUAD{BYTE(i * 255 / (entries - 1)), BYTE(i * 255 / (entries - 1)), BYTE(i * 255 / (entries - 1)), 0};
    uint8_t* rows = reinterpret_cast<uint8_t*>(t + entries);
    const uint32_t c = bits == 24 ? 3 : 1;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // A positive biHeight means the bottom row is stored first, so row 0 of the values
            // goes to the last stored row.
            uint8_t* row = rows + size_t(h - 1 - y) * stride;
            if (bits == 1) {
                // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1. Any nonzero
                // value counts as set.
                if (values[size_t(y) * w + x])
                    row[x / 8] |= uint8_t(0x80 >> (x % 8));
            } else {
                memcpy(row + x * c, &values[(size_t(y) * w + x) * c], c);
            }
        }
    GlobalUnlock(g);
    return g;
}

// Undoes MakeDib's layout. For 1 and 8 bits it gives table indices, not colours, so a palette page
// compares by index. The DIB stays the caller's to free.
std::vector<uint8_t> Values(HGLOBAL g)
{
    const auto* h = static_cast<const BITMAPINFOHEADER*>(GlobalLock(g));
    const uint32_t w = uint32_t(h->biWidth), ht = uint32_t(h->biHeight), bits = h->biBitCount;
    // biClrUsed 0 means the full table; another count moves the start of the rows.
    const uint32_t entries = bits <= 8 ? (h->biClrUsed ? h->biClrUsed : 1u << bits) : 0;
    const uint32_t stride = ((w * bits + 31) / 32) * 4, c = bits == 24 ? 3 : 1;
    const uint8_t* rows = reinterpret_cast<const uint8_t*>(h) + 40 + 4 * entries;
    std::vector<uint8_t> out(size_t(w) * ht * c);
    for (uint32_t y = 0; y < ht; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t* row = rows + size_t(ht - 1 - y) * stride;
            if (bits == 1)
                out[size_t(y) * w + x] = (row[x / 8] >> (7 - x % 8)) & 1;
            else
                memcpy(&out[(size_t(y) * w + x) * c], row + x * c, c);
        }
    GlobalUnlock(g);
    return out;
}

std::vector<int> g_heard;
int32_t g_stopAt = -1;
// Records each report and answers an abort from g_stopAt on: with 30, a report of 29 goes on and
// 30 stops. The test for g_stopAt >= 0 is needed because with -1 every percentage would pass the
// comparison. The data pointer is ignored.
int32_t WINAPI Status(int32_t percent, void*)
{
    g_heard.push_back(percent);
    return percent >= g_stopAt && g_stopAt >= 0 ? KIT_ERROR_USER_ABORT : KIT_SUCCESS;
}

// The order of the members counts: the scratch registry is set up before the DLLs load and goes
// after they are freed, and kit must exist before the initialisers below look up functions in it.
class KitStandin : public ::testing::Test {
protected:
    qivtest::ScratchRegistry reg;
    Toolkit kit;
    L_InitBitmap_t init = kit.K<L_InitBitmap_t>("L_InitBitmap");
    L_ChangeFromDIB_t fromDib = kit.K<L_ChangeFromDIB_t>("L_ChangeFromDIB");
    L_ChangeToDIB_t toDib = kit.K<L_ChangeToDIB_t>("L_ChangeToDIB");
    L_SizeBitmap_t size = kit.K<L_SizeBitmap_t>("L_SizeBitmap");
    L_FreeBitmap_t freeBitmap = kit.K<L_FreeBitmap_t>("L_FreeBitmap");
    L_SetStatusCallBack_t status = kit.K<L_SetStatusCallBack_t>("L_SetStatusCallBack");

    void SetUp() override
    {
        ASSERT_NE(kit.kernel, nullptr);
        ASSERT_NE(kit.file, nullptr);
        // These are globals that outlive a test, so reports or a stop mark of an earlier one would
        // show here.
        g_heard.clear();
        g_stopAt = -1;
    }
    void TearDown() override
    {
        status(nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(kittest::HeldKitDibs(), 0);
        EXPECT_EQ(kittest::ForeignKitFrees(), 0);
    }
    // The DIB resampled by the toolkit (NULL on failure, *answer its answer).
    HGLOBAL Resize(HGLOBAL dib, uint32_t dw, uint32_t dh, int32_t flags, int32_t* answer)
    {
        const auto* h = static_cast<const BITMAPINFOHEADER*>(GlobalLock(dib));
        KitBitmap b = {};
        b.size = kKitBitmapSize;
        *answer = init(&b, kKitBitmapSize, h->biWidth, h->biHeight, h->biBitCount);
        GlobalUnlock(dib);
        // fromDib runs only after init succeeded, and *answer keeps the answer of the call that
        // failed. On this path the DIB is still Resize's to free; once fromDib has succeeded
        // Resize no longer frees it.
        if (*answer != KIT_SUCCESS || (*answer = fromDib(&b, kKitBitmapSize, dib)) != KIT_SUCCESS) {
            GlobalFree(dib);
            return nullptr;
        }
        *answer = size(&b, int32_t(dw), int32_t(dh), flags);
        // Only a finished resize is turned into a DIB, which the caller must free.
        HGLOBAL out = *answer == KIT_SUCCESS ? toDib(&b) : nullptr;
        if (*answer != KIT_SUCCESS) {
            EXPECT_EQ(b.width, h->biWidth) << "a stopped resize keeps the bitmap";
        }
        // Reached after a stopped resize too, so the bitmap's own memory is given back either way.
        freeBitmap(&b);
        return out;
    }
};

// The cases shrink, enlarge and do both at once, one per axis. Widths such as 37 leave padding in
// the rows, so a wrong stride would show, and the comparison is exact, with no tolerance.
TEST_F(KitStandin, ResamplingMatchesTheSlowAreaReference)
{
    struct Case {
        const char* what;
        uint32_t bits, sw, sh, dw, dh;
    } const cases[] = {
        {"gray shrunk", 8, 37, 23, 24, 15},  {"gray enlarged", 8, 9, 7, 20, 16},
        {"gray wider, shorter", 8, 13, 29, 31, 5}, {"colour shrunk", 24, 21, 17, 10, 9},
        {"colour enlarged", 24, 5, 6, 13, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A colour pixel takes three values, so the pattern is made three times as wide: 21 pixels
        // need 63 values a row.
        const uint32_t ch = c.bits == 24 ? 3 : 1;
        std::vector<uint8_t> src = kittest::GrayPattern(c.sw * ch, c.sh, 7);
        int32_t answer = 0;
        HGLOBAL out = Resize(MakeDib(src, c.sw, c.sh, c.bits), c.dw, c.dh, KITSIZE_RESAMPLE, &answer);
        ASSERT_EQ(answer, KIT_SUCCESS);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(Values(out), kittest::AreaResample(src, c.sw, c.sh, ch, c.dw, c.dh));
        GlobalFree(out);
    }
}

// Bilevel and palette pages, and flag 0, take the pixel under each new pixel's centre.
TEST_F(KitStandin, BilevelAndPalettePagesTakeTheNearestPixel)
{
    // The entries are not gray, unlike MakeDib's ramp, which makes this 8-bit page a palette page.
    // BYTE wraps: entry 37 has blue 259 - 256 = 3.
    RGBQUAD colours[256];
    for (int i = 0; i < 256; ++i)
        colours[i] = RGBQUAD{BYTE(i * 7), BYTE(255 - i), BYTE(i * 3), 0};
    struct Case {
        const char* what;
        uint32_t bits;
        const RGBQUAD* table;
        int32_t flags;
    } const cases[] = {{"bilevel", 1, nullptr, KITSIZE_RESAMPLE}, {"palette", 8, colours, KITSIZE_RESAMPLE},
                       {"gray with flag 0", 8, nullptr, KITSIZE_NORMAL}};
    // The width shrinks and the height grows, so one run covers both directions.
    const uint32_t sw = 23, sh = 11, dw = 15, dh = 19;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> src = kittest::GrayPattern(sw, sh, 3);
        // MakeDib stores any nonzero value as 1 and Values gives back 0 or 1, so the source is cut
        // to its lowest bit first; a 6 would otherwise come back as 1 and fail.
        if (c.bits == 1)
            for (uint8_t& v : src)
                v &= 1;
        int32_t answer = 0;
        HGLOBAL out = Resize(MakeDib(src, sw, sh, c.bits, c.table), dw, dh, c.flags, &answer);
        ASSERT_NE(out, nullptr);
        const std::vector<uint8_t> got = Values(out);
        // The centre of new pixel x is (x + 0.5) * sw / dw, doubled here to stay in whole numbers.
        // With 23 to 15 pixels, x = 0 takes 23 / 30 = 0 and x = 14 takes 667 / 30 = 22, the last
        // source pixel.
        for (uint32_t y = 0; y < dh; ++y)
            for (uint32_t x = 0; x < dw; ++x)
                ASSERT_EQ(got[size_t(y) * dw + x], src[size_t((2 * y + 1) * sh / (2 * dh)) * sw + (2 * x + 1) * sw / (2 * dw)])
                    << x << "," << y;
        GlobalFree(out);
    }
}

// The status callback hears the work rising to 100; an answer other than 1 stops it, the call
// answers it and the bitmap keeps its pixels. The previous callback comes back on request.
TEST_F(KitStandin, TheStatusCallbackFollowsAndStopsTheWork)
{
    // The values start as 1 so that the NULLs expected below prove the call wrote them.
    KitStatusCallback previous = reinterpret_cast<KitStatusCallback>(1);
    void* previousData = reinterpret_cast<void*>(1);
    // Status does not read &g_heard; it is passed so that the last lines can see the same pointer
    // come back.
    ASSERT_EQ(status(Status, &g_heard, &previous, &previousData), KIT_SUCCESS);
    EXPECT_EQ(previous, nullptr);
    EXPECT_EQ(previousData, nullptr);
    int32_t answer = 0;
    HGLOBAL out = Resize(MakeDib(kittest::GrayPattern(30, 40, 1), 30, 40, 8), 20, 30, KITSIZE_RESAMPLE, &answer);
    ASSERT_NE(out, nullptr);
    GlobalFree(out);
    ASSERT_GE(g_heard.size(), 3u);
    EXPECT_TRUE(std::is_sorted(g_heard.begin(), g_heard.end()));
    EXPECT_EQ(g_heard.back(), 100);

    // Cleared so that back() below belongs to the second run. The first report of 30 or more stops
    // the work, hence no 100 may be heard.
    g_heard.clear();
    g_stopAt = 30;
    EXPECT_EQ(Resize(MakeDib(kittest::GrayPattern(30, 40, 1), 30, 40, 8), 20, 30, KITSIZE_RESAMPLE, &answer), nullptr);
    EXPECT_EQ(answer, KIT_ERROR_USER_ABORT);
    EXPECT_LT(g_heard.back(), 100);

    // Removing the callback hands out the one that was set, together with its data.
    ASSERT_EQ(status(nullptr, nullptr, &previous, &previousData), KIT_SUCCESS);
    EXPECT_EQ(previous, Status);
    EXPECT_EQ(previousData, &g_heard);
}

// Records of another size are refused; the "FailCall" switch makes the chosen call answer as set.
TEST_F(KitStandin, RecordSizesAndTheFailSwitch)
{
    KitBitmap b = {};
    // A record one byte short is refused, and so is a depth of 16 bits with the right size.
    EXPECT_EQ(init(&b, kKitBitmapSize - 1, 4, 4, 8), KIT_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(init(&b, kKitBitmapSize, 4, 4, 16), KIT_ERROR_BAD_ARGUMENT);
    KitFileInfo info = {};
    KitLoadOptions options = {};
    auto fileInfo = kit.Fi<L_FileInfo_t>("L_FileInfo");
    auto defaults = kit.Fi<L_GetDefaultLoadFileOption_t>("L_GetDefaultLoadFileOption");
    // Sizes are tried 4 bytes too small here and 4 too large below. The test makes no x.tif, yet
    // the answer expected is the one for the size.
    EXPECT_EQ(fileInfo("x.tif", &info, kKitFileInfoSize - 4, 1, nullptr), KIT_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(defaults(&options, kKitLoadOptionsSize + 4), KIT_ERROR_BAD_ARGUMENT);
    ASSERT_EQ(defaults(&options, kKitLoadOptionsSize), KIT_SUCCESS);
    EXPECT_EQ(options.size, kKitLoadOptionsSize);
    EXPECT_EQ(options.pageNumber, 1);

    // Clearing first makes the count start here: of the three calls that follow, the second must
    // give the set answer, -29, and the third must work again. The count of 3 leaves out the calls
    // above but includes the failed one.
    kittest::ClearSwitches();
    kittest::SetSwitch(L"FailCall", 2);
    kittest::SetSwitch(L"FailAnswer", DWORD(-29));
    EXPECT_EQ(init(&b, kKitBitmapSize, 4, 4, 8), KIT_SUCCESS);
    EXPECT_EQ(init(&b, kKitBitmapSize, 4, 4, 8), KIT_ERROR_NOT_READY);
    EXPECT_EQ(init(&b, kKitBitmapSize, 4, 4, 8), KIT_SUCCESS);
    EXPECT_EQ(kittest::Observed(L"Calls"), 3u);
    // Cleared again so that no later call is made to fail.
    kittest::ClearSwitches();
}

// A BMP file and the pages of a TIFF file are described and loaded through the imaging component.
TEST_F(KitStandin, FilesAreDescribedAndLoaded)
{
    const std::wstring dir = qivtest::TempDir();
    // A 24-bit BMP of 5 x 3 at 300 dpi.
    std::vector<uint8_t> colour = kittest::GrayPattern(15, 3, 4);
    // The pattern of 15 x 3 values makes 5 pixels of three channels in 3 rows.
    HGLOBAL dib = MakeDib(colour, 5, 3, 24);
    const SIZE_T dibBytes = GlobalSize(dib);
    std::vector<uint8_t> bmp(14 + dibBytes);
    // 0x4D42 is "BM" in little-endian order. The pixels start at 54, the 14 bytes of this header
    // plus the 40 of the next, as 24 bits need no table.
    BITMAPFILEHEADER fh = {0x4D42, DWORD(bmp.size()), 0, 0, 54};
    memcpy(bmp.data(), &fh, 14);
    memcpy(bmp.data() + 14, GlobalLock(dib), dibBytes);
    GlobalUnlock(dib);
    GlobalFree(dib);
    const std::wstring bmpPath = dir + L"\\page.bmp";
    ASSERT_TRUE(kittest::WriteBytes(bmpPath, bmp));
    kittest::TiffPage g4;
    g4.width = 20;
    g4.height = 6;
    g4.bits = 1;
    g4.compression = 4;
    kittest::TiffPage lzw;
    lzw.compression = 5;
    lzw.rows = kittest::GrayPattern(8, 8, 1);
    const std::wstring tifPath = dir + L"\\pages.tif";
    // The order in the list sets the page numbers: lzw is page 1 and g4 page 2. lzw keeps the
    // default size and depth of TiffPage, which its case expects as 8 x 8 at 8 bits.
    ASSERT_TRUE(kittest::WriteBytes(tifPath, kittest::TiffBytes({lzw, g4})));

    auto fileInfo = kit.Fi<L_FileInfo_t>("L_FileInfo");
    auto load = kit.Fi<L_LoadBitmap_t>("L_LoadBitmap");
    char path[MAX_PATH];
    struct Case {
        const std::wstring* path;
        int32_t page;
        const char *format, *compression;
        int32_t w, h, bits, dpi, pages;
    } const cases[] = {
        {&bmpPath, 1, "BMP", "None", 5, 3, 24, 300, 1},
        {&tifPath, 1, "TIFF", "LZW", 8, 8, 8, 200, 2},
        {&tifPath, 2, "TIFF", "CCITT Group 4 Fax", 20, 6, 1, 200, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.compression);
        // The toolkit takes char paths; -1 converts the terminator too.
        WideCharToMultiByte(CP_ACP, 0, c.path->c_str(), -1, path, MAX_PATH, nullptr, nullptr);
        // The same options go to the description and the load, so both speak of the same page.
        KitLoadOptions options = {kKitLoadOptionsSize, 0, c.page, {}};
        KitFileInfo info = {};
        info.size = kKitFileInfoSize;
        ASSERT_EQ(fileInfo(path, &info, kKitFileInfoSize, 1, &options), KIT_SUCCESS);
        EXPECT_STREQ(info.formatName, c.format);
        EXPECT_STREQ(info.compression, c.compression);
        EXPECT_EQ(info.width, c.w);
        EXPECT_EQ(info.height, c.h);
        EXPECT_EQ(info.bitsPerPixel, c.bits);
        EXPECT_EQ(info.xResolution, c.dpi);
        EXPECT_EQ(info.totalPages, c.pages);
        EXPECT_EQ(info.pageNumber, c.page);
        KitBitmap b = {};
        b.size = kKitBitmapSize;
        ASSERT_EQ(load(path, &b, kKitBitmapSize, 0, 0, &options, nullptr), KIT_SUCCESS);
        EXPECT_EQ(b.width, c.w);
        EXPECT_EQ(b.bitsPerPixel, c.bits == 24 ? 24 : c.bits);
        HGLOBAL got = toDib(&b);
        ASSERT_NE(got, nullptr);
        const std::vector<uint8_t> v = Values(got);
        // The 1-bit page was given no rows and is expected to be all white.
        if (c.bits == 24)
            EXPECT_EQ(v, colour);
        else if (c.bits == 8)
            EXPECT_EQ(v, lzw.rows);
        else
            EXPECT_EQ(v, std::vector<uint8_t>(20 * 6, 1));   // white: entry 1 of black, white
        GlobalFree(got);
        freeBitmap(&b);
    }
    // The file has two pages, so page 3 must be answered with the page error.
    KitLoadOptions beyond = {kKitLoadOptionsSize, 0, 3, {}};
    KitFileInfo info = {};
    WideCharToMultiByte(CP_ACP, 0, tifPath.c_str(), -1, path, MAX_PATH, nullptr, nullptr);
    EXPECT_EQ(fileInfo(path, &info, kKitFileInfoSize, 0, &beyond), KIT_ERROR_PAGE);
    qivtest::DeleteTree(dir);
}

} // namespace

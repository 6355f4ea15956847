// The imaging toolkit's binding and what the file converters and the OCR page source ask of it,
// on the library's own objects with the stand-in toolkit modules (version 14 for the current
// build's objects, version 12 for the compatibility build's, bin/compat); TIFF files are written here with
// uncompressed, LZW and CCITT Group 4 pages. The conversion plan table is checked here too.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "KitFixtures.h"
#include "QivTest.h"
#include "DibHeader.h"
#include "items/ConvertItem.h"
#include "items/ImagingKit.h"

using namespace qiv;

namespace {

// Checks how the imaging toolkit is bound and released, how its file functions answer, and how its
// colours and bitmap headers become Windows ones. The Kit tests write small TIFF files into a
// scratch folder, bind the toolkit and question it; the file functions need that binding first.
// The conversion and plan tests call plain functions and need neither fixture nor toolkit. The
// binding is one state for the whole process, so the fixture clears it before each test and
// releases it after.
const wchar_t kConfig[] = L"Software\\Corvanta\\Tessarine\\Config";

// Returns void because ASSERT_EQ needs that. A failed ASSERT ends only this helper, and the
// calling test goes on.
void SetMachineFlag(const wchar_t* name, DWORD v)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kConfig, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    RegCloseKey(key);
}

class Kit : public ::testing::Test {
protected:
    qivtest::ScratchRegistry reg;
    std::wstring dir;
    void SetUp() override
    {
        // Starts from an unbound state whatever an earlier test left behind.
        ClearImagingKitBinding();
        dir = qivtest::TempDir();
    }
    // Runs even when an ASSERT ended the test early, so the modules do not stay loaded for the
    // next test, which counts on finding them absent.
    void TearDown() override
    {
        UnbindImagingKit();
        qivtest::DeleteTree(dir);
    }
    std::wstring Write(const wchar_t* name, const std::vector<kittest::TiffPage>& pages)
    {
        const std::wstring path = dir + L"\\" + name;
        EXPECT_TRUE(kittest::WriteBytes(path, kittest::TiffBytes(pages)));
        return path;
    }
};

// An 8-bit page whose picture depends only on size and seed, so a test can build the same pattern
// again and compare.
kittest::TiffPage Gray(uint32_t w, uint32_t h, uint16_t compression, uint32_t dpi, int seed)
{
    kittest::TiffPage p;
    p.width = w;
    p.height = h;
    p.bits = 8;
    p.compression = compression;
    p.dpi = dpi;
    p.rows = kittest::GrayPattern(w, h, seed);
    return p;
}

// Rows and resolution keep their defaults; the page test expects such a page to load as all white
// at 200 dpi.
kittest::TiffPage WhiteGroup4(uint32_t w, uint32_t h)
{
    kittest::TiffPage p;
    p.width = w;
    p.height = h;
    p.bits = 1;
    p.compression = 4;
    return p;
}

// ---- Binding -----------------------------------------------------------------------------------

TEST_F(Kit, BindingLoadsBothModulesAndBindsEveryName)
{
    EXPECT_EQ(IsKitBound(), 0u);
    ASSERT_EQ(BindImagingKit(), 1u);
    EXPECT_EQ(IsKitBound(), 1u);
    const ImagingKitBinding& b = KitBinding();
    EXPECT_EQ(b.marker, kKitBoundMarker);
    EXPECT_EQ(b.kernel, GetModuleHandleW(kKitKernelModule));
    EXPECT_EQ(b.file, GetModuleHandleW(kKitFileModule));
    // Version 12 (the compatibility build's) keeps its resource library loaded while bound;
    // version 14 has none.
    if (kCompatBuild) {
        EXPECT_NE(KitResourceModule(), nullptr);
        EXPECT_EQ(KitResourceModule(), GetModuleHandleW(L"UtilsRes.dll"));
    } else {
        EXPECT_EQ(KitResourceModule(), nullptr);
    }
    // The casts let functions with different signatures share one array. A name that was not found
    // shows up by its index.
    const void* const entries[] = {
        (void*)b.AccessBitmap, (void*)b.ChangeFromDIB, (void*)b.ChangeToDIB, (void*)b.ColorResBitmap,
        (void*)b.CreateBitmap, (void*)b.FreeBitmap, (void*)b.InitBitmap, (void*)b.ReleaseBitmap,
        (void*)b.ResizeBitmap, (void*)b.SetStatusCallBack, (void*)b.SizeBitmap, (void*)b.CompressBuffer,
        (void*)b.EndCompressBuffer, (void*)b.FileInfo, (void*)b.GetDefaultLoadFileOption, (void*)b.LoadFile,
        (void*)b.LoadMemory, (void*)b.SaveFile, (void*)b.StartCompressBuffer, (void*)b.LoadBitmap,
        (void*)b.SaveBitmap, (void*)b.ReadFileTag,
    };
    for (size_t i = 0; i < sizeof entries / sizeof entries[0]; ++i)
        EXPECT_NE(entries[i], nullptr) << "entry " << i;
    EXPECT_EQ(BindImagingKit(), 1u);   // already bound: nothing loaded twice
    // One release must undo both binds above. Had the second bind loaded the modules again, they
    // would still be found below.
    UnbindImagingKit();
    EXPECT_EQ(IsKitBound(), 0u);
    EXPECT_EQ(GetModuleHandleW(kKitKernelModule), nullptr);
    EXPECT_EQ(GetModuleHandleW(kKitFileModule), nullptr);
    EXPECT_EQ(KitResourceModule(), nullptr);
    EXPECT_EQ(GetModuleHandleW(L"UtilsRes.dll"), nullptr);
}

TEST_F(Kit, AMissingModuleLeavesNothingLoaded)
{
    // With either value of the switch the bind fails, and a module that was already loaded by then
    // has to be released again.
    for (DWORD missing : {1u, 2u}) {
        SCOPED_TRACE(missing);
        kittest::SetSwitch(L"Missing", missing);
        EXPECT_EQ(BindImagingKit(), 0u);
        EXPECT_EQ(IsKitBound(), 0u);
        EXPECT_EQ(GetModuleHandleW(kKitKernelModule), nullptr);
        EXPECT_EQ(GetModuleHandleW(kKitFileModule), nullptr);
    }
    // The failed attempts must not stand in the way of a later bind.
    kittest::ClearSwitches();
    EXPECT_EQ(BindImagingKit(), 1u);
}

// ---- Files ---------------------------------------------------------------------------------------

// A three-page TIFF: an uncompressed gray page, an LZW gray page and a Group 4 page. The toolkit
// counts the pages, names each page's compression and loads each page as a packed DIB.
TEST_F(Kit, PagesOfAMultiPageTiffAreCountedNamedAndLoaded)
{
    const std::wstring path =
        Write(L"three.tif", {Gray(16, 8, 1, 200, 1), Gray(12, 6, 5, 300, 2), WhiteGroup4(20, 10)});
    ASSERT_EQ(BindImagingKit(), 1u);
    EXPECT_EQ(GetKitFilePageCount(path.c_str()), 3u);
    struct Case {
        uint32_t page;
        int flag;
        uint32_t w, h, bits, dpi;
    } const cases[] = {{1, KITC_None, 16, 8, 8, 200}, {2, KITC_LZW, 12, 6, 8, 300}, {3, KITC_CCITTGroup4, 20, 10, 1, 200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        uint32_t flags[KITC_Count];
        // Filled with a pattern that is neither 0 nor 1, so a flag the function leaves unwritten
        // fails the check below.
        memset(flags, 0xEE, sizeof flags);
        ASSERT_EQ(GetKitPageCompression(path.c_str(), c.page, flags), 1u);
        for (int i = 0; i < KITC_Count; ++i)
            EXPECT_EQ(flags[i], i == c.flag ? 1u : 0u) << "flag " << i;

        // The page number counts from 1. The handle belongs to the caller, who unlocks and frees
        // it at the end of the round.
        HGLOBAL dib = LoadKitFilePageDIB(path.c_str(), c.page);
        ASSERT_NE(dib, nullptr);
        const auto* h = static_cast<const BITMAPINFOHEADER*>(GlobalLock(dib));
        EXPECT_EQ(uint32_t(h->biWidth), c.w);
        EXPECT_EQ(uint32_t(h->biHeight), c.h);
        EXPECT_EQ(h->biBitCount, c.bits);
        // The header counts pixels per metre: 200 dpi is about 7874. The tolerance of 1 allows for
        // rounding.
        EXPECT_NEAR(double(h->biXPelsPerMeter), c.dpi * 10000.0 / 254, 1.0);
        // A colour count of 0 stands for the full table, so with 8 bits that is 256 entries and
        // the pixels start at byte 40 + 1024 = 1064.
        const uint32_t entries = h->biClrUsed ? h->biClrUsed : 1u << c.bits;
        const auto* table = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(h) + 40);
        const uint8_t* rows = reinterpret_cast<const uint8_t*>(h) + 40 + 4 * entries;
        // Rows are padded to four bytes: 12 pixels of 8 bits take 12 bytes, 20 pixels of 1 bit
        // take 4.
        const uint32_t stride = ((c.w * c.bits + 31) / 32) * 4;
        if (c.bits == 8) {
            // The gray pages were written with their page number as seed. Pixels are compared
            // through the colour table, so the order of its entries does not matter, and the row
            // index is turned round because the DIB is stored bottom-up.
            const std::vector<uint8_t> want = kittest::GrayPattern(c.w, c.h, int(c.page));
            for (uint32_t y = 0; y < c.h; ++y)
                for (uint32_t x = 0; x < c.w; ++x)
                    ASSERT_EQ(table[rows[size_t(c.h - 1 - y) * stride + x]].rgbRed, want[size_t(y) * c.w + x])
                        << x << "," << y;
        } else {
            for (uint32_t y = 0; y < c.h; ++y)
                for (uint32_t x = 0; x < c.w; ++x) {
                    // The leftmost pixel is the top bit, so x = 10 is byte 1 shifted by 5. The row
                    // order is ignored here, which a page of one colour allows.
                    const int v = (rows[size_t(y) * stride + x / 8] >> (7 - x % 8)) & 1;
                    ASSERT_EQ(table[v].rgbRed, 255) << x << "," << y;   // all white
                }
        }
        GlobalUnlock(dib);
        GlobalFree(dib);
    }
    // Pages 0 and 4 lie just outside the range 1 to 3 and give no handle.
    EXPECT_EQ(LoadKitFilePageDIB(path.c_str(), 0), nullptr);
    EXPECT_EQ(LoadKitFilePageDIB(path.c_str(), 4), nullptr);
    // Counts the toolkit's own DIBs: after each load, and after the two refused ones, none may
    // remain.
    EXPECT_EQ(kittest::HeldKitDibs(), 0);
}

// "LZW" files are refused while "EnableLZW" is 0 (its default) and read once it is 1; other files
// are read either way. Without a binding both questions answer 0.
TEST_F(Kit, LzwFilesAreReadOnlyWithEnableLzw)
{
    // Both files hold the same picture and differ only in compression, so a different answer can
    // only come from that.
    const std::wstring lzw = Write(L"lzw.tif", {Gray(10, 4, 5, 200, 3)});
    const std::wstring plain = Write(L"plain.tif", {Gray(10, 4, 1, 200, 3)});
    uint32_t flags[KITC_Count];
    EXPECT_EQ(IsKitReadableFile(plain.c_str()), 0u);
    EXPECT_EQ(GetKitPageCompression(plain.c_str(), 1, flags), 0u);
    ASSERT_EQ(BindImagingKit(), 1u);
    EXPECT_EQ(IsKitReadableFile(lzw.c_str()), 0u);
    EXPECT_EQ(IsKitReadableFile(plain.c_str()), 1u);
    // The toolkit stays bound while the value changes, so the flag has to be read at each question
    // and not once at binding.
    SetMachineFlag(L"EnableLZW", 1);
    EXPECT_EQ(IsKitReadableFile(lzw.c_str()), 1u);
    SetMachineFlag(L"EnableLZW", 0);
    EXPECT_EQ(IsKitReadableFile(lzw.c_str()), 0u);
    EXPECT_EQ(IsKitReadableFile((dir + L"\\none.tif").c_str()), 0u);
    // This flag works the other way round: with no value written it counts as on.
    EXPECT_EQ(IsKitFpxEnabled(), 1u);
    SetMachineFlag(L"EnableFPX", 0);
    EXPECT_EQ(IsKitFpxEnabled(), 0u);
}

// A path with a character the system code page cannot hold is never handed over as the name of
// another file (here "kitA.tif" beside "kit\u0100.tif").
TEST_F(Kit, APathTheCodePageCannotHoldIsRefused)
{
    Write(L"kitA.tif", {Gray(10, 4, 1, 200, 3)});
    const std::wstring odd = dir + L"\\kit\u0100.tif";
    // The neighbour is a proper TIFF and this file is plain text, so any success below would have
    // come from the wrong file.
    ASSERT_TRUE(kittest::WriteBytes(odd, {'n', 'o', 't', ' ', 'a', ' ', 't', 'i', 'f', 'f'}));
    ASSERT_EQ(BindImagingKit(), 1u);
    uint32_t flags[KITC_Count];
    EXPECT_EQ(IsKitReadableFile(odd.c_str()), 0u);
    EXPECT_EQ(GetKitPageCompression(odd.c_str(), 1, flags), 0u);
    EXPECT_EQ(GetKitFilePageCount(odd.c_str()), 0u);
    EXPECT_EQ(LoadKitFilePageDIB(odd.c_str(), 1), nullptr);
    // Eight bytes hold "kitA" and its terminator with room to spare, so the refusal is due to the
    // character and not to the space.
    char buffer[8];
    EXPECT_FALSE(KitAnsiPath(L"kit\u0100", buffer, sizeof buffer));
    EXPECT_TRUE(KitAnsiPath(L"kitA", buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "kitA");
}

// ---- Palette and header conversions --------------------------------------------------------------

TEST(KitConversions, ColourTablesBecomePalettesInRedGreenBlueOrder)
{
    // RGBQUAD lists blue first: {1, 2, 3, 0} is blue 1, green 2, red 3 and must become a palette
    // entry with red 3, green 2, blue 1. The values differ within each colour, so a swap would be
    // seen.
    const RGBQUAD colours[3] = {{1, 2, 3, 0}, {10, 20, 30, 0}, {200, 100, 50, 0}};
    HPALETTE pal = PaletteFromKitColours(colours, 3);
    ASSERT_NE(pal, nullptr);
    PALETTEENTRY e[3] = {};
    ASSERT_EQ(GetPaletteEntries(pal, 0, 3, e), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(e[i].peRed, colours[i].rgbRed);
        EXPECT_EQ(e[i].peGreen, colours[i].rgbGreen);
        EXPECT_EQ(e[i].peBlue, colours[i].rgbBlue);
    }
    DeleteObject(pal);
    // An empty table gives no palette, not an empty one.
    EXPECT_EQ(PaletteFromKitColours(colours, 0), nullptr);
}

TEST(KitConversions, BitmapsGiveTheirPackedDibHeader)
{
    // Only the 1-bit bitmap states its colour count, 2; the others leave it at 0. A depth of 16
    // bits is refused.
    struct Case {
        int32_t bits, type;
        int ok;
        uint32_t clrUsed;
    } const cases[] = {{1, KITTYPE_BILEVEL, 1, 2}, {4, KITTYPE_GRAY, 1, 0}, {8, KITTYPE_PALETTE, 1, 0},
                       {24, KITTYPE_RGB, 1, 0}, {16, KITTYPE_RGB, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        KitBitmap b = {};
        b.size = kKitBitmapSize;
        // A width of 33 forces padding: with 1 bit a row takes 8 bytes and seven rows 56, with 24
        // bits 100 and 700.
        b.width = 33;
        b.height = 7;
        b.bitsPerPixel = c.bits;
        b.type = c.type;
        b.xResolution = 300;
        b.yResolution = 150;
        BITMAPINFOHEADER h;
        ASSERT_EQ(KitBitmapToDibHeader(b, &h), c.ok);
        // After a refusal the header has no values to rely on, so it is not looked at.
        if (!c.ok)
            continue;
        EXPECT_EQ(h.biSize, 40u);
        EXPECT_EQ(h.biWidth, 33);
        EXPECT_EQ(h.biHeight, 7);
        EXPECT_EQ(h.biBitCount, c.bits);
        EXPECT_EQ(h.biSizeImage, ((33u * uint32_t(c.bits) + 31) / 32) * 4 * 7);
        EXPECT_EQ(h.biXPelsPerMeter, DpiToPpm(300));
        EXPECT_EQ(h.biYPelsPerMeter, DpiToPpm(150));
        EXPECT_EQ(h.biClrUsed, c.clrUsed);
    }
}

// ---- The plan table -------------------------------------------------------------------------------

TEST(ConversionPlan, StepsFollowTheTable)
{
    // In these rows B appears when burning is asked for, R when the resolutions differ and C when
    // the types differ. In mode 1, going from type 4 to type 1 with a change of resolution gives X
    // in place of R and C: "BX" instead of "BRC". From types 1 and 16 the C comes first, as in
    // "CBR"; from types 4 and 32 it comes last.
    struct Case {
        uint32_t fromType, fromDpi, toType, toDpi;
        bool burn;
        uint32_t mode;
        const wchar_t* plan;
    } const cases[] = {
        {4, 300, 1, 200, true, 1, L"BX"},   {4, 300, 1, 200, false, 1, L"X"},  {4, 300, 1, 200, false, 0, L"RC"},
        {4, 300, 1, 200, true, 0, L"BRC"},  {1, 200, 32, 300, true, 1, L"CBR"}, {4, 300, 2, 200, true, 1, L"BRC"},
        {16, 300, 2, 200, true, 1, L"CBR"}, {32, 200, 32, 300, true, 1, L"BR"}, {32, 200, 32, 300, false, 1, L"R"},
        {32, 200, 1, 200, true, 1, L"BC"},  {4, 200, 2, 200, true, 1, L"BC"},   {1, 200, 4, 200, true, 1, L"CB"},
        {16, 200, 2, 200, false, 1, L"C"},
    };
    for (const Case& c : cases) {
        // Room for four letters and the terminator; the longest plan expected here has three.
        wchar_t plan[5];
        BuildConversionPlan(plan, c.fromType, c.fromDpi, c.toType, c.toDpi, c.burn, c.mode);
        EXPECT_STREQ(plan, c.plan) << c.fromType << "@" << c.fromDpi << " -> " << c.toType << "@" << c.toDpi
                                   << (c.burn ? " burning" : "") << " mode " << c.mode;
    }
}

} // namespace

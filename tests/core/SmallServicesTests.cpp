// The sort, the registry root selector and the bitmap and icon helpers behind link buttons.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>
#include "core/SmallServices.h"
#include "Drawing.h"

using namespace qiv;

namespace {

int WINAPI CompareInts(const void* a, const void* b)
{
    int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}
int WINAPI ComparePointees(const void* a, const void* b)
{
    return CompareInts(*static_cast<const int* const*>(a), *static_cast<const int* const*>(b));
}
// Records of 6 bytes: a key byte and five bytes that travel with it.
struct Rec {
    unsigned char key;
    unsigned char tag[5];
};
int WINAPI CompareKeys(const void* a, const void* b)
{
    return static_cast<const Rec*>(a)->key - static_cast<const Rec*>(b)->key;
}

// A packed DIB of `bits` per pixel, `w` x `h`, with a colour table of `colors` entries (entry i =
// blue i, green i + 1, red i + 2) and zero rows.
std::vector<BYTE> Dib(int bits, int w, int h, int colors, DWORD clrUsed = 0)
{
    int stride = ((w * bits + 31) / 32) * 4;
    std::vector<BYTE> b(40 + 4 * colors + stride * h, 0);
    auto* hdr = reinterpret_cast<BITMAPINFOHEADER*>(b.data());
    hdr->biSize = 40;
    hdr->biWidth = w;
    hdr->biHeight = h;
    hdr->biPlanes = 1;
    hdr->biBitCount = static_cast<WORD>(bits);
    hdr->biClrUsed = clrUsed;
    for (int i = 0; i < colors; ++i) {
        b[40 + 4 * i] = static_cast<BYTE>(i);
        b[40 + 4 * i + 1] = static_cast<BYTE>(i + 1);
        b[40 + 4 * i + 2] = static_cast<BYTE>(i + 2);
    }
    return b;
}
BYTE* Row(std::vector<BYTE>& dib, int colors, int y)
{
    auto* hdr = reinterpret_cast<BITMAPINFOHEADER*>(dib.data());
    int stride = ((hdr->biWidth * hdr->biBitCount + 31) / 32) * 4;
    return dib.data() + 40 + 4 * colors + stride * (hdr->biHeight - 1 - y);
}
COLORREF Pixel(std::vector<BYTE>& dib, int x, int y)
{
    return GetDibPixelColor(reinterpret_cast<BITMAPINFOHEADER*>(dib.data()), x, y);
}

using qivtest::PixelOf;
using qivtest::SolidBitmap;

} // namespace

TEST(SortArray, SortsEverySizeAscendingLikeTheStandardSort)
{
    std::mt19937 rng(5);
    for (int n = 0; n <= 70; ++n) {
        for (int spread : {3, 1000}) {
            std::vector<int> v(n);
            for (int& x : v)
                x = static_cast<int>(rng() % spread);
            std::vector<int> want = v;
            std::sort(want.begin(), want.end());
            SortArray(v.data(), static_cast<uint32_t>(v.size()), sizeof(int), CompareInts);
            EXPECT_EQ(v, want) << n << " elements, spread " << spread;
        }
    }
    std::vector<int> sorted(40), reversed(40);
    for (int i = 0; i < 40; ++i) {
        sorted[i] = i;
        reversed[i] = 40 - i;
    }
    SortArray(sorted.data(), 40, sizeof(int), CompareInts);
    SortArray(reversed.data(), 40, sizeof(int), CompareInts);
    EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end()));
    EXPECT_TRUE(std::is_sorted(reversed.begin(), reversed.end()));
}

TEST(SortArray, MovesWholeElementsOfAnyWidthAndKeepsSmallRunsStable)
{
    // Width 4: pointers sorted by what they point to.
    int values[] = {9, 3, 7, 1, 5, 8, 2};
    std::vector<int*> ptrs;
    for (int& v : values)
        ptrs.push_back(&v);
    SortArray(ptrs.data(), static_cast<uint32_t>(ptrs.size()), sizeof(int*), ComparePointees);
    for (size_t i = 1; i < ptrs.size(); ++i)
        EXPECT_LT(*ptrs[i - 1], *ptrs[i]);

    // Width 6: every byte of an element moves with its key.
    std::vector<Rec> recs;
    for (unsigned char k : {50, 20, 40, 10, 30, 60, 0, 45, 25})
        recs.push_back(Rec{k, {k, static_cast<unsigned char>(k + 1), static_cast<unsigned char>(k + 2),
                               static_cast<unsigned char>(k + 3), static_cast<unsigned char>(k + 4)}});
    SortArray(recs.data(), static_cast<uint32_t>(recs.size()), sizeof(Rec), CompareKeys);
    for (size_t i = 0; i < recs.size(); ++i) {
        if (i)
            EXPECT_LT(recs[i - 1].key, recs[i].key);
        for (int j = 0; j < 5; ++j)
            EXPECT_EQ(recs[i].tag[j], recs[i].key + j);
    }

    // Fewer than 4 elements: insertion sort, equal keys keep their order.
    Rec three[] = {{2, {1}}, {1, {2}}, {2, {3}}};
    SortArray(three, 3, sizeof(Rec), CompareKeys);
    EXPECT_EQ(three[0].tag[0], 2);
    EXPECT_EQ(three[1].tag[0], 1);
    EXPECT_EQ(three[2].tag[0], 3);
    SortArray(three, 1, sizeof(Rec), CompareKeys);   // nothing to do
    SortArray(nullptr, 5, 4, CompareInts);
}

TEST(RegRootSelector, TheMakersPathsGetTheMakerSelectors)
{
    struct Case {
        HKEY root;
        const wchar_t* path;
        int selector;
    } cases[] = {
        {HKEY_CURRENT_USER, L"SOFTWARE\\CORVANTA\\Tessarine", 2},
        {HKEY_CURRENT_USER, L"software\\corvanta", 2},
        {HKEY_CURRENT_USER, L"Software\\Corvant", 0},
        {HKEY_CURRENT_USER, L"Software\\Other", 0},
        {HKEY_LOCAL_MACHINE, L"Software\\Corvanta\\PersistentData", 3},
        {HKEY_LOCAL_MACHINE, L"System\\x", 1},
        {HKEY_CLASSES_ROOT, L"Software\\Corvanta", 0},
        {HKEY_CURRENT_USER, nullptr, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetRegRootSelector(c.root, c.path), c.selector) << (c.path ? "" : "NULL");
}

TEST(DibPixel, ColoursComeFromTheBytesOrTheColourTable)
{
    // 24 bits: blue 1, green 2, red 3 at (1, 0), the top row.
    std::vector<BYTE> d24 = Dib(24, 2, 2, 0);
    BYTE* top = Row(d24, 0, 0);
    top[3] = 1;
    top[4] = 2;
    top[5] = 3;
    EXPECT_EQ(Pixel(d24, 1, 0), RGB(3, 2, 1));
    EXPECT_EQ(Pixel(d24, 1, 1), RGB(0, 0, 0)) << "rows are stored bottom-up";

    // 8 bits: entry 1 is blue 1, green 2, red 3 as well.
    std::vector<BYTE> d8 = Dib(8, 4, 2, 256);
    Row(d8, 256, 1)[2] = 1;
    EXPECT_EQ(Pixel(d8, 2, 1), RGB(3, 2, 1));
    EXPECT_EQ(Pixel(d8, 2, 1), Pixel(d24, 1, 0));

    // 4 bits: high nibble for even x, low for odd x.
    std::vector<BYTE> d4 = Dib(4, 4, 1, 16);
    Row(d4, 16, 0)[1] = 0x5A;
    EXPECT_EQ(Pixel(d4, 2, 0), RGB(7, 6, 5));
    EXPECT_EQ(Pixel(d4, 3, 0), RGB(12, 11, 10));

    // 1 bit: bit 7 - x mod 8 of byte x / 8.
    std::vector<BYTE> d1 = Dib(1, 10, 1, 2);
    Row(d1, 2, 0)[1] = 0x40;   // x = 9
    EXPECT_EQ(Pixel(d1, 9, 0), RGB(3, 2, 1));
    EXPECT_EQ(Pixel(d1, 8, 0), RGB(2, 1, 0));

    // An index at or beyond biClrUsed, and anything outside, answers 0.
    std::vector<BYTE> used = Dib(8, 2, 1, 4, 4);
    Row(used, 4, 0)[0] = 3;
    Row(used, 4, 0)[1] = 4;
    EXPECT_EQ(Pixel(used, 0, 0), RGB(5, 4, 3));
    EXPECT_EQ(Pixel(used, 1, 0), 0u);
    for (auto xy : {std::pair<int, int>{-1, 0}, {0, -1}, {2, 0}, {0, 1}})
        EXPECT_EQ(Pixel(used, xy.first, xy.second), 0u);
    std::vector<BYTE> d16 = Dib(16, 2, 1, 0);
    EXPECT_EQ(Pixel(d16, 0, 0), 0u) << "other depths answer 0";
    EXPECT_EQ(GetDibPixelColor(nullptr, 0, 0), 0u);
}

TEST(ButtonImages, A32BitmapIsCentredOn48WithItsBorderFilledOrWhite)
{
    HBITMAP src = SolidBitmap(32, 32, RGB(255, 0, 0));
    int w = 0, h = 0;
    ASSERT_EQ(GetBitmapSize(src, &w, &h), 1u);
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 32);
    EXPECT_EQ(GetBitmapSize(reinterpret_cast<HBITMAP>(GetStockObject(WHITE_BRUSH)), &w, &h), 0u);

    HBITMAP plain = Bitmap32To48(src, FALSE, 0);
    ASSERT_NE(plain, nullptr);
    ASSERT_EQ(GetBitmapSize(plain, &w, &h), 1u);
    EXPECT_EQ(w, 48);
    EXPECT_EQ(h, 48);
    EXPECT_EQ(PixelOf(plain, 0, 0), RGB(255, 255, 255)) << "the border starts as all ones";
    EXPECT_EQ(PixelOf(plain, 8, 8), RGB(255, 0, 0));
    EXPECT_EQ(PixelOf(plain, 39, 39), RGB(255, 0, 0));
    EXPECT_EQ(PixelOf(plain, 40, 40), RGB(255, 255, 255));

    HBITMAP filled = Bitmap32To48(src, TRUE, RGB(0, 128, 0));
    ASSERT_NE(filled, nullptr);
    EXPECT_EQ(PixelOf(filled, 2, 45), RGB(0, 128, 0));
    EXPECT_EQ(PixelOf(filled, 20, 20), RGB(255, 0, 0));
    EXPECT_EQ(Bitmap32To48(nullptr, FALSE, 0), nullptr);
    DeleteObject(plain);
    DeleteObject(filled);
    DeleteObject(src);
}

TEST(ButtonImages, AnEnlargedIconIs48AndTheGivenOneIsDestroyed)
{
    HBITMAP color = SolidBitmap(32, 32, RGB(0, 0, 255));
    HBITMAP mask = CreateBitmap(32, 32, 1, 1, nullptr);
    ICONINFO ii = {TRUE, 0, 0, mask, color};
    HICON icon = CreateIconIndirect(&ii);
    ASSERT_NE(icon, nullptr);

    HBITMAP onColor = MakeIconBitmapOnColor(icon, RGB(0, 255, 0));
    ASSERT_NE(onColor, nullptr);
    int w = 0, h = 0;
    ASSERT_EQ(GetBitmapSize(onColor, &w, &h), 1u);
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 32);
    DeleteObject(onColor);

    HICON big = EnlargeIconTo48(icon);
    ASSERT_NE(big, nullptr);
    ICONINFO bi = {};
    ASSERT_TRUE(GetIconInfo(big, &bi));
    ASSERT_EQ(GetBitmapSize(bi.hbmColor, &w, &h), 1u);
    EXPECT_EQ(w, 48);
    EXPECT_EQ(h, 48);
    EXPECT_EQ(PixelOf(bi.hbmColor, 20, 20), RGB(0, 0, 255));
    DeleteObject(bi.hbmColor);
    DeleteObject(bi.hbmMask);
    DestroyIcon(big);
    ICONINFO gone = {};
    EXPECT_FALSE(GetIconInfo(icon, &gone)) << "the given icon is destroyed";

    // A monochrome icon cannot be enlarged, and is destroyed all the same.
    BYTE andBits[128], xorBits[128];
    memset(andBits, 0xFF, sizeof andBits);
    memset(xorBits, 0, sizeof xorBits);
    HICON mono = CreateIcon(nullptr, 32, 32, 1, 1, andBits, xorBits);
    ASSERT_NE(mono, nullptr);
    EXPECT_EQ(EnlargeIconTo48(mono), nullptr);
    EXPECT_FALSE(GetIconInfo(mono, &gone));
    DeleteObject(color);
    DeleteObject(mask);
}

TEST(ButtonImages, StretchingAndScalingMakeNewImagesOfTheAskedSize)
{
    HBITMAP src = SolidBitmap(16, 16, RGB(200, 0, 0));
    HBITMAP big = StretchBitmapTo(src, 40, 24);
    ASSERT_NE(big, nullptr);
    int w = 0, h = 0;
    ASSERT_EQ(GetBitmapSize(big, &w, &h), 1u);
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 24);
    EXPECT_EQ(PixelOf(big, 39, 23), RGB(200, 0, 0));
    EXPECT_EQ(StretchBitmapTo(src, 0, 10), nullptr);

    // The icon of a bitmap with one colour replaced; scaled afterwards.
    HICON icon = MakeIconFromBitmapReplacing(src, RGB(200, 0, 0), RGB(0, 0, 200));
    ASSERT_NE(icon, nullptr);
    ICONINFO ii = {};
    ASSERT_TRUE(GetIconInfo(icon, &ii));
    EXPECT_EQ(PixelOf(ii.hbmColor, 5, 5), RGB(0, 0, 200));
    DeleteObject(ii.hbmColor);
    DeleteObject(ii.hbmMask);
    HICON scaled = ScaleIconTo(icon, 48, 48);
    ASSERT_NE(scaled, nullptr);
    ASSERT_TRUE(GetIconInfo(scaled, &ii));
    ASSERT_EQ(GetBitmapSize(ii.hbmColor, &w, &h), 1u);
    EXPECT_EQ(w, 48);
    EXPECT_EQ(h, 48);
    EXPECT_EQ(PixelOf(ii.hbmColor, 47, 47), RGB(0, 0, 200));
    DeleteObject(ii.hbmColor);
    DeleteObject(ii.hbmMask);
    EXPECT_TRUE(GetIconInfo(icon, &ii)) << "the given icon stays";
    DeleteObject(ii.hbmColor);
    DeleteObject(ii.hbmMask);
    DestroyIcon(scaled);
    DestroyIcon(icon);
    DeleteObject(big);
    DeleteObject(src);
}

// Each enlargement makes two bitmaps of its own and takes two from the icon: none may stay.
TEST(ButtonImages, EnlargingIconsLeavesNoBitmapBehind)
{
    HBITMAP color = SolidBitmap(32, 32, RGB(0, 0, 255));
    HBITMAP mask = CreateBitmap(32, 32, 1, 1, nullptr);
    DWORD before = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    if (before == 0)
        GTEST_SKIP() << "no GDI object count here";
    for (int i = 0; i < 50; ++i) {
        ICONINFO ii = {TRUE, 0, 0, mask, color};
        HICON big = EnlargeIconTo48(CreateIconIndirect(&ii));
        ASSERT_NE(big, nullptr);
        DestroyIcon(big);
    }
    DWORD after = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    EXPECT_LT(after, before + 10) << before << " GDI objects before, " << after << " after";
    DeleteObject(color);
    DeleteObject(mask);
}

// The frame that enlarging adds around the 32 x 32 image is transparent where the icon is drawn.
TEST(ButtonImages, TheFrameOfAnEnlargedIconIsTransparent)
{
    HBITMAP color = SolidBitmap(32, 32, RGB(0, 0, 255));
    HBITMAP mask = CreateBitmap(32, 32, 1, 1, nullptr);   // all 0: the image is opaque
    ICONINFO ii = {TRUE, 0, 0, mask, color};
    HICON big = EnlargeIconTo48(CreateIconIndirect(&ii));
    ASSERT_NE(big, nullptr);
    HBITMAP canvas = SolidBitmap(48, 48, RGB(0, 160, 0));
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, canvas);
    ASSERT_TRUE(DrawIconEx(dc, 0, 0, big, 48, 48, 0, nullptr, DI_NORMAL));
    EXPECT_EQ(GetPixel(dc, 2, 2), RGB(0, 160, 0));
    EXPECT_EQ(GetPixel(dc, 45, 30), RGB(0, 160, 0));
    EXPECT_EQ(GetPixel(dc, 20, 20), RGB(0, 0, 255));
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(canvas);
    DestroyIcon(big);
    DeleteObject(color);
    DeleteObject(mask);
}

// An icon of `size`: the left half red, the right half blue; the top quarter transparent (black
// under a mask of ones).
HICON TwoHalvesIcon(int size)
{
    HBITMAP color = SolidBitmap(size, size, RGB(255, 0, 0));
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, color);
    HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
    RECT right = {size / 2, 0, size, size};
    FillRect(dc, &right, blue);
    DeleteObject(blue);
    RECT top = {0, 0, size, size / 4};
    FillRect(dc, &top, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    SelectObject(dc, old);
    DeleteDC(dc);
    std::vector<BYTE> maskBits(size_t(size) * size / 8, 0);   // rows of size / 8 bytes: word-aligned for 16 and 32
    for (int row = 0; row < size / 4; ++row)
        memset(&maskBits[size_t(row) * size / 8], 0xFF, size / 8);
    HBITMAP mask = CreateBitmap(size, size, 1, 1, maskBits.data());
    ICONINFO ii = {TRUE, 0, 0, mask, color};
    HICON icon = CreateIconIndirect(&ii);
    DeleteObject(color);
    DeleteObject(mask);
    return icon;
}

// The icon is drawn as DrawIcon draws it: at the system's icon size. A 32 x 32 icon, the size
// the link buttons draw, comes out as it is; a 16 x 16 one is enlarged to that size, so its
// bitmap of 16 x 16 shows the icon's top-left part.
TEST(ButtonImages, AnIconIsDrawnOnAColourAtTheSystemsIconSize)
{
    const int cx = GetSystemMetrics(SM_CXICON), cy = GetSystemMetrics(SM_CYICON);
    ASSERT_GT(cx, 0);
    ASSERT_GT(cy, 0);
    const COLORREF green = RGB(0, 160, 0);
    for (int size : {32, 16}) {
        SCOPED_TRACE(size);
        HICON icon = TwoHalvesIcon(size);
        ASSERT_NE(icon, nullptr);
        HBITMAP onColor = MakeIconBitmapOnColor(icon, green);
        ASSERT_NE(onColor, nullptr);
        int w = 0, h = 0;
        ASSERT_EQ(GetBitmapSize(onColor, &w, &h), 1u);
        EXPECT_EQ(w, size);
        EXPECT_EQ(h, size);
        // Each pixel shows the icon's pixel that DrawIcon's scaling puts there.
        const int points[][2] = {{size * 3 / 4, size / 2}, {size / 4, size / 2}, {size / 4, size / 16},
                                 {size * 3 / 4, size * 3 / 8}, {size - 1, size - 1}};
        for (const auto& pt : points) {
            const int sx = pt[0] * size / cx, sy = pt[1] * size / cy;   // the icon's pixel there
            const COLORREF want = sy < size / 4 ? green : sx < size / 2 ? RGB(255, 0, 0) : RGB(0, 0, 255);
            EXPECT_EQ(PixelOf(onColor, pt[0], pt[1]), want) << pt[0] << ", " << pt[1];
        }
        DeleteObject(onColor);
        DestroyIcon(icon);
    }
}

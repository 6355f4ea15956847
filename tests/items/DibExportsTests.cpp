// The bitmap exports as the host calls them: found with GetProcAddress on the loaded library after
// the hand-shake, with and without an item of the host's own link. Images made from DIBs and GDI
// bitmaps are read back through the raster library pixel for pixel; device contexts over a DIB
// are drawn on and their pixels checked in the DIB afterwards.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "HostKit.h"
#include "QivTest.h"
#include "core/XQivUtil.h"
#include "items/KernelApi.h"
#include "standins/qivstore/QivStoreApi.h"

using namespace qivtest;
using namespace qiv;

namespace {

struct DcRecord {   // what QIVLINK_CREATE_DIB_DC hands out
    HBITMAP section;
    HBITMAP previousBitmap;
    HPALETTE palette;
    HPALETTE previousPalette;
    void* bits;
};
static_assert(sizeof(DcRecord) == 20, "");

typedef HDC(WINAPI* CreateDcFn)(BITMAPINFOHEADER* const*, DcRecord**);
typedef uint32_t(WINAPI* DeleteDcFn)(HDC*, DcRecord**, BITMAPINFOHEADER* const*);
typedef uint32_t(WINAPI* Dib2RuxFn)(const BITMAPINFOHEADER*, uint32_t, ImageObject**);
typedef uint32_t(WINAPI* Ddb2RuxFn)(HBITMAP, uint32_t, ImageObject**);
typedef uint32_t(QIV_CDECL* EnterFn)(uint32_t);
typedef void(QIV_CDECL* LeaveFn)(uint32_t, uint32_t);
typedef uint32_t(QIV_CDECL* DestroyFn)(uint32_t);
typedef uint32_t(QIV_CDECL* LastErrorFn)(uint32_t, wchar_t*, uint32_t, uint32_t);

constexpr LONG kPpm300Dpi = 11811;   // 300 dots per inch in pixels per metre

RGBQUAD Quad(int r, int g, int b) { return RGBQUAD{BYTE(b), BYTE(g), BYTE(r), 0}; }

std::vector<RGBQUAD> GrayRamp(int n)
{
    std::vector<RGBQUAD> t;
    for (int i = 0; i < n; ++i)
        t.push_back(Quad(i * 255 / (n - 1), i * 255 / (n - 1), i * 255 / (n - 1)));
    return t;
}
// n clearly distinct colours, none of them gray.
std::vector<RGBQUAD> Colours(int n)
{
    std::vector<RGBQUAD> t;
    for (int i = 0; i < n; ++i)
        t.push_back(Quad((i * 67) % 256, (i * 151 + 40) % 256, 255 - (i * 29) % 200));
    return t;
}

// A packed DIB in moveable global memory, locked while it lives. Its pixels are a pattern of
// indices below the table's size (bytes for 24 bits), padding bits left 0.
struct GlobalDib {
    GlobalDib(int width, int height, int bits, const std::vector<RGBQUAD>& table, int seed = 1)
    {
        const uint32_t stride = ((uint32_t(width) * bits + 31) / 32) * 4;
        bytes = 40 + 4 * table.size() + size_t(stride) * uint32_t(height < 0 ? -height : height);
        handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
        dib = static_cast<BITMAPINFOHEADER*>(GlobalLock(handle));
        dib->biSize = 40;
        dib->biWidth = width;
        dib->biHeight = height;
        dib->biPlanes = 1;
        dib->biBitCount = WORD(bits);
        dib->biClrUsed = DWORD(table.size());
        memcpy(reinterpret_cast<uint8_t*>(dib) + 40, table.data(), 4 * table.size());
        const uint32_t levels = table.empty() ? 256 : uint32_t(table.size());
        for (int y = 0; y < (height < 0 ? -height : height); ++y)
            for (int x = 0; x < width; ++x) {
                if (bits >= 16) {
                    for (int c = 0; c < bits / 8; ++c)
                        Row(y)[bits / 8 * x + c] = uint8_t((x * 41 + y * 13 + c * 90 + seed) % 256);
                } else {
                    Set(x, y, (uint32_t(x * 7 + y * 3 + seed) % levels));
                }
            }
    }
    ~GlobalDib()
    {
        GlobalUnlock(handle);
        GlobalFree(handle);
    }
    uint32_t Stride() const { return ((uint32_t(dib->biWidth) * dib->biBitCount + 31) / 32) * 4; }
    uint8_t* Bits() const { return reinterpret_cast<uint8_t*>(dib) + 40 + 4 * dib->biClrUsed; }
    uint8_t* Row(int y) const { return Bits() + size_t(Stride()) * uint32_t(y); }   // DIB order: 0 is the bottom
    size_t PixelBytes() const { return size_t(Stride()) * uint32_t(dib->biHeight < 0 ? -dib->biHeight : dib->biHeight); }
    std::vector<uint8_t> Pixels() const { return std::vector<uint8_t>(Bits(), Bits() + PixelBytes()); }
    const KernelRgbQuad* Table() const { return reinterpret_cast<const KernelRgbQuad*>(reinterpret_cast<uint8_t*>(dib) + 40); }
    // Pixel (x, y) counted from the top, as GDI draws it.
    uint32_t At(int x, int top) const
    {
        const uint8_t* row = Row(dib->biHeight - 1 - top);
        const int bits = dib->biBitCount;
        if (bits == 8)
            return row[x];
        if (bits == 4)
            return (row[x / 2] >> (x % 2 ? 0 : 4)) & 15;
        if (bits == 1)
            return (row[x / 8] >> (7 - x % 8)) & 1;
        return uint32_t(row[3 * x]) | uint32_t(row[3 * x + 1]) << 8 | uint32_t(row[3 * x + 2]) << 16;
    }
    void Set(int x, int y, uint32_t v)
    {
        uint8_t* row = Row(y);
        const int bits = dib->biBitCount;
        if (bits == 8)
            row[x] = uint8_t(v);
        else if (bits == 4)
            row[x / 2] |= uint8_t(v << (x % 2 ? 0 : 4));
        else
            row[x / 8] |= uint8_t(v << (7 - x % 8));
    }

    HGLOBAL handle = nullptr;
    BITMAPINFOHEADER* dib = nullptr;
    size_t bytes = 0;
};

// The image's rows in DIB order as the raster library gives them in a kernel type code, read
// against a colour table when one is given.
std::vector<uint8_t> ImageRows(ImageObject* image, uint16_t code, int bits, const KernelRgbQuad* table, int entries)
{
    const uint32_t stride = ((uint32_t(image->width) * bits + 31) / 32) * 4;
    std::vector<uint8_t> rows(size_t(stride) * image->height, 0xEE);
    RasterRect r = {0, 0, image->width, image->height};
    const int32_t status = table ? RasterReadRowsPalette(image, &r, -1, kRowsBottomUp, code, table, entries, rows.data())
                                 : RasterReadRows(image, &r, -1, kRowsBottomUp, code, rows.data());
    if (status != 0)
        rows.clear();
    return rows;
}

// The caller's part once it owns an image: release the raster, free the object.
void ReleaseImage(ImageObject* image)
{
    KernelReleasePage(image, kReleaseAll);
    VEZODOD_MemFree(image);
}

class DibExports : public HandshakeTest {
protected:
    CreateDcFn createDc = nullptr;
    DeleteDcFn deleteDc = nullptr;
    Dib2RuxFn dib2rux = nullptr;
    Ddb2RuxFn ddb2rux = nullptr;
    uint32_t itemId = 0;
    ItemContext context;
    uint32_t heldAtStart = 0;
    std::wstring text4024;

    void SetUp() override
    {
        HandshakeTest::SetUp();
        if (HasFatalFailure())
            return;
        createDc = reinterpret_cast<CreateDcFn>(GetProcAddress(host.Dll(), "QIVLINK_CREATE_DIB_DC"));
        deleteDc = reinterpret_cast<DeleteDcFn>(GetProcAddress(host.Dll(), "QIVLINK_DELETE_DIB_DC"));
        dib2rux = reinterpret_cast<Dib2RuxFn>(GetProcAddress(host.Dll(), "DIB2RUX"));
        ddb2rux = reinterpret_cast<Ddb2RuxFn>(GetProcAddress(host.Dll(), "DDB2RUX"));
        ASSERT_TRUE(createDc && deleteDc && dib2rux && ddb2rux);
        text4024 = ResourceText(host.Resources(), 4024);
        ASSERT_FALSE(text4024.empty());
        heldAtStart = QivStoreHeldObjects();
    }
    void TearDown() override
    {
        LeaveItem();
        HandshakeTest::TearDown();
    }

    // An item of the host's own link, made in the host's context.
    void MakeHostItem()
    {
        itemId = CreateHostItem(t, gate.linkId);
        ASSERT_NE(itemId, 0u);
    }
    void DestroyHostItem()
    {
        uint32_t prev = S<EnterFn>(LS_EnterLinkContext)(gate.linkId);
        S<DestroyFn>(LS_DestroyService)(itemId);
        S<LeaveFn>(LS_LeaveLinkContext)(gate.linkId, prev);
    }
    void EnterItem() { context.Enter(e, gate.linkId, itemId); }
    void LeaveItem() { context.Leave(); }
    // The last error of the host's item, cleared.
    uint32_t LastError()
    {
        uint32_t prev = S<EnterFn>(LS_EnterLinkContext)(gate.linkId);
        uint32_t e = S<LastErrorFn>(LS_GetLastLinkError)(itemId, nullptr, 0, 1);
        S<LeaveFn>(LS_LeaveLinkContext)(gate.linkId, prev);
        return e;
    }
};

bool Gone(HGDIOBJ object) { return GetObjectType(object) == 0; }

} // namespace

namespace {

// The four exports remove their own arguments; called with NULLs they answer their failure.
TEST_F(DibExports, ExportsUseTheStandardCallingConvention)
{
    MakeHostItem();
    EnterItem();
    struct Case {
        const char* name;
        int arguments;
    } cases[] = {{"QIVLINK_CREATE_DIB_DC", 2}, {"QIVLINK_DELETE_DIB_DC", 3}, {"DIB2RUX", 3}, {"DDB2RUX", 3}};
    for (const Case& c : cases) {
        const uint32_t zeros[3] = {};
        uint32_t answer = 1;
        EXPECT_EQ(qivtest_call_measure(reinterpret_cast<const void*>(GetProcAddress(host.Dll(), c.name)), zeros,
                                     c.arguments, &answer),
                  4 * c.arguments)
            << c.name;
        EXPECT_EQ(answer, 0u) << c.name;
        EXPECT_EQ(LastError(), 4001u) << c.name;
    }
}

// ---- Device contexts over a DIB -----------------------------------------------------------

// A 4-bit DIB with 16 colours: the device context draws into a copy of its rows with a palette of
// its table; what GDI draws there is in the DIB once the context is deleted, and every object the
// pair made is gone.
TEST_F(DibExports, DrawingOnA16ColourDibReachesItsRows)
{
    MakeHostItem();
    GlobalDib d(13, 7, 4, Colours(16));
    const std::vector<uint8_t> before = d.Pixels();
    DcRecord* rec = reinterpret_cast<DcRecord*>(1);
    HDC dc = createDc(&d.dib, &rec);
    ASSERT_NE(dc, nullptr);
    ASSERT_NE(rec, nullptr);
    EXPECT_NE(rec->palette, nullptr) << "a DIB with a colour table gets a palette";
    EXPECT_EQ(GetObjectType(rec->palette), DWORD(OBJ_PAL));
    EXPECT_EQ(GetCurrentObject(dc, OBJ_BITMAP), rec->section);
    ASSERT_NE(rec->bits, nullptr);
    EXPECT_EQ(memcmp(rec->bits, before.data(), before.size()), 0) << "the section starts as a copy of the rows";
    EXPECT_EQ(d.Pixels(), before) << "nothing reaches the DIB before the context is deleted";

    const RGBQUAD c = Colours(16)[5];
    HBRUSH brush = CreateSolidBrush(RGB(c.rgbRed, c.rgbGreen, c.rgbBlue));
    RECT r = {2, 1, 9, 4};
    FillRect(dc, &r, brush);
    DeleteObject(brush);

    const DcRecord kept = *rec;
    EXPECT_EQ(deleteDc(&dc, &rec, &d.dib), 1u);
    EXPECT_EQ(dc, nullptr);
    EXPECT_EQ(rec, nullptr);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 13; ++x) {
            const bool inside = x >= 2 && x < 9 && y >= 1 && y < 4;
            const uint32_t old = (before[size_t(d.Stride()) * (6 - y) + x / 2] >> (x % 2 ? 0 : 4)) & 15;
            EXPECT_EQ(d.At(x, y), inside ? 5u : old) << x << "," << y;
        }
    EXPECT_TRUE(Gone(kept.section));
    EXPECT_TRUE(Gone(kept.palette));
    EXPECT_EQ(LastError(), 0u);
    EXPECT_EQ(boxes.Count(), 0u);

    // A record that was given back is no longer there: a second delete is done at once.
    EXPECT_EQ(deleteDc(&dc, &rec, &d.dib), 1u);
}

// A 24-bit DIB has no colour table: no palette. Deleting without a DIB pointer releases the
// context and leaves the DIB as it was.
TEST_F(DibExports, A24BitDibGetsNoPaletteAndANullDibIsNotWritten)
{
    MakeHostItem();
    GlobalDib d(9, 5, 24, {});
    const std::vector<uint8_t> before = d.Pixels();
    DcRecord* rec = nullptr;
    HDC dc = createDc(&d.dib, &rec);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(rec->palette, nullptr);
    EXPECT_EQ(rec->previousPalette, nullptr);
    RECT all = {0, 0, 9, 5};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    GdiFlush();
    EXPECT_EQ(static_cast<uint8_t*>(rec->bits)[0], 0u) << "the drawing is in the section";
    const HBITMAP section = rec->section;

    EXPECT_EQ(deleteDc(&dc, &rec, nullptr), 1u);
    EXPECT_EQ(dc, nullptr);
    EXPECT_EQ(rec, nullptr);
    EXPECT_TRUE(Gone(section));
    EXPECT_EQ(d.Pixels(), before);

    // The same with a pointer that holds NULL.
    dc = createDc(&d.dib, &rec);
    ASSERT_NE(dc, nullptr);
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    BITMAPINFOHEADER* none = nullptr;
    EXPECT_EQ(deleteDc(&dc, &rec, &none), 1u);
    EXPECT_EQ(d.Pixels(), before);
}

// DIBs the device context cannot be made of are refused with 4001 before anything is made.
TEST_F(DibExports, UnusableDibsMakeNoDeviceContext)
{
    MakeHostItem();
    struct Case {
        const char* what;
        void (*spoil)(BITMAPINFOHEADER*);
    } cases[] = {
        {"header of 12 bytes", [](BITMAPINFOHEADER* h) { h->biSize = 12; }},
        {"3 bits per pixel", [](BITMAPINFOHEADER* h) { h->biBitCount = 3; }},
        {"257 colours", [](BITMAPINFOHEADER* h) { h->biClrUsed = 257; }},
        {"width 0", [](BITMAPINFOHEADER* h) { h->biWidth = 0; }},
        {"height 0", [](BITMAPINFOHEADER* h) { h->biHeight = 0; }},
        {"run-length compression", [](BITMAPINFOHEADER* h) { h->biCompression = BI_RLE8; }},
        {"rows beyond the block", [](BITMAPINFOHEADER* h) { h->biHeight = 0x100000; }},
    };
    for (const Case& c : cases) {
        GlobalDib d(8, 4, 8, GrayRamp(256));
        c.spoil(d.dib);
        DcRecord* rec = reinterpret_cast<DcRecord*>(1);
        EXPECT_EQ(createDc(&d.dib, &rec), nullptr) << c.what;
        EXPECT_EQ(rec, nullptr) << c.what;
        EXPECT_EQ(LastError(), 4001u) << c.what;
    }
    DcRecord* rec = reinterpret_cast<DcRecord*>(1);
    EXPECT_EQ(createDc(nullptr, &rec), nullptr);
    EXPECT_EQ(rec, nullptr);
    BITMAPINFOHEADER* none = nullptr;
    EXPECT_EQ(createDc(&none, &rec), nullptr);
    EXPECT_EQ(LastError(), 4001u);
    GlobalDib d(8, 4, 24, {});
    EXPECT_EQ(createDc(&d.dib, nullptr), nullptr);
    EXPECT_EQ(LastError(), 4001u);
    EXPECT_EQ(boxes.Count(), 0u);
}

// A record or device context that the library did not hand out, and a DIB that no longer has the
// section's size, are refused with 4001 and release nothing; the true pair is deleted afterwards.
TEST_F(DibExports, DeleteRefusesWhatItDidNotHandOut)
{
    MakeHostItem();
    GlobalDib d(16, 8, 8, Colours(200));
    DcRecord* rec = nullptr;
    HDC dc = createDc(&d.dib, &rec);
    ASSERT_NE(dc, nullptr);
    RECT r = {0, 0, 4, 4};
    FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));

    DcRecord copy = *rec;
    DcRecord* fake = &copy;
    HDC sameDc = dc;
    EXPECT_EQ(deleteDc(&sameDc, &fake, &d.dib), 0u);
    EXPECT_EQ(LastError(), 4001u);
    EXPECT_EQ(fake, &copy);

    HDC otherDc = CreateCompatibleDC(nullptr);
    HDC passed = otherDc;
    EXPECT_EQ(deleteDc(&passed, &rec, &d.dib), 0u);
    EXPECT_EQ(LastError(), 4001u);
    EXPECT_EQ(passed, otherDc);
    DeleteDC(otherDc);

    GlobalDib wider(17, 8, 8, Colours(200));
    GlobalDib deeper(16, 8, 24, {});
    for (GlobalDib* wrong : {&wider, &deeper}) {
        const std::vector<uint8_t> before = wrong->Pixels();
        EXPECT_EQ(deleteDc(&dc, &rec, &wrong->dib), 0u);
        EXPECT_EQ(LastError(), 4001u);
        EXPECT_EQ(wrong->Pixels(), before);
        ASSERT_NE(rec, nullptr);
    }
    EXPECT_EQ(GetObjectType(rec->section), DWORD(OBJ_BITMAP)) << "the refusals released nothing";

    const HBITMAP section = rec->section;
    const std::vector<uint8_t> before = d.Pixels();
    EXPECT_EQ(deleteDc(&dc, &rec, &d.dib), 1u);
    EXPECT_TRUE(Gone(section));
    EXPECT_NE(d.Pixels(), before) << "the white square is in the rows";
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(d.At(x, y), d.At(0, 0)) << x << "," << y;
}

// Without an item of its own link the host gets message 4024 from either export: no context, no
// record; the delete clears both handles and still releases what they named.
TEST_F(DibExports, WithoutAHostItemBothDeviceContextExportsShow4024)
{
    GlobalDib d(8, 8, 1, {Quad(0, 0, 0), Quad(255, 255, 255)});
    DcRecord* rec = reinterpret_cast<DcRecord*>(1);
    EXPECT_EQ(createDc(&d.dib, &rec), nullptr);
    EXPECT_EQ(rec, nullptr);
    EXPECT_EQ(boxes.CountContaining(text4024), 1u);

    HDC dc = reinterpret_cast<HDC>(2);
    rec = reinterpret_cast<DcRecord*>(3);
    EXPECT_EQ(deleteDc(&dc, &rec, &d.dib), 0u);
    EXPECT_EQ(dc, nullptr);
    EXPECT_EQ(rec, nullptr);
    EXPECT_EQ(boxes.CountContaining(text4024), 2u);

    // A context made while the host had an item, deleted after the item went.
    MakeHostItem();
    dc = createDc(&d.dib, &rec);
    ASSERT_NE(dc, nullptr);
    const std::vector<uint8_t> before = d.Pixels();
    RECT all = {0, 0, 8, 8};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    const DcRecord kept = *rec;
    const HDC keptDc = dc;
    DestroyHostItem();
    EXPECT_EQ(deleteDc(&dc, &rec, &d.dib), 0u);
    EXPECT_EQ(boxes.CountContaining(text4024), 3u);
    EXPECT_EQ(dc, nullptr);
    EXPECT_EQ(rec, nullptr);
    EXPECT_TRUE(Gone(kept.section));
    EXPECT_TRUE(Gone(kept.palette));
    EXPECT_TRUE(Gone(keptDc));
    EXPECT_EQ(d.Pixels(), before) << "nothing is copied back without the host's item";
}

// The device-context exports work in the first item of the host's list, which is the newest
// (items are listed newest first), and give the caller's context back: called while the host is
// inside its older item, their errors go to the newer one, and the older is current again after.
TEST_F(DibExports, DeviceContextsRunInTheFirstHostItemAndRestoreTheCallersContext)
{
    MakeHostItem();
    const uint32_t older = itemId;
    MakeHostItem();
    const uint32_t newer = itemId;
    itemId = older;
    EnterItem();

    GlobalDib d(8, 4, 8, GrayRamp(256));
    d.dib->biClrUsed = 300;
    DcRecord* rec = nullptr;
    EXPECT_EQ(createDc(&d.dib, &rec), nullptr);
    d.dib->biClrUsed = 256;
    HDC dc = createDc(&d.dib, &rec);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(deleteDc(&dc, &rec, &d.dib), 1u);

    // Still in the older item: a page made here reports to it.
    ImageObject* image = nullptr;
    EXPECT_EQ(dib2rux(d.dib, 9601, &image), 0u);
    EXPECT_EQ(LastError(), 4040u);
    itemId = newer;
    EXPECT_EQ(LastError(), 4001u);
    itemId = older;
    EXPECT_EQ(boxes.Count(), 0u);
}

// ---- Image objects from DIBs --------------------------------------------------------------

// Every pixel type a DIB can bring becomes an image of the matching kernel type whose rows, read
// back in that type, are the DIB's rows bit for bit; the image has the DIB's size, its colour
// table as palette, and belongs to the caller: it outlives the host item it was made in.
TEST_F(DibExports, DibsBecomeImagesWithTheirOwnPixels)
{
    struct Case {
        const char* what;
        int width, height, bits;
        std::vector<RGBQUAD> table;
        uint16_t code;
    } cases[] = {
        {"bilevel, black first", 37, 11, 1, {Quad(0, 0, 0), Quad(255, 255, 255)}, kCodeBilevel},
        {"bilevel, white first", 16, 3, 1, {Quad(255, 255, 255), Quad(0, 0, 0)}, kCodeBilevel},
        {"gray 16", 21, 9, 4, GrayRamp(16), kCodeGray4},
        {"16 colours", 15, 6, 4, Colours(16), kCodePalette4},
        {"gray 256", 33, 17, 8, GrayRamp(256), kCodeGray8},
        {"200 colours", 40, 12, 8, Colours(200), kCodePalette8},
        {"RGB", 19, 14, 24, {}, kCodeRgb24},
    };
    for (const Case& c : cases) {
        MakeHostItem();
        EnterItem();
        GlobalDib d(c.width, c.height, c.bits, c.table);
        d.dib->biXPelsPerMeter = kPpm300Dpi;
        const std::vector<uint8_t> before = d.Pixels();
        ImageObject* image = reinterpret_cast<ImageObject*>(1);
        ASSERT_EQ(dib2rux(d.dib, 0, &image), 1u) << c.what;
        EXPECT_EQ(LastError(), 0u) << c.what;
        // The item's open items are closed with it; the image is not one of them.
        S<DestroyFn>(LS_DestroyService)(itemId);
        LeaveItem();
        ASSERT_NE(image, nullptr) << c.what;
        EXPECT_EQ(image->checkWord, kImageCheckWord) << c.what;
        EXPECT_EQ(image->width, c.width) << c.what;
        EXPECT_EQ(image->height, c.height) << c.what;
        EXPECT_EQ(image->xDpi, 300) << c.what;
        EXPECT_EQ(image->yDpi, 300) << c.what;
        EXPECT_EQ(KernelGetTypeCode(image), c.code) << c.what;
        if (!c.table.empty()) {
            int32_t n = 0;
            const KernelRgbQuad* palette = KernelGetPalette(image, &n);
            ASSERT_EQ(n, int32_t(c.table.size())) << c.what;
            EXPECT_EQ(memcmp(palette, c.table.data(), 4 * c.table.size()), 0) << c.what;
        }
        const std::vector<uint8_t> rows =
            ImageRows(image, c.code, c.bits, c.table.empty() ? nullptr : d.Table(), int(c.table.size()));
        EXPECT_EQ(rows, before) << c.what;
        EXPECT_EQ(d.Pixels(), before) << c.what << ": the DIB is left as it was";
        ReleaseImage(image);
    }
    EXPECT_EQ(QivStoreHeldObjects(), heldAtStart);
}

// The page's resolution: the caller's when given, else the DIB's (dots per inch up to 9600,
// pixels per metre above), else 200; above 9600 dots per inch nothing is made (4040).
TEST_F(DibExports, ResolutionFromTheCallerOrTheDib)
{
    MakeHostItem();
    EnterItem();
    struct Case {
        uint32_t given;
        LONG inDib;
        uint32_t dpi;   // 0: refused with 4040
    } cases[] = {
        {0, kPpm300Dpi, 300}, {0, 300, 300}, {0, 0, 200}, {0, 9600, 9600}, {0, 9601, 244},
        {150, kPpm300Dpi, 150}, {9600, 0, 9600}, {9601, 300, 0}, {0, -5, 0}, {0, 0x7FFFFFFF, 0},
    };
    for (const Case& c : cases) {
        GlobalDib d(8, 2, 24, {});
        d.dib->biXPelsPerMeter = c.inDib;
        d.dib->biYPelsPerMeter = 1;
        ImageObject* image = reinterpret_cast<ImageObject*>(1);
        const uint32_t answer = dib2rux(d.dib, c.given, &image);
        if (c.dpi == 0) {
            EXPECT_EQ(answer, 0u) << c.given << " " << c.inDib;
            EXPECT_EQ(image, nullptr);
            EXPECT_EQ(LastError(), 4040u) << c.given << " " << c.inDib;
            continue;
        }
        ASSERT_EQ(answer, 1u) << c.given << " " << c.inDib;
        EXPECT_EQ(image->xDpi, c.dpi) << c.given << " " << c.inDib;
        EXPECT_EQ(image->yDpi, c.dpi) << c.given << " " << c.inDib;
        ReleaseImage(image);
    }
    LeaveItem();
    EXPECT_EQ(QivStoreHeldObjects(), heldAtStart);
}

// DIBs no page can be made of fail with the blank page's or the write's number, and a page that
// was made before the write refused the DIB is closed again.
TEST_F(DibExports, UnusableDibsMakeNoImageAndLeaveNothing)
{
    MakeHostItem();
    EnterItem();
    struct Case {
        const char* what;
        int width, height, bits;
        std::vector<RGBQUAD> table;
        void (*spoil)(BITMAPINFOHEADER*);
        uint32_t error;
    } cases[] = {
        {"16 bits", 8, 4, 16, {}, nullptr, 4001},
        {"width 16001", 16001, 1, 24, {}, nullptr, 4039},
        {"top-down rows", 8, -4, 24, {}, nullptr, 4039},
        {"bilevel with three colours", 8, 4, 1, Colours(3), nullptr, 4001},
        {"header of 12 bytes", 8, 4, 24, {}, [](BITMAPINFOHEADER* h) { h->biSize = 12; }, 4001},
        {"run-length compression", 8, 4, 8, GrayRamp(256), [](BITMAPINFOHEADER* h) { h->biCompression = BI_RLE8; },
         4001},
    };
    for (const Case& c : cases) {
        GlobalDib d(c.width, c.height, c.bits, c.table);
        if (c.spoil)
            c.spoil(d.dib);
        ImageObject* image = reinterpret_cast<ImageObject*>(1);
        EXPECT_EQ(dib2rux(d.dib, 0, &image), 0u) << c.what;
        EXPECT_EQ(image, nullptr) << c.what;
        EXPECT_EQ(LastError(), c.error) << c.what;
        EXPECT_EQ(QivStoreHeldObjects(), heldAtStart) << c.what;
    }
    EXPECT_EQ(dib2rux(nullptr, 0, nullptr), 0u);
    EXPECT_EQ(LastError(), 4001u);
    ImageObject* image = reinterpret_cast<ImageObject*>(1);
    EXPECT_EQ(dib2rux(nullptr, 0, &image), 0u);
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(LastError(), 4001u);
    LeaveItem();
    EXPECT_EQ(QivStoreHeldObjects(), heldAtStart);
}

// Outside any item's context a page cannot be made: 4024, shown.
TEST_F(DibExports, DibOutsideAnItemContextShows4024)
{
    MakeHostItem();
    GlobalDib d(8, 2, 24, {});
    ImageObject* image = reinterpret_cast<ImageObject*>(1);
    EXPECT_EQ(dib2rux(d.dib, 0, &image), 0u);
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(boxes.CountContaining(text4024), 1u);
    EXPECT_EQ(QivStoreHeldObjects(), heldAtStart);
}

// ---- Image objects from GDI bitmaps -------------------------------------------------------

// A bitmap of the screen's kind and a monochrome one become images with their pixels; without a
// resolution the page has 200 dots per inch.
TEST_F(DibExports, BitmapsBecomeImagesWithTheirOwnPixels)
{
    MakeHostItem();
    EnterItem();
    HDC screen = GetDC(nullptr);

    GlobalDib colour(23, 9, 24, {});
    HBITMAP ddb = CreateCompatibleBitmap(screen, 23, 9);
    ASSERT_EQ(SetDIBits(screen, ddb, 0, 9, colour.Bits(), reinterpret_cast<BITMAPINFO*>(colour.dib), DIB_RGB_COLORS), 9);
    ImageObject* image = reinterpret_cast<ImageObject*>(1);
    ASSERT_EQ(ddb2rux(ddb, 0, &image), 1u);
    EXPECT_EQ(image->width, 23);
    EXPECT_EQ(image->height, 9);
    EXPECT_EQ(image->xDpi, 200);
    EXPECT_EQ(KernelGetTypeCode(image), kCodeRgb24);
    if (GetDeviceCaps(screen, BITSPIXEL) >= 24) {
        EXPECT_EQ(ImageRows(image, kCodeRgb24, 24, nullptr, 0), colour.Pixels());
    }
    ReleaseImage(image);

    ASSERT_EQ(ddb2rux(ddb, 600, &image), 1u);
    EXPECT_EQ(image->xDpi, 600);
    ReleaseImage(image);
    DeleteObject(ddb);

    const std::vector<RGBQUAD> blackWhite = {Quad(0, 0, 0), Quad(255, 255, 255)};
    GlobalDib mono(45, 7, 1, blackWhite);
    HBITMAP monoBitmap = CreateBitmap(45, 7, 1, 1, nullptr);
    ASSERT_EQ(SetDIBits(screen, monoBitmap, 0, 7, mono.Bits(), reinterpret_cast<BITMAPINFO*>(mono.dib), DIB_RGB_COLORS), 7);
    ASSERT_EQ(ddb2rux(monoBitmap, 300, &image), 1u);
    EXPECT_EQ(KernelGetTypeCode(image), kCodeBilevel);
    EXPECT_EQ(image->xDpi, 300);
    EXPECT_EQ(ImageRows(image, kCodeBilevel, 1, mono.Table(), 2), mono.Pixels());
    ReleaseImage(image);
    DeleteObject(monoBitmap);
    ReleaseDC(nullptr, screen);

    LeaveItem();
    EXPECT_EQ(QivStoreHeldObjects(), heldAtStart);
    EXPECT_EQ(LastError(), 0u);
}

// What is no bitmap makes nothing (4001); a resolution above 9600 is refused by the page (4040).
TEST_F(DibExports, BitmapsThatMakeNoImage)
{
    MakeHostItem();
    EnterItem();
    ImageObject* image = reinterpret_cast<ImageObject*>(1);
    EXPECT_EQ(ddb2rux(nullptr, 0, &image), 0u);
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(LastError(), 4001u);
    HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
    image = reinterpret_cast<ImageObject*>(1);
    EXPECT_EQ(ddb2rux(reinterpret_cast<HBITMAP>(brush), 0, &image), 0u);
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(LastError(), 4001u);
    DeleteObject(brush);

    HBITMAP bitmap = CreateBitmap(8, 8, 1, 1, nullptr);
    image = reinterpret_cast<ImageObject*>(1);
    EXPECT_EQ(ddb2rux(bitmap, 9601, &image), 0u);
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(LastError(), 4040u);
    EXPECT_EQ(ddb2rux(bitmap, 0, nullptr), 0u);
    EXPECT_EQ(LastError(), 4001u);
    DeleteObject(bitmap);
    LeaveItem();
    EXPECT_EQ(QivStoreHeldObjects(), heldAtStart);
}

} // namespace

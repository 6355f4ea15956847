// Drawing items and notes through the LinkServiceTable. The host passes the hand-shake and loads a
// copy of the test link module, opens documents with notes that the image store wrote and enters
// the link item's context as it does around every call into the link. Pages are drawn into a
// 24-bit DIB section selected into a memory DC and the pixels are looked at; notes burned into a
// page's view are read back through the DIB read service. The note manager's stand-in fills a
// note of type 1, 3 or 4 with the note's colour (black here) and frames a type-1 note.
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include "HostDocuments.h"
#include "LinkTestKit.h"
#include "QivTest.h"
#include "StoreFixtures.h"
#include "items/KernelApi.h"

using namespace qiv;

namespace {

typedef uint32_t(QIV_CDECL* RotateFn)(uint32_t, void*, void*, uint32_t);
typedef HGLOBAL(QIV_CDECL* DibExFn)(uint32_t, void*, void*, uint32_t, uint32_t, uint32_t, const ImageReadOptions*);
typedef uint32_t(QIV_CDECL* DrawFn)(uint32_t, void*, void*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, HDC,
                                    int32_t, int32_t, int32_t, int32_t);
typedef int(__cdecl* BlitFn)(void*, HDC, int, int, int, int, int, int, int, int, const void*, const BITMAPINFO*, UINT,
                             DWORD, uint32_t);
struct Options {
    uint32_t size, bits, drawFlags;
    BlitFn blit;
    void* data;
};
typedef uint32_t(QIV_CDECL* DrawExFn)(uint32_t, void*, void*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, HDC,
                                      int32_t, int32_t, int32_t, int32_t, const Options*);

const wchar_t kLink[] = L"DRAW.G32";
constexpr uint32_t kWhite = 0xFFFFFF, kBlack = 0, kGround = 0x808080;

// The page pattern: black where this holds, white elsewhere.
bool BlackAt(uint32_t x, uint32_t y) { return (x * 7 + y * 3) % 11 == 0; }

struct Box {
    int x, y, w, h;
    bool Has(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

// The fixture page: 48 x 32, with a visible bitmap note (type 3), a visible sticky note (type 1),
// a hidden type-3 note and a visible picture note (type 4).
const Box kBitmapNote{4, 4, 8, 6}, kStickyNote{20, 4, 10, 8}, kHiddenNote{4, 18, 8, 8}, kPictureNote{30, 20, 8, 8};
constexpr uint16_t kW = 48, kH = 32;

storetest::NoteSpec Note(uint16_t type, const Box& b, uint16_t flags = 1)
{
    storetest::NoteSpec n;
    n.type = type;
    n.flags = flags;
    n.left = b.x;
    n.top = b.y;
    n.width = uint16_t(b.w);
    n.height = uint16_t(b.h);
    return n;
}

storetest::PageSpec Layout(uint16_t code, uint16_t w = kW, uint16_t h = kH, bool notes = true, bool pattern = true)
{
    storetest::PageSpec p;
    p.code = code;
    p.width = w;
    p.height = h;
    const uint32_t stride = storetest::Stride(code, w);
    p.rows.assign(size_t(stride) * h, 0);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* row = p.rows.data() + size_t(stride) * y;
            const bool b = pattern && BlackAt(x, y);
            if (code == kCodeBilevel) {
                if (b)
                    row[x / 8] |= uint8_t(0x80 >> (x % 8));
            } else {
                memset(row + 3 * x, b ? 0 : 255, 3);
            }
        }
    if (notes)
        p.notes = {Note(3, kBitmapNote), Note(1, kStickyNote), Note(3, kHiddenNote, 1 | kNoteHiddenFlag),
                   Note(4, kPictureNote)};
    return p;
}

// A 24-bit top-down DIB section in a memory DC, filled with the ground colour.
struct Canvas {
    Canvas(int w, int h) : width(w), height(h)
    {
        BITMAPINFO bi = {};
        bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        bi.bmiHeader.biWidth = w;
        bi.bmiHeader.biHeight = -h;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 24;
        dc = CreateCompatibleDC(nullptr);
        void* b = nullptr;
        section = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &b, nullptr, 0);
        bits = static_cast<uint8_t*>(b);
        old = SelectObject(dc, section);
        for (int y = 0; y < h; ++y)
            memset(bits + size_t(y) * Stride(), 0x80, size_t(w) * 3);
    }
    ~Canvas()
    {
        SelectObject(dc, old);
        DeleteObject(section);
        DeleteDC(dc);
    }
    size_t Stride() const { return (size_t(width) * 3 + 3) & ~size_t(3); }
    uint32_t At(int x, int y)
    {
        GdiFlush();
        const uint8_t* p = bits + size_t(y) * Stride() + size_t(x) * 3;
        return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
    int width, height;
    HDC dc;
    HBITMAP section;
    HGDIOBJ old;
    uint8_t* bits;
};

// A packed DIB handed out by the read service, looked at pixel by pixel.
struct Dib {
    explicit Dib(HGLOBAL h) : handle(h), hdr(h ? static_cast<BITMAPINFOHEADER*>(GlobalLock(h)) : nullptr) {}
    Dib(const BITMAPINFO* info, const void* rows) : handle(nullptr), hdr(nullptr)
    {
        const BITMAPINFOHEADER& h = info->bmiHeader;
        const size_t table = (h.biClrUsed ? h.biClrUsed : h.biBitCount <= 8 ? 1u << h.biBitCount : 0) * 4;
        const size_t stride = ((size_t(h.biWidth) * h.biBitCount + 31) / 32) * 4;
        copy.resize(h.biSize + table + stride * size_t(h.biHeight));
        memcpy(copy.data(), info, h.biSize + table);
        memcpy(copy.data() + h.biSize + table, rows, stride * size_t(h.biHeight));
        hdr = reinterpret_cast<BITMAPINFOHEADER*>(copy.data());
    }
    ~Dib()
    {
        if (handle) {
            GlobalUnlock(handle);
            GlobalFree(handle);
        }
    }
    const RGBQUAD* Table() const { return reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(hdr) + 40); }
    uint32_t Colours() const { return hdr->biClrUsed ? hdr->biClrUsed : hdr->biBitCount <= 8 ? 1u << hdr->biBitCount : 0; }
    const uint8_t* Bits() const { return reinterpret_cast<const uint8_t*>(Table() + Colours()); }
    uint32_t Stride() const { return ((uint32_t(hdr->biWidth) * hdr->biBitCount + 31) / 32) * 4; }
    uint32_t Colour(uint32_t x, uint32_t y) const
    {
        const uint8_t* row = Bits() + size_t(hdr->biHeight - 1 - int32_t(y)) * Stride();
        if (hdr->biBitCount == 24)
            return uint32_t(row[3 * x + 2]) << 16 | uint32_t(row[3 * x + 1]) << 8 | row[3 * x];
        uint32_t v = hdr->biBitCount == 1 ? (row[x / 8] >> (7 - x % 8)) & 1 : hdr->biBitCount == 8 ? row[x] : 0;
        const RGBQUAD& q = Table()[v];
        return uint32_t(q.rgbRed) << 16 | uint32_t(q.rgbGreen) << 8 | q.rgbBlue;
    }
    HGLOBAL handle;
    BITMAPINFOHEADER* hdr;
    std::vector<uint8_t> copy;
};

using hostdoc::Page;

// What the caller's blit saw.
struct BlitSeen {
    int calls = 0;
    std::unique_ptr<Dib> rows;
    int dx = -1, dw = 0, sw = 0, sh = 0;
};
int __cdecl RecordBlit(void* data, HDC, int dx, int, int dw, int, int, int, int sw, int sh, const void* rows,
                       const BITMAPINFO* info, UINT, DWORD, uint32_t)
{
    BlitSeen* s = static_cast<BlitSeen*>(data);
    ++s->calls;
    s->dx = dx;
    s->dw = dw;
    s->sw = sw;
    s->sh = sh;
    s->rows = std::make_unique<Dib>(info, rows);
    return 1;
}

class Draw : public linktest::OneItemTest {
protected:
    std::vector<Page> pages;
    qivtest::ItemContext context;

    Draw() : OneItemTest(kLink) {}
    void BeforeUnload() override
    {
        Leave();
        hostdoc::CloseAll(pages);
    }
    Page Open(const storetest::PageSpec& layout)
    {
        const Page p = hostdoc::WriteAndOpen(dir + L"\\page" + std::to_wstring(pages.size()) + L".qiv", layout);
        if (p.doc)
            pages.push_back(p);
        return p;
    }
    void Enter() { context.Enter(host->Entries(), linkId, itemId); }
    void Leave() { context.Leave(); }
    uint32_t DrawAll(const Page& p, HDC dc, uint32_t flags = 0, int scale = 1)
    {
        return host->Service<DrawFn>(LS_DrawItem)(0, p.img, p.doc, flags, 0, 0, p.img->width, p.img->height, dc, 0, 0,
                                                  p.img->width * scale, p.img->height * scale);
    }
    uint32_t DrawEx(const Page& p, HDC dc, const Options* o)
    {
        return host->Service<DrawExFn>(LS_DrawItemEx)(0, p.img, p.doc, 0, 0, 0, p.img->width, p.img->height, dc, 0, 0,
                                                      p.img->width, p.img->height, o);
    }
};

// The colour a page pixel shows once the notes in `drawn` are on it.
uint32_t Expected(int x, int y, std::initializer_list<Box> drawn)
{
    for (const Box& b : drawn)
        if (b.Has(x, y))
            return kBlack;
    return BlackAt(uint32_t(x), uint32_t(y)) ? kBlack : kWhite;
}

// ---- Drawing on a device context ----------------------------------------------------------

// The page is drawn into the destination and its visible notes on top; hidden notes and picture
// notes are not drawn; a call that asks for no notes draws the page alone. Both page types.
TEST_F(Draw, PageWithVisibleNotesOnTopAndNoneWhenAskedForNone)
{
    for (uint16_t code : {kCodeRgb24, kCodeBilevel}) {
        SCOPED_TRACE(testing::Message() << "kernel code " << code);
        Page p = Open(Layout(code));
        ASSERT_NE(p.img, nullptr);
        Enter();
        struct Case {
            uint32_t flags;
            bool notes;
        } cases[] = {{0, true}, {1, false}};
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "call flags " << c.flags);
            Canvas canvas(kW + 4, kH + 4);
            ASSERT_EQ(DrawAll(p, canvas.dc, c.flags), 1u);
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    const uint32_t want =
                        c.notes ? Expected(x, y, {kBitmapNote, kStickyNote}) : Expected(x, y, {});
                    ASSERT_EQ(canvas.At(x, y), want) << "x " << x << " y " << y;
                }
            EXPECT_EQ(canvas.At(kW + 1, kH + 1), kGround);   // nothing past the destination
        }
        Leave();
    }
}

// A region of a white page drawn enlarged: the note that meets it lands scaled in the destination
// rectangle, and nothing is drawn outside it.
TEST_F(Draw, RegionDrawnEnlargedWithItsNotesScaled)
{
    Page p = Open(Layout(kCodeRgb24, kW, kH, true, false));
    ASSERT_NE(p.img, nullptr);
    Enter();
    const int sx = 2, sy = 2, sw = 16, sh = 12, dx = 10, dy = 6;
    Canvas canvas(60, 40);
    ASSERT_EQ(host->Service<DrawFn>(LS_DrawItem)(0, p.img, p.doc, 0, sx, sy, sw, sh, canvas.dc, dx, dy, sw * 2, sh * 2),
              1u);
    for (int y = 0; y < sh * 2; ++y)
        for (int x = 0; x < sw * 2; ++x)
            ASSERT_EQ(canvas.At(dx + x, dy + y),
                      kBitmapNote.Has(sx + x / 2, sy + y / 2) ? kBlack : kWhite)
                << "x " << x << " y " << y;
    EXPECT_EQ(canvas.At(dx - 1, dy), kGround);
    EXPECT_EQ(canvas.At(dx + sw * 2, dy), kGround);

    // The same region of the patterned page at its own size shows the region's own pixels.
    Page q = Open(Layout(kCodeRgb24));
    ASSERT_NE(q.img, nullptr);
    Canvas plain(sw, sh);
    ASSERT_EQ(host->Service<DrawFn>(LS_DrawItem)(0, q.img, q.doc, 0, sx, sy, sw, sh, plain.dc, 0, 0, sw, sh), 1u);
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x)
            ASSERT_EQ(plain.At(x, y), Expected(sx + x, sy + y, {kBitmapNote})) << "x " << x << " y " << y;
    Leave();
}

// Draw flag 8 burns every visible note into the rows the blit gets; 0x40 burns only type-3 notes
// and draws the others on top; without either the rows are the page as stored. Flag 0x100 takes
// the library's own blit when the page has visible notes.
TEST_F(Draw, BurnFlagsDecideWhichNotesAreInTheBlittedRows)
{
    Page p = Open(Layout(kCodeRgb24));
    ASSERT_NE(p.img, nullptr);
    Enter();
    struct Case {
        uint32_t drawFlags;
        std::initializer_list<Box> inRows;
        std::initializer_list<Box> onTop;
    } cases[] = {
        {0, {}, {kBitmapNote, kStickyNote}},
        {8, {kBitmapNote, kStickyNote}, {}},
        {0x48, {kBitmapNote, kStickyNote}, {}},
        {0x40, {kBitmapNote}, {kStickyNote}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "draw flags " << c.drawFlags);
        BlitSeen seen;
        const Options o{20, 3, c.drawFlags, RecordBlit, &seen};
        Canvas canvas(kW, kH);
        ASSERT_EQ(DrawEx(p, canvas.dc, &o), 1u);
        ASSERT_EQ(seen.calls, 1);
        ASSERT_EQ(seen.sw, kW);
        ASSERT_EQ(seen.sh, kH);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                ASSERT_EQ(seen.rows->Colour(x, y), Expected(x, y, c.inRows)) << "x " << x << " y " << y;
                // The blit drew nothing; the notes drawn on top are all the canvas shows.
                bool top = false;
                for (const Box& b : c.onTop)
                    top = top || b.Has(x, y);
                ASSERT_EQ(canvas.At(x, y), top ? kBlack : kGround) << "x " << x << " y " << y;
            }
    }
    BlitSeen seen;
    const Options own{20, 3, 0x100, RecordBlit, &seen};
    Canvas canvas(kW, kH);
    ASSERT_EQ(DrawEx(p, canvas.dc, &own), 1u);
    EXPECT_EQ(seen.calls, 0);
    EXPECT_EQ(canvas.At(0, 0), Expected(0, 0, {}));
    Leave();
}

// On a view the link turned by 90 degrees, burned notes turn with the page.
TEST_F(Draw, BurnedNotesTurnWithTheLinksView)
{
    Page p = Open(Layout(kCodeRgb24));
    ASSERT_NE(p.img, nullptr);
    Enter();
    ASSERT_EQ(host->Service<RotateFn>(LS_SetItemRotation)(0, p.img, p.doc, 90), 1u);
    const Options o{12, 1, 8, nullptr, nullptr};
    Canvas canvas(kH, kW);
    ASSERT_EQ(host->Service<DrawExFn>(LS_DrawItemEx)(0, p.img, p.doc, 0, 0, 0, kH, kW, canvas.dc, 0, 0, kH, kW, &o), 1u);
    // A quarter turn clockwise: view (x, y) shows page (y, H - 1 - x).
    for (int y = 0; y < kW; ++y)
        for (int x = 0; x < kH; ++x)
            ASSERT_EQ(canvas.At(x, y), Expected(y, kH - 1 - x, {kBitmapNote, kStickyNote})) << "x " << x << " y " << y;
    Leave();
}

// On a view turned by 90 degrees the library draws bitmap and sticky notes itself from their
// pictures, turned with the view, where the burned note would be: the bitmap note opaquely in
// black, the sticky note in the note manager's background colour inside its frame.
TEST_F(Draw, NotesOnATurnedViewAreDrawnFromTheirPicturesWhereTheyBelong)
{
    Page p = Open(Layout(kCodeRgb24));
    ASSERT_NE(p.img, nullptr);
    Enter();
    ASSERT_EQ(host->Service<RotateFn>(LS_SetItemRotation)(0, p.img, p.doc, 90), 1u);
    Canvas canvas(kH, kW);
    ASSERT_EQ(host->Service<DrawFn>(LS_DrawItem)(0, p.img, p.doc, 0, 0, 0, kH, kW, canvas.dc, 0, 0, kH, kW), 1u);
    // View (x, y) shows page (y, H - 1 - x); a page box {x, y, w, h} lands at {H - y - h, x, h, w}.
    const Box bitmap{kH - kBitmapNote.y - kBitmapNote.h, kBitmapNote.x, kBitmapNote.h, kBitmapNote.w};
    const Box sticky{kH - kStickyNote.y - kStickyNote.h, kStickyNote.x, kStickyNote.h, kStickyNote.w};
    for (int y = 0; y < kW; ++y)
        for (int x = 0; x < kH; ++x) {
            if (sticky.Has(x, y))
                continue;
            ASSERT_EQ(canvas.At(x, y), bitmap.Has(x, y) ? kBlack : Expected(y, kH - 1 - x, {})) << "x " << x << " y " << y;
        }
    EXPECT_EQ(canvas.At(sticky.x + sticky.w / 2, sticky.y + sticky.h / 2), 0xFFFFA0u);
    Leave();
}

// Arguments are checked before anything is drawn: 4001 for a source rectangle outside the page,
// negative destination sizes, a device context or options that are not, a blit that is not code;
// 4026 for a reference that is not a page. A destination without width draws nothing and answers 1.
TEST_F(Draw, BadArgumentsDrawNothing)
{
    Page p = Open(Layout(kCodeRgb24));
    ASSERT_NE(p.img, nullptr);
    Enter();
    Canvas canvas(kW, kH);
    uint32_t notCode[8] = {};
    const Options badBlit{20, 2, 0, reinterpret_cast<BlitFn>(notCode), nullptr};
    struct Case {
        const char* what;
        uint32_t sx, sy, sw, sh;
        HDC dc;
        int32_t dw, dh;
        const Options* options;
        uint32_t error;
    } cases[] = {
        {"one pixel past the right edge", 1, 0, kW, kH, canvas.dc, kW, kH, nullptr, 4001},
        {"one row past the bottom", 0, 1, kW, kH, canvas.dc, kW, kH, nullptr, 4001},
        {"source x at the width", kW, 0, 1, 1, canvas.dc, 1, 1, nullptr, 4001},
        {"source wider than the page", 0, 0, kW + 1u, kH, canvas.dc, kW, kH, nullptr, 4001},
        {"overflowing source", 4, 0, 0xFFFFFFFFu, kH, canvas.dc, kW, kH, nullptr, 4001},
        {"empty source", 0, 0, 0, kH, canvas.dc, kW, kH, nullptr, 4001},
        {"negative destination", 0, 0, kW, kH, canvas.dc, -kW, kH, nullptr, 4001},
        {"no device context", 0, 0, kW, kH, reinterpret_cast<HDC>(uintptr_t(0x1234)), kW, kH, nullptr, 4001},
        {"unreadable options", 0, 0, kW, kH, canvas.dc, kW, kH, reinterpret_cast<const Options*>(uintptr_t(16)), 4001},
        {"blit that is not code", 0, 0, kW, kH, canvas.dc, kW, kH, &badBlit, 4001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(host->Service<DrawExFn>(LS_DrawItemEx)(0, p.img, p.doc, 0, c.sx, c.sy, c.sw, c.sh, c.dc, 0, 0, c.dw,
                                                         c.dh, c.options),
                  0u);
        EXPECT_EQ(LastError(), c.error);
        EXPECT_EQ(canvas.At(0, 0), kGround);
    }
    EXPECT_EQ(host->Service<DrawFn>(LS_DrawItem)(1, nullptr, p.doc, 0, 0, 0, kW, kH, canvas.dc, 0, 0, kW, kH), 0u);
    EXPECT_EQ(LastError(), 4026u);
    EXPECT_EQ(host->Service<DrawFn>(LS_DrawItem)(0, p.img, p.doc, 0, 0, 0, kW, kH, canvas.dc, 0, 0, 0, kH), 1u);
    EXPECT_EQ(canvas.At(0, 0), kGround);
    Leave();
}

// ---- Notes burned into a read view -------------------------------------------------------------

// A DIB read with note mode 3 has every visible note in its pixels, mode 4 only those of type 3,
// mode 1 none. The tall bilevel page is burned in two strips of which the first has the most
// rows; a note across the strip border lands whole.
TEST_F(Draw, ReadViewsCarryTheBurnedNotes)
{
    storetest::PageSpec tall = Layout(kCodeBilevel, 16, 16010, false);
    const Box across{2, 15990, 10, 20};   // strips of 16000 rows
    const Box kTallSticky{3, 5, 10, 10};
    tall.notes = {Note(3, across), Note(1, kTallSticky)};
    for (uint16_t code : {kCodeRgb24, kCodeBilevel}) {
        SCOPED_TRACE(testing::Message() << "kernel code " << code);
        Page p = Open(Layout(code));
        ASSERT_NE(p.img, nullptr);
        // A bilevel strip gets the one-bit flag: the sticky note is white inside its black frame.
        const Box inside{kStickyNote.x + 1, kStickyNote.y + 1, kStickyNote.w - 2, kStickyNote.h - 2};
        struct Case {
            uint32_t mode;
            std::initializer_list<Box> burned;
        } cases[] = {{3, {kBitmapNote, kStickyNote}}, {0, {kBitmapNote, kStickyNote}}, {4, {kBitmapNote}}, {1, {}}};
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "note mode " << c.mode);
            Enter();
            Dib d(host->Service<DibExFn>(LS_GetItemDIBEx)(0, p.img, p.doc, 0, kH, c.mode, nullptr));
            ASSERT_NE(d.hdr, nullptr);
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    const bool hollow = code == kCodeBilevel && c.mode != 4 && c.mode != 1 && inside.Has(x, y);
                    ASSERT_EQ(d.Colour(x, y), hollow ? kWhite : Expected(x, y, c.burned)) << "x " << x << " y " << y;
                }
            Leave();
        }
    }
    Page p = Open(tall);
    ASSERT_NE(p.img, nullptr);
    Enter();
    Dib d(host->Service<DibExFn>(LS_GetItemDIBEx)(0, p.img, p.doc, 0, 16010, 3, nullptr));
    ASSERT_NE(d.hdr, nullptr);
    for (int y = across.y - 2; y < across.y + across.h; ++y)   // the note ends with the page
        for (int x = across.x - 2; x < across.x + across.w + 2; ++x)
            ASSERT_EQ(d.Colour(x, y), Expected(x, y, {across})) << "x " << x << " y " << y;
    EXPECT_EQ(d.Colour(kTallSticky.x, kTallSticky.y), kBlack);   // the sticky note's frame
    EXPECT_EQ(d.Colour(0, 0), Expected(0, 0, {}));
    Leave();
}

// Notes are burned in the type the kernel keeps a page in: on a palette page whose colours do
// not include the notes' black, a burned note is still black.
TEST_F(Draw, NotesBurnedIntoAPalettePageKeepTheirColours)
{
    storetest::PageSpec layout;
    layout.code = kCodePalette8;
    layout.width = kW;
    layout.height = kH;
    layout.palette.push_back(KernelRgbQuad{255, 255, 255, 0});
    for (int i = 1; i < 256; ++i)   // light colours only, none near black
        layout.palette.push_back(KernelRgbQuad{uint8_t(128 + i / 2), 255, uint8_t(160 + i / 4), 0});
    layout.rows.assign(size_t(storetest::Stride(kCodePalette8, kW)) * kH, 0);   // all white
    layout.notes = {Note(3, kBitmapNote)};
    Page p = Open(layout);
    ASSERT_NE(p.img, nullptr);
    Enter();
    ImageReadOptions o = {};
    o.size = kImageReadOptionsSize;
    o.flags = IRO_TypeMask;
    o.typeMask = 32;
    Dib d(host->Service<DibExFn>(LS_GetItemDIBEx)(0, p.img, p.doc, 0, kH, 3, &o));
    ASSERT_NE(d.hdr, nullptr) << "error " << LastError();
    ASSERT_EQ(d.hdr->biBitCount, 24);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            ASSERT_EQ(d.Colour(x, y), kBitmapNote.Has(x, y) ? kBlack : kWhite) << "x " << x << " y " << y;
    Leave();
}

} // namespace

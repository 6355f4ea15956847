// The icon maker on small 48 x 48 sources: masks of the flood from the edges, the content box,
// and sources of other sizes; and the packed-DIB check that guards every DIB from a link or the
// registry.
#include <gtest/gtest.h>
#include <vector>
#include "links/IconMaker.h"
#include "links/ItemImages.h"
#include "Drawing.h"
#include "KeptInputs.h"
#include <string.h>
#include <string>

using namespace qiv;

namespace {

using qivtest::FillBitmapRect;
using qivtest::SolidBitmap;

// The AND mask of an icon: 1 = transparent, rows top to bottom.
struct Mask {
    int size = 0;
    std::vector<uint8_t> bits;
    // Rows of one-bit bitmaps are padded to 16 bits, hence at least two bytes, and the leftmost
    // cell is the top bit of its byte. With 32 cells a row takes 4 bytes, so r = 1, c = 10 reads
    // bit 5 of byte 5.
    bool Transparent(int r, int c) const { return (bits[r * (size / 8 < 2 ? 2 : size / 8) + c / 8] >> (7 - c % 8)) & 1; }
    int CountTransparent() const
    {
        int n = 0;
        for (int r = 0; r < size; ++r)
            for (int c = 0; c < size; ++c)
                n += Transparent(r, c);
        return n;
    }
};

// GetIconInfo hands out copies of the mask and colour bitmaps, so both are deleted here and the
// icon stays with the caller. On failure the size is 0 and so is the count of transparent cells,
// just as for a fully opaque icon, so a test that expects 0 has to check the icon or the size as
// well.
Mask MaskOf(HICON icon)
{
    Mask m;
    ICONINFO info = {};
    if (!GetIconInfo(icon, &info))
        return m;
    BITMAP bm = {};
    GetObjectW(info.hbmMask, sizeof bm, &bm);
    m.size = bm.bmWidth;
    m.bits.resize(size_t(bm.bmWidthBytes) * bm.bmHeight);
    GetBitmapBits(info.hbmMask, LONG(m.bits.size()), m.bits.data());
    if (info.hbmColor) DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    return m;
}

// Owns the two icons of one call and destroys them at the end of the scope, also when a failed
// ASSERT leaves the test early. A copy would destroy the same handles twice, so Make fills one by
// reference.
struct Made {
    int ok = 0;
    HICON icon16 = nullptr, icon32 = nullptr;
    ~Made()
    {
        if (icon16) DestroyIcon(icon16);
        if (icon32) DestroyIcon(icon32);
    }
};

void Make(HBITMAP source, Made& out)
{
    out.ok = MakeIconsFromBitmap(GetModuleHandleW(nullptr), source, &out.icon16, &out.icon32);
}

} // namespace

// The dark block covers rows and columns 8 to 39, exactly 32 x 32, so no background cell may be
// left in either icon. A last row lost on the way would add 32 transparent cells.
TEST(IconMaker, ADrawingOf32RowsAt8x8SurvivesWhole)
{
    HBITMAP b = SolidBitmap(48, 48, RGB(255, 255, 255));
    FillBitmapRect(b, 8, 8, 32, 32, RGB(0, 0, 0x80));
    Made m;
    Make(b, m);
    DeleteObject(b);
    ASSERT_EQ(m.ok, 1);
    ASSERT_TRUE(m.icon32);
    ASSERT_TRUE(m.icon16);
    Mask mask = MaskOf(m.icon32);
    ASSERT_EQ(mask.size, 32);
    EXPECT_EQ(mask.CountTransparent(), 0) << "every row of the drawing is kept, the last ones too";
    EXPECT_EQ(MaskOf(m.icon16).CountTransparent(), 0);
}

// A 16 x 16 square leaves 1024 - 256 = 768 background cells, a surviving 4 x 4 block 1024 - 16 =
// 1008. The cases at rows 31 and 32 pin the limit on where content may start: row 31 still yields
// an icon, one row lower the whole call answers 0.
TEST(IconMaker, MasksOfSmallSources)
{
    struct Case {
        const char* what;
        int x, y, w, h;      // a dark rectangle on white, w = 0 for none
        int ok;
        int transparent;     // cells of the 32 x 32 mask, -1 not checked
    } cases[] = {
        {"one colour: all transparent", 0, 0, 0, 0, 1, 32 * 32},
        {"16 x 16 square in the middle", 16, 16, 16, 16, 1, 32 * 32 - 16 * 16},
        {"content from row 31", 20, 31, 4, 4, 1, 32 * 32 - 16},
        {"content from row 32", 20, 32, 4, 4, 0, -1},
        {"content only on the outer two pixels is lost", 0, 0, 48, 2, 1, 32 * 32},
    };
    for (const Case& c : cases) {
        HBITMAP b = SolidBitmap(48, 48, RGB(255, 255, 255));
        if (c.w)
            FillBitmapRect(b, c.x, c.y, c.w, c.h, RGB(0x20, 0x20, 0x20));
        Made m;
        Make(b, m);
        DeleteObject(b);
        EXPECT_EQ(m.ok, c.ok) << c.what;
        if (!c.ok) {
            EXPECT_FALSE(m.icon32) << c.what;
            continue;
        }
        ASSERT_TRUE(m.icon32) << c.what;
        if (c.transparent >= 0)
            EXPECT_EQ(MaskOf(m.icon32).CountTransparent(), c.transparent) << c.what;
    }
}

// The brightness is swapped here: the 256 yellow cells stay opaque and the 768 black ones turn
// transparent, which fails if dark pixels are taken for content.
TEST(IconMaker, ABlackBackgroundIsFilledLikeAnyOther)
{
    HBITMAP b = SolidBitmap(48, 48, RGB(0, 0, 0));
    FillBitmapRect(b, 16, 16, 16, 16, RGB(255, 255, 0));
    Made m;
    Make(b, m);
    DeleteObject(b);
    ASSERT_EQ(m.ok, 1);
    EXPECT_EQ(MaskOf(m.icon32).CountTransparent(), 32 * 32 - 16 * 16);
}

// A 48 x 48 DIB section of 4 or 8 bits with this colour table (the rest white): every pixel
// `background`, with a 16 x 16 square of `content` at (16, 16).
HBITMAP PaletteCanvas(int bits, const std::vector<RGBQUAD>& table, uint8_t background, uint8_t content)
{
    struct {
        BITMAPINFOHEADER h;
        RGBQUAD colours[256];
    } info = {};
    info.h.biSize = sizeof info.h;
    info.h.biWidth = 48;
    info.h.biHeight = 48;
    info.h.biPlanes = 1;
    info.h.biBitCount = WORD(bits);
    // All 16 or 256 entries are declared, and those the table does not name become white, so a
    // filler entry is never the darkest one.
    info.h.biClrUsed = 1u << bits;
    for (uint32_t i = 0; i < info.h.biClrUsed; ++i)
        info.colours[i] = i < table.size() ? table[i] : RGBQUAD{255, 255, 255, 0};
    void* pixels = nullptr;
    HBITMAP b = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &pixels, nullptr, 0);
    if (!b)
        return nullptr;
    // Rows are padded to 4 bytes: 48 pixels take 24 bytes at 4 bits and 48 bytes at 8 bits.
    const int stride = ((48 * bits + 31) / 32) * 4;
    auto* rows = static_cast<uint8_t*>(pixels);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x) {
            // A positive biHeight stores the rows bottom-up, which makes no difference to this
            // square: rows 16 to 31 from the bottom of 48 are also rows 16 to 31 from the top.
            const uint8_t v = (x >= 16 && x < 32 && y >= 16 && y < 32) ? content : background;
            // Two 4-bit pixels share a byte, the even x in the high half, so each write keeps the
            // other half. Two pixels of entry 1 end up as 0x11, two of entry 3 as 0x33.
            uint8_t& byte = rows[y * stride + (bits == 8 ? x : x / 2)];
            if (bits == 8)
                byte = v;
            else
                byte = uint8_t((x & 1) ? (byte & 0xF0) | v : (byte & 0x0F) | (v << 4));
        }
    GdiFlush();
    return b;
}

// Reads one pixel of the icon's colour bitmap, whatever the mask says about that cell. The old
// bitmap goes back into the DC first, because a bitmap that is still selected cannot be deleted.
// CLR_INVALID means that the icon could not be read.
COLORREF IconColourBit(HICON icon, int x, int y)
{
    ICONINFO info = {};
    if (!GetIconInfo(icon, &info))
        return CLR_INVALID;
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, info.hbmColor);
    const COLORREF c = GetPixel(dc, x, y);
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    return c;
}

// In a grid of 4 or 8 bits the cells the walks fill take the table's black entry (the darkest one
// where none is black), not entry 0, whatever colour that is: drawn, the transparent part shows
// what lies below untinted.
TEST(IconMaker, TransparentCellsOfPaletteSourcesTakeTheBlackEntry)
{
    // RGBQUAD lists blue, green, red, so {0, 0, 200, 0} is red and {0x80, 0, 0, 0} is blue.
    const RGBQUAD red = {0, 0, 200, 0}, white = {255, 255, 255, 0}, black = {0, 0, 0, 0};
    const RGBQUAD grey = {0x10, 0x10, 0x10, 0}, blue = {0x80, 0, 0, 0};
    struct Case {
        const char* what;
        int bits;
        std::vector<RGBQUAD> table;
        COLORREF filled;   // the colour bits of the transparent cells
    } cases[] = {
        {"8 bits, black at entry 2", 8, {red, white, black, blue}, RGB(0, 0, 0)},
        {"4 bits, black at entry 2", 4, {red, white, black, blue}, RGB(0, 0, 0)},
        {"4 bits, no black: the darkest", 4, {red, white, grey, RGBQUAD{0x40, 0x40, 0x40, 0}}, RGB(0x10, 0x10, 0x10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The background is entry 1, white, and the content entry 3. No pixel uses the red entry
        // 0, so red in a transparent cell would mean that the cells were simply set to index 0.
        HBITMAP b = PaletteCanvas(c.bits, c.table, 1, 3);
        ASSERT_TRUE(b);
        Made m;
        Make(b, m);
        DeleteObject(b);
        ASSERT_EQ(m.ok, 1);
        ASSERT_EQ(MaskOf(m.icon32).CountTransparent(), 32 * 32 - 16 * 16);
        EXPECT_EQ(IconColourBit(m.icon32, 0, 0), c.filled);
        EXPECT_EQ(IconColourBit(m.icon16, 15, 15), c.filled);
        const RGBQUAD q = c.table[3];
        EXPECT_EQ(IconColourBit(m.icon32, 16, 16), RGB(q.rgbRed, q.rgbGreen, q.rgbBlue)) << "the content keeps its colour";
        // Drawing keeps the target where the mask is 1 and XORs the colour bits onto it, so only
        // black leaves it unchanged. With the 0x10 grey of the last case the green (0, 160, 0)
        // would become (16, 176, 16), so that case is not drawn.
        if (c.filled == RGB(0, 0, 0)) {
            HBITMAP canvas = SolidBitmap(32, 32, RGB(0, 160, 0));
            HDC dc = CreateCompatibleDC(nullptr);
            HGDIOBJ old = SelectObject(dc, canvas);
            ASSERT_TRUE(DrawIconEx(dc, 0, 0, m.icon32, 32, 32, 0, nullptr, DI_NORMAL));
            EXPECT_EQ(GetPixel(dc, 2, 30), RGB(0, 160, 0)) << "what lies below shows untinted";
            SelectObject(dc, old);
            DeleteDC(dc);
            DeleteObject(canvas);
        }
    }
}

TEST(IconMaker, ALargerSourceIsCutToItsTopLeft48AndANarrowOneIsClearedFirst)
{
    // 64 x 64: a square at (16, 16) inside the top-left 48 x 48 and a stray block outside it.
    HBITMAP big = SolidBitmap(64, 64, RGB(255, 255, 255));
    FillBitmapRect(big, 16, 16, 16, 16, RGB(0x20, 0x20, 0x20));
    // This block starts at 50, past the last kept row and column, 47. If any of it were taken in,
    // the opaque count would no longer be exactly 256.
    FillBitmapRect(big, 50, 50, 10, 10, RGB(0x20, 0x20, 0x20));
    Made a;
    Make(big, a);
    DeleteObject(big);
    ASSERT_EQ(a.ok, 1);
    EXPECT_EQ(MaskOf(a.icon32).CountTransparent(), 32 * 32 - 16 * 16);

    // 64 wide but 40 high: the 8 rows the source does not cover are background, not content.
    HBITMAP wide = SolidBitmap(64, 40, RGB(255, 255, 255));
    FillBitmapRect(wide, 16, 10, 16, 16, RGB(0x20, 0x20, 0x20));
    Made w;
    Make(wide, w);
    DeleteObject(wide);
    ASSERT_EQ(w.ok, 1);
    EXPECT_EQ(MaskOf(w.icon32).CountTransparent(), 32 * 32 - 16 * 16);
}

TEST(IconMaker, RefusesWhatItCannotUse)
{
    Made m;
    EXPECT_EQ(MakeIconsFromBitmap(nullptr, nullptr, &m.icon16, &m.icon32), 0);
    HBITMAP b = SolidBitmap(48, 48, RGB(255, 255, 255));
    EXPECT_EQ(MakeIconsFromBitmap(nullptr, b, nullptr, nullptr), 0) << "no out pointer";
    // The 64 x 40 source of the previous test is accepted, so a height below 48 is not by itself a
    // reason to refuse.
    HBITMAP small = SolidBitmap(40, 40, RGB(255, 255, 255));
    EXPECT_EQ(MakeIconsFromBitmap(nullptr, small, &m.icon16, &m.icon32), 0) << "not 48 x 48";
    uint8_t ones[48 * 6];
    memset(ones, 0xFF, sizeof ones);
    HBITMAP mono = CreateBitmap(48, 48, 1, 1, ones);
    EXPECT_EQ(MakeIconsFromBitmap(nullptr, mono, &m.icon16, &m.icon32), 0) << "one bit per pixel";
    EXPECT_FALSE(m.icon16);
    EXPECT_FALSE(m.icon32);
    DeleteObject(b);
    DeleteObject(small);
    DeleteObject(mono);
}

TEST(PackedDibCheck, HeadersCountsSizesAndBlockLength)
{
    struct Case {
        const char* what;
        uint32_t headerSize;
        int32_t width, height;
        uint16_t bits;
        uint32_t clrUsed;
        int shortBy;        // bytes missing from the block
        bool usable;
    } cases[] = {
        {"8-bit, full table", 40, 48, 48, 8, 0, 0, true},
        {"4-bit with 16 colours named", 40, 48, 48, 4, 16, 0, true},
        {"24-bit", 40, 48, 48, 24, 0, 0, true},
        {"colour count above 2^bits", 40, 48, 48, 4, 17, 0, false},
        {"colour count above 256", 40, 48, 48, 24, 257, 0, false},
        {"zero width", 40, 0, 48, 8, 0, 0, false},
        {"top-down height", 40, 48, -48, 8, 0, 0, false},
        {"block one byte short", 40, 48, 48, 8, 0, 1, false},
        {"unknown header size", 64, 48, 48, 8, 0, 0, false},
        {"unknown depth", 40, 48, 48, 7, 0, 0, false},
    };
    for (const Case& c : cases) {
        // A count of 0 stands for the full table up to 8 bits and for none above. A named count is
        // used as it is, even 257, so that the block is long enough and the refusal comes from the
        // count.
        const uint32_t colours = c.clrUsed ? c.clrUsed : (c.bits <= 8 ? 1u << c.bits : 0);
        // Only the size calculation replaces a zero width or a negative height; the header below
        // keeps the bad value that the check has to find.
        const int32_t w = c.width > 0 ? c.width : 1, h = c.height > 0 ? c.height : -c.height;
        const size_t stride = ((size_t(w) * c.bits + 31) / 32) * 4;
        // For 8 bits this is 40 + 4 * 256 + 48 * 48 = 3368 bytes, and the case that is one byte
        // short passes 3367.
        const size_t size = 40 + 4 * size_t(colours) + stride * size_t(h ? h : 1);
        std::vector<uint8_t> block(size + 64, 0);
        auto* bih = reinterpret_cast<BITMAPINFOHEADER*>(block.data());
        bih->biSize = c.headerSize;
        bih->biWidth = c.width;
        bih->biHeight = c.height;
        bih->biPlanes = 1;
        bih->biBitCount = c.bits;
        bih->biClrUsed = c.clrUsed;
        EXPECT_EQ(IsUsablePackedDib(block.data(), size - size_t(c.shortBy)), c.usable) << c.what;
    }
    EXPECT_FALSE(IsUsablePackedDib(nullptr, 100));
    EXPECT_EQ(DIBToDDB(nullptr), nullptr);
}

// While it lives, the 16 x 16 icons this program makes fail: its import of user32's CreateIcon
// (which the library's objects, linked into this program, call through) is replaced by one that
// refuses size 16 and records the icons it made.
class Refuse16x16Icons {
public:
    // Has to match CreateIcon in arguments and calling convention, since callers reach Hook
    // through the import slot as if it were the real function.
    typedef HICON(WINAPI* CreateIconFn)(HINSTANCE, int, int, BYTE, BYTE, const BYTE*, const BYTE*);
    Refuse16x16Icons()
    {
        real_ = reinterpret_cast<CreateIconFn>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "CreateIcon"));
        auto* base = reinterpret_cast<uint8_t*>(GetModuleHandleW(nullptr));
        auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
        auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
        const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        // Walks the import descriptors up to the one without a name, and in each the addresses
        // that the loader filled in, up to the null one. The slot is recognised by its value, the
        // address user32 exports, and not by name. The last match wins; with none, slot_ stays
        // null.
        for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); dir.Size && d->Name; ++d)
            for (auto* t = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk); t->u1.Function; ++t)
                if (reinterpret_cast<void*>(t->u1.Function) == reinterpret_cast<void*>(real_))
                    slot_ = reinterpret_cast<void**>(&t->u1.Function);
        if (slot_)
            Write(reinterpret_cast<void*>(&Hook));
    }
    // Without this the slot would keep pointing at Hook, and later tests in the same run would get
    // no 16 x 16 icons.
    ~Refuse16x16Icons()
    {
        if (slot_)
            Write(reinterpret_cast<void*>(real_));
    }
    // A test has to assert this: when no slot was found nothing is replaced, and 16 x 16 icons are
    // made as usual.
    bool Active() const { return slot_ != nullptr; }
    // Static because Hook has no object to record into. The list outlives each instance, so a test
    // clears it before counting.
    static std::vector<HICON>& Made()
    {
        static std::vector<HICON> made;
        return made;
    }

private:
    static HICON WINAPI Hook(HINSTANCE module, int w, int h, BYTE planes, BYTE bits, const BYTE* andBits,
                             const BYTE* xorBits)
    {
        if (w == 16)
            return nullptr;
        // The address comes from user32's exports, which the patched import slot does not affect,
        // so this call does not end up in Hook again.
        HICON icon = reinterpret_cast<CreateIconFn>(
            GetProcAddress(GetModuleHandleW(L"user32.dll"), "CreateIcon"))(module, w, h, planes, bits, andBits, xorBits);
        Made().push_back(icon);
        return icon;
    }
    // The page with the import table may be read-only, so it is made writable for this one store
    // and then gets its former protection back.
    void Write(void* value)
    {
        DWORD old = 0;
        VirtualProtect(slot_, sizeof *slot_, PAGE_READWRITE, &old);
        *slot_ = value;
        VirtualProtect(slot_, sizeof *slot_, old, &old);
    }
    CreateIconFn real_ = nullptr;
    void** slot_ = nullptr;
};

// The 32 x 32 icon is made first; when the 16 x 16 one then fails, the call answers 0, destroys
// the 32 x 32 icon and leaves both out pointers as they were.
TEST(IconMaker, AFailed16x16IconTakesThe32x32OneBackAndLeavesBothOutPointers)
{
    HBITMAP b = SolidBitmap(48, 48, RGB(255, 255, 255));
    FillBitmapRect(b, 16, 16, 16, 16, RGB(0x20, 0x20, 0x20));
    // A non-null marker reveals any write, even one of null, which a pointer starting at null
    // would hide. It is no real icon, so the cleanup at the end compares before it destroys.
    HICON const untouched = reinterpret_cast<HICON>(0x1234);
    HICON i16 = untouched, i32 = untouched, only32 = untouched;
    int ok = -1, ok32 = -1;
    {
        Refuse16x16Icons refuse;
        ASSERT_TRUE(refuse.Active());
        Refuse16x16Icons::Made().clear();
        ok = MakeIconsFromBitmap(GetModuleHandleW(nullptr), b, &i16, &i32);
        // With no 16 x 16 pointer the hook has nothing to refuse. The icon of this call is entry 1
        // of the list, that of the call above entry 0.
        ok32 = MakeIconsFromBitmap(GetModuleHandleW(nullptr), b, nullptr, &only32);
    }
    DeleteObject(b);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(i16, untouched);
    EXPECT_EQ(i32, untouched) << "the 32 x 32 icon made is not handed out";
    ASSERT_EQ(Refuse16x16Icons::Made().size(), 2u) << "a 32 x 32 icon for each call";
    ICONINFO info = {};
    EXPECT_FALSE(GetIconInfo(Refuse16x16Icons::Made()[0], &info)) << "and it is destroyed";
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
    EXPECT_EQ(ok32, 1) << "the 16 x 16 icon is made only when asked for";
    EXPECT_EQ(only32, Refuse16x16Icons::Made()[1]);
    if (ok32 == 1)
        DestroyIcon(only32);
    if (i32 != untouched)
        DestroyIcon(i32);
}

// Every kept input of the DIB checks' fuzz target, handed over as a link or the cache hands a
// DIB: a block the check accepts holds its colour table and every row (counted without wrapping),
// and turning it into a bitmap does not fault.
TEST(PackedDibCheck, KeptFuzzInputsAreRefusedOrFitTheirBlock)
{
    const auto inputs = keptinputs::Load(L"dib_checks");
    // Without inputs the loop below would pass and prove nothing.
    ASSERT_FALSE(inputs.empty());
    for (const auto& in : inputs) {
        // The extra byte gives even an empty input a readable block[0]; size keeps the real
        // length, and that is what the check is told.
        std::vector<uint8_t> block(in.bytes);
        block.resize(block.size() + 1);
        const size_t size = in.bytes.size();
        if (IsUsablePackedDib(block.data(), size) && size >= 40 && block[0] == 40) {
            const auto* h = reinterpret_cast<const BITMAPINFOHEADER*>(block.data());
            // Widened to 64 bits first: a width of 0x20000000 at 8 bits makes 2^32 bits, which
            // would wrap to 0 in 32 bits and let the rows seem to fit. Here the stride comes out
            // as 2^29 bytes.
            const uint64_t stride = (uint64_t(uint32_t(h->biWidth)) * h->biBitCount + 31) / 32 * 4;
            EXPECT_LE(40 + stride * uint32_t(h->biHeight), size) << "accepted without its rows: " << std::string(in.name.begin(), in.name.end());
        }
        // A moveable block of 0 bytes cannot be locked, so an empty input gets one byte. The
        // conversion runs for refused inputs too, as DIBToDDB is given nothing but the handle.
        if (HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, size ? size : 1)) {
            memcpy(GlobalLock(g), in.bytes.data(), size);
            GlobalUnlock(g);
            if (HBITMAP b = DIBToDDB(g))
                DeleteObject(b);
        }
    }
}

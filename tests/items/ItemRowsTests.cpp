// Rows and DIB reads through the LinkServiceTable. The host passes the hand-shake and loads a copy
// of the test link module; it opens documents that the image store wrote and enters the link
// item's context (host entries 6 and 7) as it does around every call into the link, and the
// services are called there as the link calls them. What the image cache keeps shows in the
// kernel's count of held rasters and in views that outlive a change of their source page.
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include "BuildNumbers.h"
#include "HostDocuments.h"
#include "LinkTestKit.h"
#include "QivTest.h"
#include "StoreFixtures.h"
#include "items/KernelApi.h"
#include "standins/qivstore/QivStoreApi.h"

using namespace qiv;

namespace {

typedef uint32_t(QIV_CDECL* RotateFn)(uint32_t, void*, void*, uint32_t);
typedef uint32_t(QIV_CDECL* InfoFn)(uint32_t, void*, void*, void*);
typedef uint32_t(QIV_CDECL* RowsFn)(uint32_t, void*, void*, uint32_t, uint32_t, uint32_t, void*, uint32_t, uint32_t);
typedef HGLOBAL(QIV_CDECL* DibFn)(uint32_t, void*, void*, uint32_t, uint32_t, uint32_t);
typedef HGLOBAL(QIV_CDECL* DibExFn)(uint32_t, void*, void*, uint32_t, uint32_t, uint32_t, const ImageReadOptions*);
typedef void(QIV_CDECL* FlushFn)(void);

const wchar_t kLink[] = L"ROWS.G32";
constexpr uint32_t kNoNotes = 1;

// The two-tone fixture: black where this holds, white elsewhere; no symmetry a turn could hide.
bool BlackAt(uint32_t x, uint32_t y) { return (x * 7 + y * 3) % 5 == 0 || x == y + 1; }

const uint16_t kCodes[] = {kCodeBilevel, kCodeGray4, kCodeGray8, kCodePalette4, kCodePalette8, kCodeRgb24};
const uint32_t kTypes[] = {1, 2, 4, 8, 16, 32};

// A page of the kernel type code in the code's own row form, black where `black` holds.
storetest::PageSpec TwoTone(uint16_t code, uint16_t w, uint16_t h, const std::function<bool(uint32_t, uint32_t)>& black)
{
    storetest::PageSpec p;
    p.code = code;
    p.width = w;
    p.height = h;
    if (code == kCodePalette4 || code == kCodePalette8) {
        const int n = code == kCodePalette4 ? 16 : 256;
        p.palette.push_back(KernelRgbQuad{255, 255, 255, 0});
        p.palette.push_back(KernelRgbQuad{0, 0, 0, 0});
        for (int i = 2; i < n; ++i)   // other colours the rows never use
            p.palette.push_back(KernelRgbQuad{uint8_t(i * 5), uint8_t(200 - i / 2), uint8_t(i * 31), 0});
    }
    const uint32_t stride = storetest::Stride(code, w);
    p.rows.assign(size_t(stride) * h, 0);
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t* row = p.rows.data() + size_t(stride) * y;
        for (uint32_t x = 0; x < w; ++x) {
            const bool b = black(x, y);
            switch (code) {
            case kCodeBilevel: if (b) row[x / 8] |= uint8_t(0x80 >> (x % 8)); break;
            case kCodeGray4: row[x / 2] |= uint8_t((b ? 0 : 15) << ((x & 1) ? 0 : 4)); break;
            case kCodePalette4: row[x / 2] |= uint8_t((b ? 1 : 0) << ((x & 1) ? 0 : 4)); break;
            case kCodeGray8: row[x] = b ? 0 : 255; break;
            case kCodePalette8: row[x] = b ? 1 : 0; break;
            case kCodeRgb24: memset(row + 3 * x, b ? 0 : 255, 3); break;
            }
        }
    }
    return p;
}

// A gray-8 page of a horizontal ramp: pixel x has the level x * 255 / (w - 1).
storetest::PageSpec GrayRamp(uint16_t w, uint16_t h)
{
    storetest::PageSpec p;
    p.code = kCodeGray8;
    p.width = w;
    p.height = h;
    const uint32_t stride = storetest::Stride(kCodeGray8, w);
    p.rows.assign(size_t(stride) * h, 0);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            p.rows[size_t(y) * stride + x] = uint8_t(x * 255 / (w - 1u));
    return p;
}

using hostdoc::Dib;

ImageReadOptions Options(uint32_t mask)
{
    ImageReadOptions o = {};
    o.size = kImageReadOptionsSize;
    o.flags = IRO_TypeMask;
    o.typeMask = mask;
    return o;
}

bool RowBit(const std::vector<uint8_t>& buffer, uint32_t stride, uint32_t x, uint32_t y)
{
    return (buffer[size_t(y) * stride + x / 8] >> (7 - x % 8)) & 1;
}

using hostdoc::Page;

class Rows : public linktest::OneItemTest {
protected:
    std::vector<Page> pages;

    Rows() : OneItemTest(kLink) {}
    void BeforeUnload() override { hostdoc::CloseAll(pages); }

    // A one-page document written by the store and opened as the host opens it (raster not loaded).
    Page Open(const storetest::PageSpec& layout)
    {
        const Page p = hostdoc::WriteAndOpen(dir + L"\\page" + std::to_wstring(pages.size()) + L".qiv", layout);
        if (p.doc)
            pages.push_back(p);
        return p;
    }

    uint32_t Rotate(const Page& p, uint32_t angle) { return S<RotateFn>(LS_SetItemRotation)(0, p.img, p.doc, angle); }
    uint32_t LinkRotation(const Page& p)
    {
        uint32_t info[18] = {};
        return S<InfoFn>(LS_GetItemInfo)(0, p.img, p.doc, info) ? info[4] : 0xFFFFFFFF;
    }
    uint32_t ReadRows(const Page& p, uint32_t first, uint32_t count, uint32_t stride, std::vector<uint8_t>& buffer)
    {
        return S<RowsFn>(LS_ReadItemRows)(0, p.img, p.doc, first, count, stride, buffer.data(),
                                          uint32_t(buffer.size()), kNoNotes);
    }
    HGLOBAL DibOf(const Page& p, uint32_t mask, uint32_t first = 0, uint32_t count = ~0u)
    {
        const ImageReadOptions o = Options(mask);
        return S<DibExFn>(LS_GetItemDIBEx)(0, p.img, p.doc, first, count == ~0u ? p.img->height : count, kNoNotes,
                                           &o);
    }
};

// ---- Rows ------------------------------------------------------------------------------------

// Every stored type is read as bilevel rows, top-down, 1 for black; the bilevel page as it is,
// without a copy and with its raster kept loaded until the link's context is left.
TEST_F(Rows, EveryTypeReadsAsBilevelRowsWithOneForBlack)
{
    const uint32_t w = 13, h = 7, stride = (w + 7) / 8;
    for (uint16_t code : kCodes) {
        SCOPED_TRACE(testing::Message() << "kernel code " << code);
        Page p = Open(TwoTone(code, w, h, BlackAt));
        ASSERT_NE(p.img, nullptr);
        Enter();
        const uint32_t held = QivStoreHeldObjects();
        std::vector<uint8_t> buffer(stride * h, 0xEE);
        ASSERT_EQ(ReadRows(p, 0, h, stride, buffer), 1u);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                ASSERT_EQ(RowBit(buffer, stride, x, y), BlackAt(x, y)) << "x " << x << " y " << y;
        if (code == kCodeBilevel) {
            EXPECT_EQ(QivStoreHeldObjects(), held);   // read directly, no view made
            EXPECT_NE(p.img->loaded, 0);
        } else {
            EXPECT_EQ(QivStoreHeldObjects(), held + 1);   // the bilevel view, kept for the next band
        }
        Leave();
        EXPECT_EQ(QivStoreHeldObjects(), held);
        EXPECT_EQ(p.img->loaded, 0);   // the library's raster lock went with the last leave
    }
}

TEST_F(Rows, BadRowsBufferOrKindChangeNothing)
{
    Page p = Open(TwoTone(kCodeBilevel, 20, 10, BlackAt));   // rows of (20 + 7) / 8 = 3 bytes
    ASSERT_NE(p.img, nullptr);
    Enter();
    struct Case {
        const char* what;
        uint32_t kind, first, count, stride, size;
        uint32_t message;
    } cases[] = {
        {"stride one byte short", 0, 0, 10, 2, 100, 4001},
        {"size below count x stride", 0, 0, 10, 3, 29, 4001},
        {"first row at the height", 0, 10, 0, 3, 30, 4001},
        {"count above the height", 0, 0, 11, 3, 33, 4001},
        {"first + count past the end", 0, 5, 6, 3, 33, 4001},
        {"document reference", 1, 0, 10, 3, 30, 4026},
    };
    const uint32_t held = QivStoreHeldObjects();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> buffer(128, 0xEE);
        EXPECT_EQ(S<RowsFn>(LS_ReadItemRows)(c.kind, p.img, p.doc, c.first, c.count, c.stride, buffer.data(), c.size,
                                             kNoNotes),
                  0u);
        EXPECT_EQ(LastError(), qivtest::BuildNumber(c.message));
        EXPECT_EQ(std::vector<uint8_t>(128, 0xEE), buffer);
        EXPECT_EQ(p.img->loaded, 0);
    }
    // A buffer that is not writable for the size.
    void* readOnly = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READONLY);
    ASSERT_NE(readOnly, nullptr);
    EXPECT_EQ(S<RowsFn>(LS_ReadItemRows)(0, p.img, p.doc, 0, 10, 3, readOnly, 30, kNoNotes), 0u);
    EXPECT_EQ(LastError(), qivtest::BuildNumber(4001));
    VirtualFree(readOnly, 0, MEM_RELEASE);
    EXPECT_EQ(QivStoreHeldObjects(), held);
}

// Page objects that are not what they claim are refused by the row and the DIB read alike, each
// checked once per call: an image in memory that cannot be read, an image or a document record
// without its check word, and an image handed over as the document.
TEST_F(Rows, BadPageObjectsAreRefusedByTheRowAndTheDibRead)
{
    Page p = Open(TwoTone(kCodeBilevel, 20, 10, BlackAt));
    ASSERT_NE(p.img, nullptr);
    Enter();
    void* noAccess = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_NOACCESS);
    ASSERT_NE(noAccess, nullptr);
    std::vector<uint8_t> blank(4096, 0);
    struct Case {
        const char* what;
        void* image;
        void* document;
    } cases[] = {
        {"image not readable", noAccess, p.doc},
        {"image without its check word", blank.data(), p.doc},
        {"document without its check word", p.img, blank.data()},
        {"image as the document", p.img, p.img},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> buffer(30, 0xEE);
        EXPECT_EQ(S<RowsFn>(LS_ReadItemRows)(0, c.image, c.document, 0, 10, 3, buffer.data(), 30, kNoNotes), 0u);
        EXPECT_EQ(LastError(), qivtest::BuildNumber(4025));
        EXPECT_EQ(std::vector<uint8_t>(30, 0xEE), buffer);
        EXPECT_EQ(S<DibFn>(LS_GetItemDIB)(0, c.image, c.document, 0, 10, kNoNotes), nullptr);
        EXPECT_EQ(LastError(), qivtest::BuildNumber(4025));
    }
    EXPECT_EQ(p.img->loaded, 0);
    VirtualFree(noAccess, 0, MEM_RELEASE);
}

// A page handed over without its document cannot have its raster loaded by the library.
TEST_F(Rows, UnloadedPageWithoutItsDocumentRecordsThatItsRasterCannotBeLoaded)
{
    Page p = Open(TwoTone(kCodeGray8, 8, 4, BlackAt));
    ASSERT_NE(p.img, nullptr);
    ASSERT_EQ(p.img->loaded, 0);
    Enter();
    std::vector<uint8_t> buffer(4);
    EXPECT_EQ(S<RowsFn>(LS_ReadItemRows)(0, p.img, nullptr, 0, 4, 1, buffer.data(), 4, kNoNotes), 0u);
    EXPECT_EQ(LastError(), qivtest::BuildNumber(4028));
    const ImageReadOptions o = Options(4);
    EXPECT_EQ(S<DibExFn>(LS_GetItemDIBEx)(0, p.img, nullptr, 0, 4, kNoNotes, &o), nullptr);
    EXPECT_EQ(LastError(), qivtest::BuildNumber(4028));
    Leave();
}

// A rotated page read in two bands is turned once: the second band comes from the view the first
// one built, even though the page changed in between; once the link's context is left for the
// last time the view is gone and a new read sees the change.
TEST_F(Rows, BandsOfARotatedPageAreTurnedOnceAndTheViewGoesAtNestingZero)
{
    const uint32_t w = 13, h = 7;
    Page p = Open(TwoTone(kCodeBilevel, w, h, BlackAt));
    ASSERT_NE(p.img, nullptr);
    ASSERT_TRUE(KernelOk(KernelLoadPage(p.doc, p.img)));   // the host has the page on screen
    const uint32_t held = QivStoreHeldObjects();

    Enter();
    ASSERT_EQ(Rotate(p, 90), 1u);
    // Turned clockwise: h columns, w rows; row y, column x is source (x = y, y = h - 1 - x).
    const uint32_t stride = 1;
    std::vector<uint8_t> top(6 * stride), bottom((w - 6) * stride);
    ASSERT_EQ(ReadRows(p, 0, 6, stride, top), 1u);
    EXPECT_EQ(QivStoreHeldObjects(), held + 1);

    std::vector<uint8_t> black(storetest::Stride(kCodeBilevel, w) * h, 0xFF);
    RasterRect all = {0, 0, int32_t(w), int32_t(h)};
    ASSERT_EQ(RasterWriteRows(p.img, &all, -1, 0, kCodeBilevel, black.data()), 0);

    ASSERT_EQ(ReadRows(p, 6, w - 6, stride, bottom), 1u);
    EXPECT_EQ(QivStoreHeldObjects(), held + 1);
    std::vector<uint8_t> rows(top);
    rows.insert(rows.end(), bottom.begin(), bottom.end());
    for (uint32_t y = 0; y < w; ++y)
        for (uint32_t x = 0; x < h; ++x)
            ASSERT_EQ(RowBit(rows, stride, x, y), BlackAt(y, h - 1 - x)) << "x " << x << " y " << y;
    Leave();
    EXPECT_EQ(QivStoreHeldObjects(), held);

    Enter();
    ASSERT_EQ(Rotate(p, 90), 1u);
    std::vector<uint8_t> again(w * stride);
    ASSERT_EQ(ReadRows(p, 0, w, stride, again), 1u);
    for (uint32_t y = 0; y < w; ++y)
        EXPECT_EQ(again[y] & 0xFE, 0xFE) << "row " << y;   // all seven pixels black now
    Leave();
    EXPECT_EQ(QivStoreHeldObjects(), held);
}

TEST_F(Rows, ViewOutlivesInnerLeavesAndGoesWithTheOutermost)
{
    const uint32_t w = 16, h = 4;
    Page p = Open(TwoTone(kCodeGray8, w, h, BlackAt));
    ASSERT_NE(p.img, nullptr);
    const uint32_t held = QivStoreHeldObjects();
    Enter();
    Enter();
    std::vector<uint8_t> buffer(2 * h);
    ASSERT_EQ(ReadRows(p, 0, h, 2, buffer), 1u);
    EXPECT_EQ(QivStoreHeldObjects(), held + 1);
    Leave();
    EXPECT_EQ(QivStoreHeldObjects(), held + 1);
    // Still the same view: a second read makes none.
    ASSERT_EQ(ReadRows(p, 1, 2, 2, buffer), 1u);
    EXPECT_EQ(QivStoreHeldObjects(), held + 1);
    Leave();
    EXPECT_EQ(QivStoreHeldObjects(), held);
}

TEST_F(Rows, RotationIsSetAbsoluteOrRelativeInQuarterTurns)
{
    Page p = Open(TwoTone(kCodeBilevel, 8, 4, BlackAt));
    ASSERT_NE(p.img, nullptr);
    Enter();
    EXPECT_EQ(LinkRotation(p), 0u);
    ASSERT_EQ(Rotate(p, 270), 1u);
    EXPECT_EQ(LinkRotation(p), 270u);
    ASSERT_EQ(Rotate(p, 90 | 0x400), 1u);
    EXPECT_EQ(LinkRotation(p), 0u);
    ASSERT_EQ(Rotate(p, 90 | 0x400), 1u);
    EXPECT_EQ(LinkRotation(p), 90u);
    ASSERT_EQ(Rotate(p, 180), 1u);
    EXPECT_EQ(LinkRotation(p), 180u);

    EXPECT_EQ(Rotate(p, 45), 0u);
    EXPECT_EQ(LastError(), qivtest::BuildNumber(4001));
    EXPECT_EQ(Rotate(p, 360), 0u);
    EXPECT_EQ(LastError(), qivtest::BuildNumber(4001));
    EXPECT_EQ(S<RotateFn>(LS_SetItemRotation)(1, nullptr, p.doc, 90), 0u);
    EXPECT_EQ(LastError(), qivtest::BuildNumber(4026));
    EXPECT_EQ(LinkRotation(p), 180u);
    Leave();

    // The rotation belongs to the call: the next one starts from the page as stored.
    Enter();
    EXPECT_EQ(LinkRotation(p), 0u);
    Leave();
}

// The note mode decides whether a page with notes can be read as it is: notes to burn make a view
// (drawn into it by the note drawing), no notes to burn leave the page to be read directly.
TEST_F(Rows, NotesToBurnMakeAViewAndNoNotesReadThePageAsItIs)
{
    storetest::PageSpec layout = TwoTone(kCodeBilevel, 16, 8, BlackAt);
    storetest::NoteSpec visible, hidden;
    visible.type = 1;
    visible.flags = 1;
    hidden.type = 3;
    hidden.flags = 1 | kNoteHiddenFlag;
    layout.notes = {visible, hidden};
    Page p = Open(layout);
    ASSERT_NE(p.img, nullptr);
    struct Case {
        uint32_t mode;
        bool view;
    } cases[] = {{1, false}, {4, false}, {0, true}, {2, true}, {9, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "note mode " << c.mode);
        const uint32_t held = QivStoreHeldObjects();
        Enter();
        std::vector<uint8_t> buffer(2 * 8);
        ASSERT_EQ(S<RowsFn>(LS_ReadItemRows)(0, p.img, p.doc, 0, 8, 2, buffer.data(), 16, c.mode), 1u);
        EXPECT_EQ(QivStoreHeldObjects(), held + (c.view ? 1 : 0));
        for (uint32_t y = 0; y < 8 && !c.view; ++y)
            for (uint32_t x = 0; x < 16; ++x)
                ASSERT_EQ(RowBit(buffer, 2, x, y), BlackAt(x, y));
        Leave();
        EXPECT_EQ(QivStoreHeldObjects(), held);
    }
}

// ---- DIBs ------------------------------------------------------------------------------------

// Every stored type read as every ImgType: the DIB has the type's depth and table and shows the
// same black and white pixels.
TEST_F(Rows, EveryTypePairReadsAsADibOfTheAskedType)
{
    const uint32_t w = 11, h = 5;
    for (uint16_t code : kCodes) {
        Page p = Open(TwoTone(code, w, h, BlackAt));
        ASSERT_NE(p.img, nullptr);
        for (uint32_t type : kTypes) {
            SCOPED_TRACE(testing::Message() << "kernel code " << code << " as type " << type);
            Enter();
            Dib d(DibOf(p, type));
            ASSERT_NE(d.hdr, nullptr);
            const uint32_t bits = type == 1 ? 1 : type == 2 || type == 8 ? 4 : type == 32 ? 24 : 8;
            EXPECT_EQ(d.hdr->biBitCount, bits);
            EXPECT_EQ(d.hdr->biWidth, int32_t(w));
            EXPECT_EQ(d.hdr->biHeight, int32_t(h));
            if (type == 1 || type == 2 || type == 4 || type == 32)
                EXPECT_EQ(d.hdr->biClrUsed, type == 1 ? 2u : type == 2 ? 16u : type == 4 ? 256u : 0u);
            else
                EXPECT_LE(d.hdr->biClrUsed, type == 8 ? 16u : 256u);
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x)
                    ASSERT_EQ(d.Colour(x, y), BlackAt(x, y) ? 0u : 0xFFFFFFu) << "x " << x << " y " << y;
            Leave();
        }
    }
}

TEST_F(Rows, BilevelDibHasBlackAtIndexZero)
{
    Page p = Open(TwoTone(kCodeBilevel, 10, 3, BlackAt));
    ASSERT_NE(p.img, nullptr);
    Enter();
    Dib d(DibOf(p, 1));
    ASSERT_NE(d.hdr, nullptr);
    ASSERT_EQ(d.hdr->biClrUsed, 2u);
    EXPECT_EQ(d.Table()[0].rgbRed + d.Table()[0].rgbGreen + d.Table()[0].rgbBlue, 0);
    EXPECT_EQ(d.Table()[1].rgbRed + d.Table()[1].rgbGreen + d.Table()[1].rgbBlue, 3 * 255);
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 10; ++x)
            EXPECT_EQ(d.Raw(x, y), BlackAt(x, y) ? 0u : 1u);
    Leave();
}

TEST_F(Rows, GrayEightReadAsGrayFourTakesTheNearestOfTheRamp)
{
    const uint32_t w = 52, h = 2;
    Page p = Open(GrayRamp(w, h));
    ASSERT_NE(p.img, nullptr);
    Enter();
    Dib d(DibOf(p, 2));
    ASSERT_NE(d.hdr, nullptr);
    ASSERT_EQ(d.hdr->biBitCount, 4);
    ASSERT_EQ(d.hdr->biClrUsed, 16u);
    for (uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(d.Table()[i].rgbRed, i * 17);
        EXPECT_EQ(d.Table()[i].rgbGreen, i * 17);
        EXPECT_EQ(d.Table()[i].rgbBlue, i * 17);
    }
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const int level = int(x * 255 / (w - 1));
            const int index = int(d.Raw(x, y));
            EXPECT_LE(std::abs(index * 17 - level), 8) << "x " << x;
        }
    Leave();
}

TEST_F(Rows, DibRowRangesAndTheTypeOfALinkWithoutOptions)
{
    Page p = Open(TwoTone(kCodeGray8, 9, 6, BlackAt));
    ASSERT_NE(p.img, nullptr);
    Enter();
    EXPECT_EQ(DibOf(p, 4, 6, 0), nullptr);
    EXPECT_EQ(LastError(), qivtest::BuildNumber(4001));
    EXPECT_EQ(DibOf(p, 4, 2, 5), nullptr);
    EXPECT_EQ(LastError(), qivtest::BuildNumber(4001));
    EXPECT_EQ(DibOf(p, 4, 1, 0xFFFFFFFFu), nullptr);
    EXPECT_EQ(LastError(), qivtest::BuildNumber(4001));
    // Options that are not readable for their 68 bytes.
    uint8_t* mem = static_cast<uint8_t*>(VirtualAlloc(nullptr, 8192, MEM_RESERVE, PAGE_NOACCESS));
    ASSERT_NE(mem, nullptr);
    ASSERT_NE(VirtualAlloc(mem, 4096, MEM_COMMIT, PAGE_READWRITE), nullptr);
    auto* cut = reinterpret_cast<ImageReadOptions*>(mem + 4096 - 20);
    memset(cut, 0, 20);   // only the first 20 bytes exist
    cut->size = kImageReadOptionsSize;
    cut->flags = IRO_TypeMask;
    cut->typeMask = 4;
    EXPECT_EQ(S<DibExFn>(LS_GetItemDIBEx)(0, p.img, p.doc, 0, 6, kNoNotes, cut), nullptr);
    EXPECT_EQ(LastError(), qivtest::BuildNumber(4001));
    VirtualFree(mem, 0, MEM_RELEASE);
    {
        Dib none(DibOf(p, 4, 0, 0));   // no rows: header and table only
        ASSERT_NE(none.hdr, nullptr);
        EXPECT_EQ(none.hdr->biHeight, 0);
        EXPECT_EQ(none.hdr->biClrUsed, 256u);
    }
    {
        // DIB rows count from the bottom: first row 2 of 6, three rows, are rows 1 to 3 from the top.
        Dib band(DibOf(p, 4, 2, 3));
        ASSERT_NE(band.hdr, nullptr);
        ASSERT_EQ(band.hdr->biHeight, 3);
        for (uint32_t y = 0; y < 3; ++y)
            for (uint32_t x = 0; x < 9; ++x)
                ASSERT_EQ(band.Raw(x, y), BlackAt(x, y + 1) ? 0u : 255u) << "x " << x << " y " << y;
    }
    {
        // The test link accepts any type, so a read without options keeps the page's own.
        Dib own(S<DibFn>(LS_GetItemDIB)(0, p.img, p.doc, 0, 6, kNoNotes));
        ASSERT_NE(own.hdr, nullptr);
        EXPECT_EQ(own.hdr->biBitCount, 8);
    }
    Leave();
}

// The options' progress sees the DIB read from 0 to 100; a stop fails the read, and a failed read
// leaves no view of the link behind.
struct Progress {
    std::vector<int> seen;
    int stopAt = -1;   // answer 0 at this call
};
int QIV_CDECL RecordProgress(void* data, int percent)
{
    auto* p = static_cast<Progress*>(data);
    p->seen.push_back(percent);
    return int(p->seen.size()) - 1 == p->stopAt ? 0 : 1;
}

TEST_F(Rows, DibReadReportsProgressAndAStoppedReadDropsTheView)
{
    Page p = Open(TwoTone(kCodeGray8, 600, 300, BlackAt));
    ASSERT_NE(p.img, nullptr);
    const uint32_t held = QivStoreHeldObjects();
    Enter();
    Progress progress;
    ImageReadOptions o = Options(1);
    o.flags |= IRO_Progress;
    o.progress = RecordProgress;
    o.progressData = &progress;
    {
        Dib d(S<DibExFn>(LS_GetItemDIBEx)(0, p.img, p.doc, 0, 300, kNoNotes, &o));
        ASSERT_NE(d.hdr, nullptr);
        EXPECT_EQ(d.hdr->biBitCount, 1);
    }
    ASSERT_GE(progress.seen.size(), 2u);
    EXPECT_EQ(progress.seen.front(), 0);
    EXPECT_EQ(progress.seen.back(), 100);
    EXPECT_EQ(QivStoreHeldObjects(), held + 1);   // the bilevel view

    progress = Progress();
    progress.stopAt = 1;
    EXPECT_EQ(S<DibExFn>(LS_GetItemDIBEx)(0, p.img, p.doc, 0, 300, kNoNotes, &o), nullptr);
    EXPECT_EQ(progress.seen.size(), 2u);
    EXPECT_EQ(QivStoreHeldObjects(), held);
    Leave();
}

int g_yields = 0;
uint32_t WINAPI StopYield(uint32_t)
{
    ++g_yields;
    return 0;   // would stop a conversion that asked the host
}

// While the progress dialog is shown, the conversion of a read reports to the dialog, not to the
// host's pump: a host that would stop pumped work does not stop the read.
TEST_F(Rows, AReadWhileTheProgressDialogIsShownReportsToTheDialog)
{
    typedef uint32_t(QIV_CDECL * ShowFn)(uint32_t, const wchar_t*, const wchar_t*, const wchar_t*, int);
    Page p = Open(GrayRamp(400, 120));
    ASSERT_NE(p.img, nullptr);
    const HostCallbackProc hostYield = host->Callbacks()->Yield;
    host->Callbacks()->Yield = reinterpret_cast<HostCallbackProc>(StopYield);
    g_yields = 0;
    Enter();
    ASSERT_EQ(S<ShowFn>(LS_ShowProgress)(24, L"Reading", nullptr, nullptr, 0), 1u);
    std::vector<uint8_t> buffer(52 * 120);
    EXPECT_EQ(ReadRows(p, 0, 120, 52, buffer), 1u);
    EXPECT_EQ(g_yields, 0);
    S<ShowFn>(LS_ShowProgress)(16, nullptr, nullptr, nullptr, 0);
    Leave();
    host->Callbacks()->Yield = hostYield;
}

// ---- Host entry 12 ----------------------------------------------------------------------------

// Without options a DIB read takes the type the current link item wants, asked of the link inside
// the call: bilevel for an item whose caps ask for bilevel images without taking every type, the
// page's own type otherwise and for the host's own items; without a current link item nothing.
TEST_F(Rows, ADibReadWithoutOptionsTakesTheTypeTheLinkItemWants)
{
    Page p = Open(TwoTone(kCodeGray8, 9, 6, BlackAt));
    ASSERT_NE(p.img, nullptr);
    testlink::State& s = linktest::StateOf(kLink);
    struct Case {
        const char* what;
        uint32_t caps;
        uint16_t bits;
    } cases[] = {
        {"wants bilevel", LC_ShowButton | LC_WantsBilevel, 1},
        {"wants bilevel, takes any type", LC_ShowButton | LC_WantsBilevel | LC_AnyImageType, 8},
        {"takes any type", LC_ShowButton | LC_AnyImageType, 8},
        {"no wish", LC_ShowButton, 8},
    };
    for (const Case& c : cases) {
        s.b.caps = c.caps;
        Enter();
        const int queries = s.counts[testlink::EvQuery];
        Dib d(S<DibFn>(LS_GetItemDIB)(0, p.img, p.doc, 0, 6, kNoNotes));
        EXPECT_GT(s.counts[testlink::EvQuery], queries) << c.what << ": the link is asked during the read";
        Leave();
        ASSERT_NE(d.hdr, nullptr) << c.what;
        EXPECT_EQ(d.hdr->biBitCount, c.bits) << c.what;
    }
    s.b.caps = LC_ShowButton | LC_WantsBilevel;

    // The host's own item: the page's own type, and its link is not asked.
    const uint32_t hostId = host->HostLinkId();
    Enter(hostId, 0);
    const uint32_t hostItem = S<uint32_t(QIV_CDECL*)(uint32_t)>(LS_CreateService)(5);
    Leave();
    ASSERT_NE(hostItem, 0u);
    Enter(hostId, hostItem);
    const int queries = s.counts[testlink::EvQuery];
    {
        Dib own(S<DibFn>(LS_GetItemDIB)(0, p.img, p.doc, 0, 6, kNoNotes));
        ASSERT_NE(own.hdr, nullptr);
        EXPECT_EQ(own.hdr->biBitCount, 8);
    }
    EXPECT_EQ(s.counts[testlink::EvQuery], queries);
    Leave();
    Entry<FlushFn>(HE_FlushHostImageCache)();

    // The host's link without a current item.
    Enter(hostId, 0);
    EXPECT_EQ(S<DibFn>(LS_GetItemDIB)(0, p.img, p.doc, 0, 6, kNoNotes), nullptr);
    Leave();
}

TEST_F(Rows, HostEntryTwelveFreesTheHostsOwnView)
{
    Page p = Open(TwoTone(kCodeRgb24, 8, 8, BlackAt));
    ASSERT_NE(p.img, nullptr);
    const uint32_t held = QivStoreHeldObjects();
    const uint32_t hostId = host->HostLinkId();
    Enter(hostId, 0);
    std::vector<uint8_t> buffer(8);
    ASSERT_EQ(ReadRows(p, 0, 8, 1, buffer), 1u);
    Leave();
    EXPECT_EQ(QivStoreHeldObjects(), held + 1);   // the host's link stays entered: its view stays

    // A link's leave at nesting 0 leaves the host's view alone.
    Enter();
    Leave();
    EXPECT_EQ(QivStoreHeldObjects(), held + 1);

    Entry<FlushFn>(HE_FlushHostImageCache)();
    EXPECT_EQ(QivStoreHeldObjects(), held);
    Entry<FlushFn>(HE_FlushHostImageCache)();   // nothing left to free
    EXPECT_EQ(QivStoreHeldObjects(), held);
}

TEST_F(Rows, AViewTheHostNeverFlushedGoesWhenTheHostUnloads)
{
    Page p = Open(TwoTone(kCodeGray8, 8, 8, BlackAt));
    ASSERT_NE(p.img, nullptr);
    const uint32_t held = QivStoreHeldObjects();
    Enter(host->HostLinkId(), 0);
    std::vector<uint8_t> buffer(8);
    ASSERT_EQ(ReadRows(p, 0, 8, 1, buffer), 1u);
    Leave();
    ASSERT_EQ(QivStoreHeldObjects(), held + 1);
    host->Unload();
    EXPECT_EQ(QivStoreHeldObjects(), held);
}

} // namespace

// Blank items, writing rows and DIBs, the hand-off to the host, inserting pages and new documents,
// all through the LinkServiceTable. The host passes the hand-shake and loads a copy of the test
// link module; it enters the link item's context (host entries 6 and 7) as it does around every
// call into the link, and the services are called there as the link calls them. What the pages
// hold is read back through the read services and, for files, through the image store.
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>
#include "HostDocuments.h"
#include "LinkTestKit.h"
#include "QivTest.h"
#include "StoreFixtures.h"
#include "items/BlankItems.h"
#include "items/KernelApi.h"
#include "standins/qivstore/QivStoreApi.h"

using namespace qiv;

namespace {

typedef uint32_t(QIV_CDECL* LastErrorFn)(uint32_t, wchar_t*, uint32_t, uint32_t);
typedef ItemRef*(QIV_CDECL* BlankFn)(ItemRef*, const BlankItemRequest*);
typedef uint32_t(QIV_CDECL* InfoFn)(uint32_t, void*, void*, uint32_t*);
typedef uint32_t(QIV_CDECL* WriteRowsFn)(uint32_t, void*, void*, uint32_t, uint32_t, const void*, uint32_t, uint32_t,
                                         uint32_t);
typedef uint32_t(QIV_CDECL* WriteDibFn)(uint32_t, void*, void*, uint32_t, uint32_t, void*, const ImageWriteOptions*);
typedef uint32_t(QIV_CDECL* ReadRowsFn)(uint32_t, void*, void*, uint32_t, uint32_t, uint32_t, void*, uint32_t,
                                        uint32_t);
typedef HGLOBAL(QIV_CDECL* DibExFn)(uint32_t, void*, void*, uint32_t, uint32_t, uint32_t, const ImageReadOptions*);
typedef uint32_t(QIV_CDECL* AddExFn)(uint32_t, void*, void*, void*, uint32_t, uint32_t, const void*, const wchar_t*,
                                     uint32_t);
typedef uint32_t(QIV_CDECL* AddFn)(uint32_t, void*, void*, void*, uint32_t, uint32_t);
typedef uint32_t(QIV_CDECL* RefFn)(uint32_t, void*, void*);
typedef ItemRef*(QIV_CDECL* OpenPageFn)(ItemRef*, uint32_t, void*, void*, uint32_t);
typedef int32_t(QIV_CDECL* PageCountFn)(uint32_t, void*, void*);
typedef uint32_t(QIV_CDECL* InsertFn)(uint32_t, void*, void*, uint32_t, uint32_t, void*, void*, uint32_t);
typedef ItemRef*(QIV_CDECL* NewDocFn)(ItemRef*, const wchar_t*, const ItemRef*, int32_t, uint32_t);
typedef uint32_t(QIV_CDECL* ControlFn)(uint32_t, void*, uint32_t, uint32_t, uint32_t, uint32_t, const wchar_t*);

const wchar_t kLink[] = L"BLANK.G32";
constexpr uint32_t kNoNotes = 1;

// ---- What the host sees ------------------------------------------------------------------------
struct Handed {
    int calls = 0;
    uint32_t answer = 0;           // what the host answers
    ImageObject image = {};        // the host's copy of the image object it was handed
    bool hadImage = false;
    void* document = nullptr;
    uint32_t fileOpened = 0;
    void* blob = nullptr;
    std::wstring title;
    int titleChecks = 0;
    uint32_t acceptTitle = 1;
    std::wstring newPath;          // GetNewDocumentPath: this path (empty: none)
    uint32_t pathSize = 0;
};
Handed g_host;

uint32_t WINAPI HostAddItem(void* document, void* image, uint32_t fileOpened, void*, uint32_t, uint32_t, void* blob,
                            void*, const wchar_t* title)
{
    ++g_host.calls;
    g_host.document = document;
    g_host.hadImage = image != nullptr;
    if (image && g_host.answer)
        memcpy(&g_host.image, image, sizeof g_host.image);   // the host keeps the object as it takes it
    g_host.fileOpened = fileOpened;
    g_host.blob = blob;
    g_host.title = title ? title : L"";
    return g_host.answer;
}
uint32_t WINAPI HostTitleAccepted(const wchar_t*)
{
    ++g_host.titleChecks;
    return g_host.acceptTitle;
}
uint32_t WINAPI HostNewDocumentPath(wchar_t* buffer, uint32_t size)
{
    g_host.pathSize = size;
    if (g_host.newPath.empty()) {
        buffer[0] = 0;
        return 0;
    }
    wcscpy(buffer, g_host.newPath.c_str());
    return 1;
}

// ---- Pixels ----------------------------------------------------------------------------------
using hostdoc::Dib;

// A pixel type of the tests: depth, colour table and the ImgType the page then has.
struct PixelType {
    const char* name;
    uint16_t bits;
    int table;   // 0 none, 1 black-white, 2 gray ramp, 3 colours
    uint32_t imgType;
};
const PixelType kTypes[] = {
    {"bilevel", 1, 1, 1}, {"gray 4", 4, 2, 2},   {"gray 8", 8, 2, 4},
    {"palette 4", 4, 3, 8}, {"palette 8", 8, 3, 16}, {"rgb 24", 24, 0, 32},
};

uint32_t Colours(const PixelType& t) { return t.bits <= 8 ? 1u << t.bits : 0; }
uint32_t DibStride(uint32_t w, uint32_t bits) { return ((w * bits + 31) / 32) * 4; }

// A moveable global block holding a packed DIB of the type with a pattern of `seed`; the header
// and table of it also serve as the pixel type of a blank request.
HGLOBAL MakeDib(const PixelType& t, uint32_t w, uint32_t h, int seed, uint32_t clrUsed = ~0u)
{
    const uint32_t n = Colours(t);
    const uint32_t stride = DibStride(w, t.bits);
    const uint32_t tableEntries = clrUsed == ~0u ? n : clrUsed;
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 40 + 4 * tableEntries + stride * h);
    auto* hdr = static_cast<BITMAPINFOHEADER*>(GlobalLock(g));
    hdr->biSize = 40;
    hdr->biWidth = int32_t(w);
    hdr->biHeight = int32_t(h);
    hdr->biPlanes = 1;
    hdr->biBitCount = t.bits;
    hdr->biClrUsed = tableEntries;
    auto* table = reinterpret_cast<RGBQUAD*>(reinterpret_cast<uint8_t*>(hdr) + 40);
    for (uint32_t i = 0; i < n && i < tableEntries; ++i) {
        uint8_t r, g2, b;
        if (t.table == 1) {
            r = g2 = b = i ? 255 : 0;
        } else if (t.table == 2) {
            r = g2 = b = uint8_t(i * 255 / (n - 1));
        } else {   // distinct colours, none of them gray
            r = uint8_t(i * 7 + 1);
            g2 = uint8_t(255 - i * 3);
            b = uint8_t(i * 13 % 251 + 2);
        }
        table[i] = RGBQUAD{b, g2, r, 0};
    }
    uint8_t* bits = reinterpret_cast<uint8_t*>(hdr) + 40 + 4 * tableEntries;
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t* row = bits + size_t(h - 1 - y) * stride;
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t v = x * 3 + y * 5 + uint32_t(seed) * 7;
            switch (t.bits) {
            case 1: if (v % 3 == 0) row[x / 8] |= uint8_t(0x80 >> (x % 8)); break;
            case 4: row[x / 2] |= uint8_t((v % 16) << ((x & 1) ? 0 : 4)); break;
            case 8: row[x] = uint8_t(v * 11); break;
            default: row[3 * x] = uint8_t(x ^ y); row[3 * x + 1] = uint8_t(y * 11 + seed); row[3 * x + 2] = uint8_t(x * 37 + y); break;
            }
        }
    }
    GlobalUnlock(g);
    return g;
}

ImageReadOptions ReadOptions(uint32_t mask)
{
    ImageReadOptions o = {};
    o.size = kImageReadOptionsSize;
    o.flags = IRO_TypeMask;
    o.typeMask = mask;
    return o;
}

using hostdoc::Page;

class Blank : public linktest::OneItemTest {
protected:
    std::vector<Page> hostPages;

    Blank() : OneItemTest(kLink) {}
    void SetUp() override
    {
        g_host = Handed();
        OneItemTest::SetUp();
    }
    void BeforeCreate() override
    {
        HostCallbackTable* t = host->Callbacks();
        t->AddItem = reinterpret_cast<HostCallbackProc>(HostAddItem);
        t->IsTitleAccepted = reinterpret_cast<HostCallbackProc>(HostTitleAccepted);
        t->GetNewDocumentPath = reinterpret_cast<HostCallbackProc>(HostNewDocumentPath);
    }
    void BeforeUnload() override { hostdoc::CloseAll(hostPages); }

    uint32_t LastError(uint32_t item = 0) { return S<LastErrorFn>(LS_GetLastLinkError)(item ? item : itemId, nullptr, 0, 1); }

    ItemRef MakeBlank(uint32_t w, uint32_t h, uint32_t dpi = 300, const BITMAPINFOHEADER* header = nullptr,
                      uint32_t rotation = 0)
    {
        BlankItemRequest r = {};
        r.rotation = rotation;
        r.width = w;
        r.height = h;
        r.resolution = dpi;
        r.header = header;
        ItemRef out = {7, nullptr, nullptr};
        S<BlankFn>(LS_CreateBlankItem)(&out, &r);
        return out;
    }
    std::vector<uint32_t> Info(const ItemRef& r)
    {
        std::vector<uint32_t> info(18, 0xEEEEEEEE);
        if (!S<InfoFn>(LS_GetItemInfo)(r.kind, r.image, r.document, info.data()))
            info.clear();
        return info;
    }
    HGLOBAL Read(const ItemRef& r, uint32_t mask, uint32_t first, uint32_t count)
    {
        const ImageReadOptions o = ReadOptions(mask);
        return S<DibExFn>(LS_GetItemDIBEx)(r.kind, r.image, r.document, first, count, kNoNotes, &o);
    }
    uint32_t WriteDib(const ItemRef& r, uint32_t first, uint32_t count, void* dib, const ImageWriteOptions* o = nullptr)
    {
        return S<WriteDibFn>(LS_WriteItemDIB)(r.kind, r.image, r.document, first, count, dib, o);
    }
    uint32_t WriteRows(const ItemRef& r, uint32_t first, uint32_t count, const std::vector<uint8_t>& rows,
                       uint32_t stride, uint32_t sense)
    {
        return S<WriteRowsFn>(LS_WriteItemRows)(r.kind, r.image, r.document, first, count, rows.data(),
                                                uint32_t(rows.size()), stride, sense);
    }
    uint32_t Close(const ItemRef& r) { return S<RefFn>(LS_CloseItem)(r.kind, r.image, r.document); }
    ItemRef NewDocument(const wchar_t* path, const std::vector<ItemRef>& pages, uint32_t closePages = 0)
    {
        ItemRef out = {7, nullptr, nullptr};
        S<NewDocFn>(LS_CreateDocumentFromPages)(&out, path, pages.empty() ? nullptr : pages.data(),
                                                int32_t(pages.size()), closePages);
        return out;
    }
    ItemRef OpenPage(const ItemRef& doc, uint32_t index)
    {
        ItemRef out = {7, nullptr, nullptr};
        S<OpenPageFn>(LS_OpenItemPage)(&out, doc.kind, doc.image, doc.document, index);
        return out;
    }
    int32_t PageCount(const ItemRef& doc) { return S<PageCountFn>(LS_GetItemPageCount)(doc.kind, doc.image, doc.document); }
    uint32_t Insert(const ItemRef& doc, uint32_t position, const ItemRef& page, uint32_t closeAfter = 0)
    {
        return S<InsertFn>(LS_InsertItemPage)(doc.kind, doc.image, doc.document, position, page.kind, page.image,
                                              page.document, closeAfter);
    }

    // A document of the host, written by the store and opened as the host opens it (read only).
    ItemRef HostDocument(const std::vector<storetest::PageSpec>& pages, std::wstring* pathOut = nullptr)
    {
        const std::wstring path = dir + L"\\host" + std::to_wstring(hostPages.size()) + L".qiv";
        if (!storetest::WriteDocument(path, pages))
            return ItemRef{2, nullptr, nullptr};
        Page p;
        p.doc = static_cast<DocumentObject*>(calloc(1, sizeof(DocumentObject)));
        if (!KernelOk(KernelOpenDocument(p.doc, path.c_str(), kOpenRead, nullptr))) {
            free(p.doc);
            return ItemRef{2, nullptr, nullptr};
        }
        hostPages.push_back(p);
        if (pathOut)
            *pathOut = path;
        return ItemRef{1, nullptr, p.doc};
    }
    // Page `index` of a host document as the host holds it.
    ItemRef HostPage(const ItemRef& doc, uint16_t index)
    {
        Page p;
        p.doc = static_cast<DocumentObject*>(doc.document);
        p.img = static_cast<ImageObject*>(calloc(1, sizeof(ImageObject)));
        if (!KernelOk(KernelOpenPage(p.doc, index, kPageRead, p.img))) {
            free(p.img);
            return ItemRef{2, nullptr, nullptr};
        }
        hostPages.insert(hostPages.begin(), p);   // closed before the documents in TearDown
        return ItemRef{0, p.img, p.doc};
    }

    // Every pixel of the page read as `mask` equals the DIB's pixel, by colour.
    void ExpectPixels(const ItemRef& page, uint32_t mask, HGLOBAL expected)
    {
        Dib want(nullptr);
        want.hdr = static_cast<BITMAPINFOHEADER*>(GlobalLock(expected));
        const uint32_t w = uint32_t(want.hdr->biWidth), h = uint32_t(want.hdr->biHeight);
        Dib got(Read(page, mask, 0, h));
        ASSERT_NE(got.hdr, nullptr) << "error " << LastError();
        ASSERT_EQ(got.hdr->biWidth, int32_t(w));
        ASSERT_EQ(got.hdr->biHeight, int32_t(h));
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                ASSERT_EQ(got.Colour(x, y), want.Colour(x, y)) << "x " << x << " y " << y;
        GlobalUnlock(expected);
    }

    std::wstring Path(const wchar_t* name) { return dir + L"\\" + name; }
};

bool FileThere(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// ---- Blank items -----------------------------------------------------------------------------

// A blank page of each pixel type takes the type and table of its header, the size and the
// resolution of the request; a DIB written into it reads back pixel for pixel.
TEST_F(Blank, BlankPagesOfEveryTypeHoldWhatIsWrittenIntoThem)
{
    const uint32_t w = 13, h = 7;
    Enter();
    for (const PixelType& t : kTypes) {
        SCOPED_TRACE(t.name);
        HGLOBAL typeDib = MakeDib(t, 1, 1, 0);
        auto* header = static_cast<BITMAPINFOHEADER*>(GlobalLock(typeDib));
        ItemRef page = MakeBlank(w, h, 300, header);
        GlobalUnlock(typeDib);
        GlobalFree(typeDib);
        ASSERT_EQ(page.kind, 0u) << "error " << LastError();
        ASSERT_NE(page.image, nullptr);
        EXPECT_EQ(page.document, nullptr);
        std::vector<uint32_t> info = Info(page);
        ASSERT_FALSE(info.empty());
        EXPECT_EQ(info[0], w);
        EXPECT_EQ(info[1], h);
        EXPECT_EQ(info[2], 300u);
        EXPECT_EQ(info[6], t.imgType);

        HGLOBAL dib = MakeDib(t, w, h, 1);
        EXPECT_EQ(WriteDib(page, 0, h, dib), 1u) << "error " << LastError();
        ExpectPixels(page, t.imgType, dib);
        GlobalFree(dib);
        EXPECT_EQ(Close(page), 1u);
    }
    Leave();
}

TEST_F(Blank, BlankRequestsAreCheckedInOrderAndAFailedOneMakesNothing)
{
    Enter();
    HGLOBAL gray = MakeDib(kTypes[2], 1, 1, 0);
    auto* good = static_cast<BITMAPINFOHEADER*>(GlobalLock(gray));
    struct Case {
        const char* what;
        uint32_t w, h, dpi, rotation;
        int header;   // 0 none, 1 the good one, 2 biSize 39, 3 two planes, 4 16 bits, 5 300 colours
        uint32_t message;   // 0: made
        uint32_t dpiMade;
    } cases[] = {
        {"16000 wide", 16000, 1, 0, 0, 0, 0, 200},
        {"16000 high", 1, 16000, 9600, 270, 0, 0, 9600},
        {"16001 wide", 16001, 1, 0, 0, 0, 4039, 0},
        {"0 wide", 0, 5, 0, 0, 0, 4039, 0},
        {"0 high", 5, 0, 0, 0, 0, 4039, 0},
        {"rotation 45 before the size", 0, 0, 0, 45, 0, 4001, 0},
        {"resolution 9601", 5, 5, 9601, 0, 0, 4040, 0},
        {"header biSize 39", 5, 5, 0, 0, 2, 4001, 0},
        {"header of two planes", 5, 5, 0, 0, 3, 4001, 0},
        {"header of 16 bits", 5, 5, 0, 0, 4, 4001, 0},
        {"header of 300 colours", 5, 5, 0, 0, 5, 4001, 0},
        {"good header", 5, 5, 96, 0, 1, 0, 96},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BITMAPINFOHEADER h = *good;
        std::vector<uint8_t> block(40 + 4 * 300, 0);
        if (c.header == 2) h.biSize = 39;
        if (c.header == 3) h.biPlanes = 2;
        if (c.header == 4) h.biBitCount = 16;
        if (c.header == 5) h.biClrUsed = 300;
        memcpy(block.data(), &h, 40);
        const uint32_t held = QivStoreHeldObjects();
        ItemRef page = MakeBlank(c.w, c.h, c.dpi, c.header ? reinterpret_cast<BITMAPINFOHEADER*>(block.data()) : nullptr,
                                 c.rotation);
        if (c.message) {
            EXPECT_EQ(page.kind, 2u);
            EXPECT_EQ(page.image, nullptr);
            EXPECT_EQ(LastError(), c.message);
            EXPECT_EQ(QivStoreHeldObjects(), held);
        } else {
            ASSERT_EQ(page.kind, 0u) << "error " << LastError();
            std::vector<uint32_t> info = Info(page);
            ASSERT_FALSE(info.empty());
            EXPECT_EQ(info[2], c.dpiMade);
            EXPECT_EQ(info[6], c.header ? 4u : 1u);
            EXPECT_EQ(Close(page), 1u);
            EXPECT_EQ(QivStoreHeldObjects(), held);
        }
    }
    GlobalUnlock(gray);
    GlobalFree(gray);
    // An unreadable request.
    ItemRef out = {7, nullptr, nullptr};
    S<BlankFn>(LS_CreateBlankItem)(&out, reinterpret_cast<const BlankItemRequest*>(16));
    EXPECT_EQ(out.kind, 2u);
    EXPECT_EQ(LastError(), 4001u);
    Leave();

    // Without a current link item.
    EXPECT_EQ(MakeBlank(5, 5).kind, 2u);
}

// A link of level 0x1000 names no pixel type: its header pointer is not even read.
TEST_F(Blank, ALinkBelowLevel0x1800GetsABilevelPageWhateverItsHeader)
{
    const wchar_t old[] = L"OLDBLANK.G32";
    host->AddModule(old);
    linktest::BehaviourFor(old).items = 1;
    linktest::BehaviourFor(old).level = 0x1000;
    ASSERT_EQ(host->CreateOne(old), 0u);
    const uint32_t oldLink = linktest::StateOf(old).linkId, oldItem = linktest::StateOf(old).itemIds[0];
    ASSERT_NE(oldItem, 0u);
    Enter(oldLink, oldItem);
    ItemRef page = MakeBlank(9, 4, 0, reinterpret_cast<const BITMAPINFOHEADER*>(16));   // not readable
    ASSERT_EQ(page.kind, 0u) << "error " << LastError(oldItem);
    std::vector<uint32_t> info = Info(page);
    ASSERT_FALSE(info.empty());
    EXPECT_EQ(info[6], 1u);
    EXPECT_EQ(info[2], 200u);
    Leave();
}

// ---- Writing rows and DIBs --------------------------------------------------------------------

// Rows are written top-down from the first row; row sense 0 means 0 bits are black, any other
// value that 0 bits are white. The reads hand rows out with 1 for black.
TEST_F(Blank, RowsAreWrittenTopDownInEitherSense)
{
    const uint32_t w = 20, h = 6, stride = 4;
    Enter();
    for (uint32_t sense : {0u, 1u, 7u}) {
        SCOPED_TRACE(testing::Message() << "sense " << sense);
        ItemRef page = MakeBlank(w, h);
        ASSERT_EQ(page.kind, 0u);
        std::vector<uint8_t> rows(stride * 3);
        for (size_t i = 0; i < rows.size(); ++i)
            rows[i] = uint8_t(i * 37 + 5);
        ASSERT_EQ(WriteRows(page, 2, 3, rows, stride, sense), 1u) << "error " << LastError();
        std::vector<uint8_t> back(3 * h, 0xEE);
        ASSERT_EQ(S<ReadRowsFn>(LS_ReadItemRows)(0, page.image, nullptr, 0, h, 3, back.data(), uint32_t(back.size()),
                                                 kNoNotes),
                  1u);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const bool read = (back[y * 3 + x / 8] >> (7 - x % 8)) & 1;
                bool want = false;   // a blank page is white
                if (y >= 2 && y < 5) {
                    const bool bit = (rows[(y - 2) * stride + x / 8] >> (7 - x % 8)) & 1;
                    want = sense == 0 ? !bit : bit;
                }
                ASSERT_EQ(read, want) << "x " << x << " y " << y;
            }
        Close(page);
    }
    Leave();
}

TEST_F(Blank, BadWritesRecordTheirMessageAndLeaveThePageAlone)
{
    const uint32_t w = 16, h = 4;
    Enter();
    ItemRef page = MakeBlank(w, h);
    ASSERT_EQ(page.kind, 0u);
    std::vector<uint8_t> rows(4 * h, 0xFF);
    struct Case {
        const char* what;
        uint32_t first, count, size, stride;
        uint32_t message;
    } cases[] = {
        {"size below count x stride", 0, 4, 15, 4, 4001},
        {"first at the height", 4, 0, 16, 4, 4001},
        {"count above the height", 0, 5, 20, 4, 4001},
        {"first + count past the end", 3, 2, 16, 4, 4001},
        {"first + count wrapping round", 2, 0xFFFFFFFF, 16, 0, 4001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> buffer(32, 0xFF);
        EXPECT_EQ(S<WriteRowsFn>(LS_WriteItemRows)(0, page.image, nullptr, c.first, c.count, buffer.data(), c.size,
                                                   c.stride, 1),
                  0u);
        EXPECT_EQ(LastError(), c.message);
    }
    // A buffer that is not readable for its size.
    EXPECT_EQ(S<WriteRowsFn>(LS_WriteItemRows)(0, page.image, nullptr, 0, 4, reinterpret_cast<void*>(16), 16, 4, 1), 0u);
    EXPECT_EQ(LastError(), 4001u);
    // A document reference.
    EXPECT_EQ(S<WriteRowsFn>(LS_WriteItemRows)(1, nullptr, page.image, 0, 1, rows.data(), 16, 4, 1), 0u);
    EXPECT_NE(LastError(), 0u);

    // Still white everywhere.
    Dib got(Read(page, 1, 0, h));
    ASSERT_NE(got.hdr, nullptr);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            ASSERT_EQ(got.Colour(x, y), 0xFFFFFFu) << "x " << x << " y " << y;

    // A page of the host's document is not the link's to write.
    ItemRef doc = HostDocument({storetest::PatternPage(kCodeBilevel, 16, 4, 1)});
    ItemRef hostPage = OpenPage(doc, 0);
    ASSERT_EQ(hostPage.kind, 0u);
    EXPECT_EQ(WriteRows(hostPage, 0, 1, rows, 4, 1), 0u);
    EXPECT_EQ(LastError(), 4046u);
    ItemRef held = HostPage(doc, 0);
    EXPECT_EQ(WriteRows(held, 0, 1, rows, 4, 1), 0u);
    EXPECT_EQ(LastError(), 4046u);
    Leave();
}

TEST_F(Blank, DibsThatDoNotDescribeTheirRowsAreRefused)
{
    const uint32_t w = 12, h = 5;
    Enter();
    ItemRef page = MakeBlank(w, h);
    ASSERT_EQ(page.kind, 0u);
    struct Case {
        const char* what;
        int change;
        uint32_t count;
    } cases[] = {
        {"1 bit with three colours", 1, h},
        {"row count other than biHeight", 0, h - 1},
        {"run-length compressed", 2, h},
        {"biSize 124", 3, h},
        {"two planes", 4, h},
        {"16 bits", 5, h},
        {"width 16001", 6, h},
        {"negative height", 7, h},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HGLOBAL dib = MakeDib(kTypes[0], w, h, 2, c.change == 1 ? 3 : ~0u);
        auto* hdr = static_cast<BITMAPINFOHEADER*>(GlobalLock(dib));
        switch (c.change) {
        case 2: hdr->biCompression = BI_RLE8; break;
        case 3: hdr->biSize = 124; break;
        case 4: hdr->biPlanes = 2; break;
        case 5: hdr->biBitCount = 16; break;
        case 6: hdr->biWidth = 16001; break;
        case 7: hdr->biHeight = -int32_t(h); break;
        }
        GlobalUnlock(dib);
        EXPECT_EQ(WriteDib(page, 0, c.count, dib), 0u);
        EXPECT_EQ(LastError(), 4001u);
        GlobalFree(dib);
    }
    // A DIB whose rows are not all there.
    HGLOBAL whole = MakeDib(kTypes[0], w, h, 2);
    const SIZE_T bytes = 40 + 2 * 4 + DibStride(w, 1) * h;
    void* cut = VirtualAlloc(nullptr, 8192, MEM_RESERVE, PAGE_NOACCESS);
    ASSERT_NE(cut, nullptr);
    uint8_t* at = static_cast<uint8_t*>(VirtualAlloc(cut, 4096, MEM_COMMIT, PAGE_READWRITE)) + 4096 - (bytes - 4);
    memcpy(at, GlobalLock(whole), bytes - 4);
    GlobalUnlock(whole);
    ImageWriteOptions pointer = {16, IWO_DibPointer, {}, nullptr, nullptr};
    EXPECT_EQ(WriteDib(page, 0, h, at, &pointer), 0u);
    EXPECT_EQ(LastError(), 4001u);
    VirtualFree(cut, 0, MEM_RELEASE);

    // Options larger than 65280 bytes, and progress words beyond their stated size.
    ImageWriteOptions big = {65281, 0, {}, nullptr, nullptr};
    EXPECT_EQ(WriteDib(page, 0, h, whole, &big), 0u);
    EXPECT_EQ(LastError(), 4001u);
    ImageWriteOptions shortProgress = {16, IWO_Progress, {}, nullptr, nullptr};
    EXPECT_EQ(WriteDib(page, 0, h, whole, &shortProgress), 0u);
    EXPECT_EQ(LastError(), 4001u);

    // The same DIB as a pointer and as a handle is written.
    void* locked = GlobalLock(whole);
    EXPECT_EQ(WriteDib(page, 0, h, locked, &pointer), 1u) << "error " << LastError();
    GlobalUnlock(whole);
    EXPECT_EQ(WriteDib(page, 0, h, whole), 1u);
    ExpectPixels(page, 1, whole);
    GlobalFree(whole);
    Leave();
}

// A page of the link's own document takes the rows into its file; a view of the page that the
// link read before the write is not what it reads after it.
TEST_F(Blank, ADibWrittenIntoThePageOfTheLinksDocumentReachesTheFileAndTheNextRead)
{
    typedef uint32_t(QIV_CDECL * RotateFn)(uint32_t, void*, void*, uint32_t);
    const uint32_t w = 16, h = 4;
    const std::wstring path = Path(L"written.qiv");
    HGLOBAL dib = MakeDib(kTypes[0], w, h, 6);
    Enter();
    ItemRef doc = NewDocument(path.c_str(), {MakeBlank(w, h)});
    ASSERT_EQ(doc.kind, 1u) << "error " << LastError();
    ItemRef page = OpenPage(doc, 0);
    ASSERT_EQ(page.kind, 0u);
    ASSERT_EQ(S<RotateFn>(LS_SetItemRotation)(0, page.image, page.document, 90), 1u);
    {
        Dib before(Read(page, 1, 0, w));
        ASSERT_NE(before.hdr, nullptr);
        EXPECT_EQ(before.Colour(1, 1), 0xFFFFFFu);
    }
    ASSERT_EQ(WriteDib(page, 0, h, dib), 1u) << "error " << LastError();
    Dib after(Read(page, 1, 0, w));
    ASSERT_NE(after.hdr, nullptr);
    Dib want(nullptr);
    want.hdr = static_cast<BITMAPINFOHEADER*>(GlobalLock(dib));
    for (uint32_t y = 0; y < w; ++y)   // turned clockwise: row y, column x is (y, h - 1 - x)
        for (uint32_t x = 0; x < h; ++x)
            ASSERT_EQ(after.Colour(x, y), want.Colour(y, h - 1 - x)) << "x " << x << " y " << y;
    Leave();

    DocumentObject d = {};
    ImageObject p = {};
    ASSERT_TRUE(KernelOk(KernelOpenDocument(&d, path.c_str(), kOpenRead, nullptr)));
    ASSERT_TRUE(KernelOk(KernelOpenPage(&d, 0, kPageRead, &p)));
    ASSERT_TRUE(KernelOk(KernelLoadPage(&d, &p)));
    std::vector<uint8_t> rows(4 * h);
    RasterRect all = {0, 0, int32_t(w), int32_t(h)};
    ASSERT_EQ(RasterReadRows(&p, &all, -1, 0, kCodeBilevel, rows.data()), 0);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            ASSERT_EQ(((rows[y * 4 + x / 8] >> (7 - x % 8)) & 1) != 0, want.Colour(x, y) == 0) << "x " << x << " y " << y;
    GlobalUnlock(dib);
    GlobalFree(dib);
    KernelClosePage(&d, &p, 0);
    KernelCloseDocument(&d, kCloseDone);
}

int g_progressCalls;
int g_progressStopAt;
int QIV_CDECL Progress(void* data, int percent)
{
    EXPECT_EQ(data, &g_progressCalls);
    EXPECT_GE(percent, 0);
    EXPECT_LE(percent, 100);
    return ++g_progressCalls < g_progressStopAt ? 1 : 0;
}

TEST_F(Blank, AWriteReportsProgressAndStopsWhenTheCallbackSaysSo)
{
    const uint32_t w = 8, h = 3;
    Enter();
    ItemRef page = MakeBlank(w, h);
    HGLOBAL dib = MakeDib(kTypes[5], w, h, 3);
    ImageWriteOptions o = {sizeof(ImageWriteOptions), IWO_Progress, {}, Progress, &g_progressCalls};
    ItemRef rgb = {};
    {
        auto* hdr = static_cast<BITMAPINFOHEADER*>(GlobalLock(dib));
        rgb = MakeBlank(w, h, 0, hdr);
        GlobalUnlock(dib);
    }
    ASSERT_EQ(rgb.kind, 0u);
    g_progressCalls = 0;
    g_progressStopAt = 1000;
    EXPECT_EQ(WriteDib(rgb, 0, h, dib, &o), 1u);
    EXPECT_GE(g_progressCalls, 2);   // 0 first, 100 at the end
    g_progressCalls = 0;
    g_progressStopAt = 1;   // the first call stops it
    EXPECT_EQ(WriteDib(rgb, 0, h, dib, &o), 0u);
    EXPECT_EQ(g_progressCalls, 1);
    GlobalFree(dib);
    Close(page);
    Leave();
}

// ---- Hand-off to the host ---------------------------------------------------------------------

TEST_F(Blank, AHostThatTakesAPageGetsItAndTheLinkNoLongerHasIt)
{
    const uint32_t w = 10, h = 4;
    Enter();
    ItemRef page = MakeBlank(w, h);
    HGLOBAL dib = MakeDib(kTypes[0], w, h, 4);
    ASSERT_EQ(WriteDib(page, 0, h, dib), 1u);
    const uint32_t held = QivStoreHeldObjects();
    g_host.answer = 1;
    EXPECT_EQ(S<AddExFn>(LS_AddItemToHostEx)(0, page.image, nullptr, nullptr, 0, 0, nullptr, L"Scan 1", 0), 1u);
    EXPECT_EQ(g_host.calls, 1);
    EXPECT_EQ(g_host.titleChecks, 1);
    EXPECT_EQ(g_host.title, L"Scan 1");
    EXPECT_EQ(g_host.document, nullptr);
    EXPECT_EQ(g_host.fileOpened, 0u);
    // The record and the link's object are gone: the reference names nothing any more.
    EXPECT_EQ(Close(page), 0u);
    EXPECT_EQ(LastError(), 4025u);
    Leave();
    // The raster is the host's now: it outlives the link's context with the rows written.
    EXPECT_EQ(QivStoreHeldObjects(), held);
    std::vector<uint8_t> rows(4 * h);
    RasterRect all = {0, 0, int32_t(w), int32_t(h)};
    ASSERT_EQ(RasterReadRows(&g_host.image, &all, -1, 0, kCodeBilevel, rows.data()), 0);
    auto* hdr = static_cast<BITMAPINFOHEADER*>(GlobalLock(dib));
    const uint8_t* bits = reinterpret_cast<const uint8_t*>(hdr) + 48;
    for (uint32_t y = 0; y < h; ++y)   // the DIB's table is black first: 1 bits are white
        EXPECT_EQ(rows[y * 4] ^ 0xFF, bits[(h - 1 - y) * 4]) << "row " << y;
    GlobalUnlock(dib);
    GlobalFree(dib);
    KernelReleasePage(&g_host.image, kReleaseAll);
}

TEST_F(Blank, AHandOffTheHostRefusesLeavesTheItemWithTheLink)
{
    Enter();
    ItemRef page = MakeBlank(8, 8);
    ASSERT_EQ(page.kind, 0u);
    // A title the host refuses: 4083, the host is not asked to take the item.
    g_host.acceptTitle = 0;
    g_host.answer = 1;
    EXPECT_EQ(S<AddExFn>(LS_AddItemToHostEx)(0, page.image, nullptr, nullptr, 0, 0, nullptr, L"No", 0), 0u);
    EXPECT_EQ(LastError(), 4083u);
    EXPECT_EQ(g_host.calls, 0);
    // The host does not take it: the page stays the link's, loaded and whole.
    g_host.answer = 0;
    EXPECT_EQ(S<AddFn>(LS_AddItemToHost)(0, page.image, nullptr, nullptr, 0, 0), 0u);
    EXPECT_EQ(g_host.calls, 1);
    EXPECT_EQ(g_host.title, L"");
    std::vector<uint32_t> info = Info(page);
    EXPECT_FALSE(info.empty());
    // A summary request without any of its four flags is no failure: the host gets no blob.
    std::vector<uint8_t> props(280, 0);
    reinterpret_cast<uint32_t*>(props.data())[0] = 280;
    g_host.blob = reinterpret_cast<void*>(1);
    EXPECT_EQ(S<AddExFn>(LS_AddItemToHostEx)(0, page.image, nullptr, nullptr, 0, 0, props.data(), nullptr, 0), 0u);
    EXPECT_EQ(g_host.calls, 2);
    EXPECT_EQ(g_host.blob, nullptr);
    EXPECT_EQ(Close(page), 1u);
    Leave();
}

TEST_F(Blank, OnlyTheLinksOwnFreeStandingItemsAndDocumentsWithPagesGoToTheHost)
{
    Enter();
    ItemRef doc = HostDocument({storetest::PatternPage(kCodeBilevel, 16, 4, 1)});
    ItemRef hostPage = OpenPage(doc, 0);
    ItemRef empty = NewDocument(Path(L"empty.qiv").c_str(), {});
    ASSERT_EQ(empty.kind, 1u) << "error " << LastError();
    std::vector<uint8_t> small(8);
    struct Case {
        const char* what;
        ItemRef ref;
        void* buffer;
        uint32_t size;
        uint32_t message;
    } cases[] = {
        {"no item", ItemRef{2, nullptr, nullptr}, nullptr, 0, 4026},
        {"kind 5", ItemRef{5, nullptr, nullptr}, nullptr, 0, 4026},
        {"a page of the host's document", hostPage, nullptr, 0, 4046},
        {"the host's document", doc, nullptr, 0, 4046},
        {"a document without pages", empty, nullptr, 0, 4073},
        {"a buffer not writable for its size", hostPage, reinterpret_cast<void*>(16), 8, 4001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(S<AddFn>(LS_AddItemToHost)(c.ref.kind, c.ref.image, c.ref.document, c.buffer, c.size, 0), 0u);
        EXPECT_EQ(LastError(), c.message);
    }
    EXPECT_EQ(g_host.calls, 0);
    Leave();
}

TEST_F(Blank, ANewDocumentHandedToTheHostIsClosedWhenTheLinkNamedItsFile)
{
    Enter();
    ItemRef page = MakeBlank(8, 2);
    const std::wstring path = Path(L"handed.qiv");
    ItemRef doc = NewDocument(path.c_str(), {page});
    ASSERT_EQ(doc.kind, 1u) << "error " << LastError();
    g_host.answer = 1;
    EXPECT_EQ(S<AddFn>(LS_AddItemToHost)(doc.kind, doc.image, doc.document, nullptr, 0, 0), 1u);
    EXPECT_EQ(g_host.fileOpened, 1u);
    EXPECT_FALSE(g_host.hadImage);
    EXPECT_EQ(Close(doc), 0u);
    Leave();
    // Closed with the kernel: the file holds the page.
    DocumentObject d = {};
    ASSERT_TRUE(KernelOk(KernelOpenDocument(&d, path.c_str(), kOpenRead, nullptr)));
    KernelDocumentInfo info = {};
    ASSERT_TRUE(KernelOk(KernelGetDocumentInfo(&d, &info)));
    EXPECT_EQ(info.pageCount, 1u);
    KernelCloseDocument(&d, kCloseDone);
}

// A new document the host named (no file opened by the library for it) goes to the host open:
// the host reads its pages and closes it itself, the file stays with it, and the link keeps
// nothing of it.
TEST_F(Blank, ANewDocumentTheHostNamedIsHandedOverOpenAndLeftToTheHost)
{
    const uint32_t held = QivStoreHeldObjects();
    g_host.newPath = Path(L"for the host.qiv");
    Enter();
    ItemRef page = MakeBlank(8, 2);
    ItemRef doc = NewDocument(nullptr, {page}, 1);
    ASSERT_EQ(doc.kind, 1u) << "error " << LastError();
    g_host.answer = 1;
    EXPECT_EQ(S<AddFn>(LS_AddItemToHost)(doc.kind, doc.image, doc.document, nullptr, 0, 0), 1u);
    EXPECT_EQ(g_host.fileOpened, 0u);
    EXPECT_EQ(g_host.document, doc.document);
    EXPECT_EQ(Close(doc), 0u);
    EXPECT_EQ(LastError(), 4025u) << "the link's object went to the host";
    Leave();

    auto* d = static_cast<DocumentObject*>(g_host.document);
    KernelDocumentInfo info = {};
    ASSERT_TRUE(KernelOk(KernelGetDocumentInfo(d, &info)));
    EXPECT_EQ(info.pageCount, 1u);
    ImageObject p = {};
    ASSERT_TRUE(KernelOk(KernelOpenPage(d, 0, kPageRead, &p)));
    EXPECT_TRUE(KernelOk(KernelLoadPage(d, &p)));
    EXPECT_EQ(p.width, 8u);
    KernelClosePage(d, &p, 0);
    EXPECT_TRUE(KernelOk(KernelCloseDocument(d, kCloseDone)));
    EXPECT_EQ(QivStoreHeldObjects(), held);
    EXPECT_TRUE(FileThere(g_host.newPath));
}

TEST_F(Blank, ServiceControlThreeWritesBackTheLevelItRead)
{
    Enter();
    ItemRef page = MakeBlank(4, 4);
    auto* img = static_cast<ImageObject*>(page.image);
    const uint8_t level = img->level;
    EXPECT_EQ(S<ControlFn>(LS_ServiceControl)(3, page.image, 0, 0, 0, 0, nullptr), 1u);
    EXPECT_EQ(img->level, level);
    // A level the kernel refuses to be set shows that the level read is written back.
    img->level = 0xFF;
    EXPECT_EQ(S<ControlFn>(LS_ServiceControl)(3, page.image, 0, 0, 0, 0, nullptr), 0u);
    img->level = level;
    EXPECT_EQ(S<ControlFn>(LS_ServiceControl)(3, nullptr, 0, 0, 0, 0, nullptr), 0u);
    // An object the kernel does not know: nothing read, nothing written.
    std::vector<uint8_t> stranger(sizeof(ImageObject), 0x5A);
    EXPECT_EQ(S<ControlFn>(LS_ServiceControl)(3, stranger.data(), 0, 0, 0, 0, nullptr), 0u);
    EXPECT_EQ(std::vector<uint8_t>(sizeof(ImageObject), 0x5A), stranger);
    Leave();
    EXPECT_EQ(host->boxes.Count(), 0u) << "the level switch reports nothing";
}

// ---- Inserting pages and new documents --------------------------------------------------------

TEST_F(Blank, PagesAreInsertedWherePositionSaysAndReadBackAsTheyWere)
{
    const uint16_t w = 12, h = 5;
    Enter();
    ItemRef doc = NewDocument(Path(L"built.qiv").c_str(), {});
    ASSERT_EQ(doc.kind, 1u) << "error " << LastError();
    EXPECT_EQ(PageCount(doc), 0);

    std::vector<storetest::PageSpec> tenPages;
    for (int i = 0; i < 10; ++i)
        tenPages.push_back(storetest::PatternPage(kCodeGray8, w, h, i));
    storetest::NoteSpec visible, hidden;
    hidden.flags = 1 | kNoteHiddenFlag;
    hidden.stream0 = {1, 2, 3};
    tenPages[7].notes = {visible, hidden};
    ItemRef source = HostDocument(tenPages);
    ItemRef seventh = HostPage(source, 7), third = HostPage(source, 3);

    ItemRef blank = MakeBlank(w, h);
    HGLOBAL dib = MakeDib(kTypes[0], w, h, 5);
    ASSERT_EQ(WriteDib(blank, 0, h, dib), 1u);

    ASSERT_EQ(Insert(doc, 0xFFFF, blank), 1u) << "error " << LastError();
    ASSERT_EQ(Insert(doc, 0xFFFFFFFF, seventh), 1u) << "error " << LastError();
    ASSERT_EQ(Insert(doc, 0, third, 1), 1u) << "error " << LastError();   // the host's page stays open
    EXPECT_EQ(PageCount(doc), 3);
    EXPECT_NE(Info(third).size(), 0u);

    // Order: the third page, the blank one, the seventh; the notes of the seventh came along.
    ItemRef p0 = OpenPage(doc, 0), p1 = OpenPage(doc, 1), p2 = OpenPage(doc, 2);
    Dib want3(Read(third, 4, 0, h)), got0(Read(p0, 4, 0, h));
    ASSERT_NE(got0.hdr, nullptr);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            ASSERT_EQ(got0.Colour(x, y), want3.Colour(x, y));
    ExpectPixels(p1, 1, dib);
    uint32_t notes = 0;
    ASSERT_EQ(QivStoreNoteCount(static_cast<DocumentObject*>(doc.document), static_cast<ImageObject*>(p2.image), &notes), 0);
    EXPECT_EQ(notes, 2u);
    GlobalFree(dib);

    // Wrong kinds, bad positions and a document that is not the link's.
    EXPECT_EQ(Insert(ItemRef{0, blank.image, nullptr}, 0, blank), 0u);
    EXPECT_EQ(LastError(), 4026u);
    EXPECT_EQ(Insert(doc, 0, doc), 0u);
    EXPECT_EQ(LastError(), 4026u);
    EXPECT_EQ(Insert(doc, 0x10000, blank), 0u);
    EXPECT_EQ(LastError(), 4001u);
    EXPECT_EQ(Insert(source, 0, blank), 0u);
    EXPECT_EQ(LastError(), 4046u);
    EXPECT_EQ(PageCount(doc), 3);

    // Close after: the link's own page goes once it is inserted.
    ASSERT_EQ(Insert(doc, 1, blank, 1), 1u);
    EXPECT_EQ(Close(blank), 0u);
    EXPECT_EQ(LastError(), 4025u);
    EXPECT_EQ(PageCount(doc), 4);
    Leave();
}

TEST_F(Blank, NewDocumentsKeepTheirFileWhenNamedAndLoseItWhenTheHostNamedIt)
{
    Enter();
    ItemRef a = MakeBlank(8, 3), b = MakeBlank(16, 2);
    const std::wstring named = Path(L"Report.final.qiv");
    ItemRef doc = NewDocument(named.c_str(), {a, b}, 1);
    ASSERT_EQ(doc.kind, 1u) << "error " << LastError();
    EXPECT_EQ(doc.image, nullptr);
    EXPECT_EQ(PageCount(doc), 2);
    EXPECT_EQ(Close(a), 0u);   // closed with the new document's making
    EXPECT_EQ(S<RefFn>(LS_CloseDocumentItem)(doc.kind, doc.image, doc.document), 1u);
    EXPECT_TRUE(FileThere(named));

    g_host.newPath = Path(L"host made.qiv");
    b = MakeBlank(16, 2);
    ItemRef temp = NewDocument(nullptr, {b});
    ASSERT_EQ(temp.kind, 1u) << "error " << LastError();
    EXPECT_EQ(g_host.pathSize, 520u);
    EXPECT_TRUE(FileThere(g_host.newPath));
    EXPECT_EQ(Close(b), 1u);   // pages stay unless asked
    EXPECT_EQ(S<RefFn>(LS_CloseDocumentItem)(temp.kind, temp.image, temp.document), 1u);
    EXPECT_FALSE(FileThere(g_host.newPath));

    // The host has no name to give: nothing is made.
    g_host.newPath.clear();
    EXPECT_EQ(NewDocument(nullptr, {}).kind, 2u);
    // A host table without that entry (the gate lets it be NULL): nothing is made, and the link
    // learns why.
    host->Callbacks()->GetNewDocumentPath = nullptr;
    EXPECT_EQ(NewDocument(nullptr, {}).kind, 2u);
    EXPECT_EQ(LastError(), 4007u);

    EXPECT_EQ(S<RefFn>(LS_CloseDocumentItem)(0, a.image, nullptr), 0u);
    EXPECT_EQ(LastError(), 4026u);
    Leave();

    // The named file holds both pages in order.
    DocumentObject d = {};
    ASSERT_TRUE(KernelOk(KernelOpenDocument(&d, named.c_str(), kOpenRead, nullptr)));
    KernelDocumentInfo info = {};
    ASSERT_TRUE(KernelOk(KernelGetDocumentInfo(&d, &info)));
    EXPECT_EQ(info.pageCount, 2u);
    ImageObject p = {};
    ASSERT_TRUE(KernelOk(KernelOpenPage(&d, 1, kPageInfo, &p)));
    KernelImageInfo ii = {};
    ASSERT_TRUE(KernelOk(KernelGetImageInfo(&p, &ii)));
    EXPECT_EQ(ii.width, 16u);
    KernelClosePage(&d, &p, 0);
    KernelCloseDocument(&d, kCloseDone);
}

// The title of a document's summary block, "" when it has none.
std::wstring SummaryTitle(const uint8_t* block, uint32_t bytes)
{
    uint32_t offset = 0, length = 0;
    if (bytes < 68)
        return L"<no block>";
    memcpy(&offset, block + 10, 4);
    memcpy(&length, block + 14, 4);
    if (!offset || !length || offset + length > bytes)
        return L"";
    return std::wstring(reinterpret_cast<const wchar_t*>(block + offset), length / 2 - 1);
}

// A new document is titled after its file name, cut before the first dot.
TEST_F(Blank, ANewDocumentIsTitledAfterItsFileName)
{
    const std::wstring path = Path(L"Report.final.qiv");
    Enter();
    ItemRef doc = NewDocument(path.c_str(), {});
    ASSERT_EQ(doc.kind, 1u) << "error " << LastError();
    EXPECT_EQ(PageCount(doc), 0);
    Leave();
    DocumentObject d = {};
    ASSERT_TRUE(KernelOk(KernelOpenDocument(&d, path.c_str(), kOpenRead, nullptr)));
    KernelDocumentInfo info = {};
    ASSERT_TRUE(KernelOk(KernelGetDocumentInfo(&d, &info)));
    ASSERT_EQ(info.propertyBytes, 68u + 14 + 2 + 2 + 2);
    std::vector<uint8_t> block(info.propertyBytes);
    ASSERT_TRUE(KernelOk(KernelReadProperties(&d, info.propertyBytes, block.data())));
    EXPECT_EQ(SummaryTitle(block.data(), info.propertyBytes), L"Report");
    KernelCloseDocument(&d, kCloseDone);
}

std::wstring g_blobTitle;
uint32_t WINAPI HostAddItemReadingBlob(void*, void*, uint32_t, void*, uint32_t, uint32_t, void* blob, void*,
                                       const wchar_t*)
{
    ++g_host.calls;
    g_blobTitle = L"<no blob>";
    if (blob) {
        auto* data = static_cast<KernelDataHandle*>(blob);
        uint32_t size = 0;
        memcpy(&size, static_cast<uint8_t*>(blob) + sizeof(KernelDataHandle), 4);
        if (const void* p = KernelLockData(data)) {
            g_blobTitle = SummaryTitle(static_cast<const uint8_t*>(p), size);
            KernelUnlockData(data);
        }
    }
    return 0;
}

// A summary given with the hand-off reaches the host as a blob, which is freed again whatever the
// host answers; an unusable summary stops the hand-off with 4085.
TEST_F(Blank, ASummaryGivenWithTheHandOffReachesTheHostAndIsFreedAfterwards)
{
    host->Callbacks()->AddItem = reinterpret_cast<HostCallbackProc>(HostAddItemReadingBlob);
    Enter();
    ItemRef page = MakeBlank(8, 2);
    struct Props {
        uint32_t size, flags;
        const wchar_t *title, *keywords, *comments, *author;
        uint8_t rest[256];
    } props = {280, 1, L"Invoice", nullptr, nullptr, nullptr, {}};
    const uint32_t held = QivStoreHeldObjects();
    EXPECT_EQ(S<AddExFn>(LS_AddItemToHostEx)(0, page.image, nullptr, nullptr, 0, 0, &props, nullptr, 0), 0u);
    EXPECT_EQ(g_host.calls, 1);
    EXPECT_EQ(g_blobTitle, L"Invoice");
    EXPECT_EQ(QivStoreHeldObjects(), held);
    props.size = 279;
    EXPECT_EQ(S<AddExFn>(LS_AddItemToHostEx)(0, page.image, nullptr, nullptr, 0, 0, &props, nullptr, 0), 0u);
    EXPECT_EQ(LastError(), 4085u);
    EXPECT_EQ(g_host.calls, 1);
    EXPECT_EQ(Close(page), 1u);
    Leave();
}

TEST_F(Blank, AFailedNewDocumentLeavesNeitherFileNorRecord)
{
    Enter();
    ItemRef page = MakeBlank(8, 3);
    const std::wstring path = Path(L"never.qiv");
    std::vector<uint8_t> junk(2 * sizeof(ImageObject), 0);
    struct Case {
        const char* what;
        std::vector<ItemRef> pages;
        int32_t count;
        uint32_t message;
    } cases[] = {
        {"a document in the list", {page, ItemRef{1, nullptr, nullptr}}, 2, 4026},
        {"a page that is no image", {ItemRef{0, junk.data(), nullptr}}, 1, 4025},
        {"a negative count", {page}, -1, 4001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ItemRef out = {7, nullptr, nullptr};
        S<NewDocFn>(LS_CreateDocumentFromPages)(&out, path.c_str(), c.pages.data(), c.count, 0);
        EXPECT_EQ(out.kind, 2u);
        EXPECT_EQ(LastError(), c.message);
        EXPECT_FALSE(FileThere(path));
    }
    // A page whose rows cannot be loaded any more: the file was made and goes again.
    std::wstring hostPath;
    ItemRef source = HostDocument({storetest::PatternPage(kCodeBilevel, 8, 3, 2)}, &hostPath);
    ItemRef lost = HostPage(source, 0);
    ASSERT_TRUE(DeleteFileW(hostPath.c_str()));
    const uint32_t held = QivStoreHeldObjects();
    EXPECT_EQ(NewDocument(path.c_str(), {page, lost}).kind, 2u);
    EXPECT_EQ(LastError(), 4028u);
    EXPECT_FALSE(FileThere(path));
    EXPECT_EQ(QivStoreHeldObjects(), held);
    EXPECT_EQ(Close(page), 1u);   // still the link's, not taken into anything
    Leave();
}

} // namespace

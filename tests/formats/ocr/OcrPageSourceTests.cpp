// Pages as an OCR engine pulls them: a test engine asks for page information until the library
// answers 0 and reads every page through the rows callback; the job runs from inside a test
// link's item context, over blank pages and documents the link makes.
#include <gtest/gtest.h>
#include <stdio.h>
#include <memory>
#include <string>
#include <vector>
#include "KitFixtures.h"
#include "LinkTestKit.h"
#include "OcrTestEngine.h"
#include "QivTest.h"
#include "items/BlankItems.h"

using namespace qiv;

namespace {

typedef uint32_t(QIV_CDECL* LastErrorFn)(uint32_t, wchar_t*, uint32_t, uint32_t);
typedef ItemRef*(QIV_CDECL* BlankFn)(ItemRef*, const BlankItemRequest*);
typedef ItemRef*(QIV_CDECL* NewDocFn)(ItemRef*, const wchar_t*, const ItemRef*, int32_t, uint32_t);
typedef uint32_t(QIV_CDECL* RefFn)(uint32_t, void*, void*);
typedef wchar_t**(QIV_CDECL* NamesFn)();
typedef uint32_t(QIV_CDECL* FlagsFn)(const wchar_t*, uint32_t, int(WINAPI*)());
typedef uint32_t(QIV_CDECL* ProcessFn)(const wchar_t*, const ItemRef*, uint32_t, const wchar_t*, const wchar_t*);

const wchar_t kLink[] = L"OCRPAGES.G32";
const wchar_t kVendorKey[] = L"SOFTWARE\\CORVANTA\\PersistentData\\OCRVendor\\PageVendor";

struct GrayHeader {
    BITMAPINFOHEADER h;
    RGBQUAD table[256];
};

class OcrPages : public linktest::OneItemTest {
protected:
    qivtest::ItemContext context;
    HMODULE engine = nullptr;
    OcrTestState* state = nullptr;
    std::wstring engineName = L"Engine OCRTESTA.DLL";
    std::vector<std::wstring> files;
    const wchar_t* imageTypes = nullptr;

    OcrPages() : OneItemTest(kLink) {}
    void SetUp() override {}   // each case starts the link with its engine's image types
    void StartWith(const wchar_t* types)
    {
        imageTypes = types;
        Start();
        if (!itemId)
            return;
        context.Enter(host->Entries(), linkId, itemId);
        ASSERT_NE(host->Service<NamesFn>(LS_GetOcrEngineNames)(), nullptr);
        state->pullPages = 1;
        state->abortAtPage = 0;
    }
    void BeforeCreate() override
    {
        const std::wstring path = qivtest::ExeDir() + L"\\OCRTESTA.DLL";
        engine = LoadLibraryW(path.c_str());
        ASSERT_NE(engine, nullptr);
        state = reinterpret_cast<OcrTest_StateProc>(GetProcAddress(engine, "OcrTest_State"))();
        linktest::SetString(HKEY_LOCAL_MACHINE, kVendorKey, L"OCRPath", path);
        linktest::SetString(HKEY_LOCAL_MACHINE, kVendorKey, L"MaxDPI", L"1200");
        linktest::SetString(HKEY_LOCAL_MACHINE, kVendorKey, L"ImageTypes", imageTypes);
    }
    void BeforeUnload() override { context.Leave(); }
    void TearDown() override
    {
        OneItemTest::TearDown();
        if (engine) {
            state->pullPages = 0;
            FreeLibrary(engine);
        }
        for (const std::wstring& f : files)
            DeleteFileW(f.c_str());
    }
    ItemRef Page(uint32_t w, uint32_t h, uint32_t dpi, const BITMAPINFOHEADER* header = nullptr)
    {
        BlankItemRequest r = {};
        r.width = w;
        r.height = h;
        r.resolution = dpi;
        r.header = header;
        ItemRef out = {7, nullptr, nullptr};
        host->Service<BlankFn>(LS_CreateBlankItem)(&out, &r);
        EXPECT_EQ(out.kind, ItemKindPage);
        return out;
    }
    ItemRef Document(const std::vector<ItemRef>& pages)
    {
        wchar_t dir[MAX_PATH] = {}, name[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, dir);
        GetTempFileNameW(dir, L"ocp", 0, name);
        DeleteFileW(name);
        std::wstring path = std::wstring(name) + L".qiv";
        files.push_back(path);
        ItemRef out = {7, nullptr, nullptr};
        host->Service<NewDocFn>(LS_CreateDocumentFromPages)(&out, path.c_str(), pages.data(), int32_t(pages.size()), 0);
        EXPECT_EQ(out.kind, ItemKindDocument);
        return out;
    }
    static const BITMAPINFOHEADER* Gray()
    {
        static GrayHeader g;
        g.h.biSize = sizeof(BITMAPINFOHEADER);
        g.h.biWidth = 1;
        g.h.biHeight = 1;
        g.h.biPlanes = 1;
        g.h.biBitCount = 8;
        g.h.biClrUsed = 256;
        for (int i = 0; i < 256; ++i)
            g.table[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
        return &g.h;
    }
    static const BITMAPINFOHEADER* Colour()
    {
        static BITMAPINFOHEADER h;
        h.biSize = sizeof h;
        h.biWidth = 1;
        h.biHeight = 1;
        h.biPlanes = 1;
        h.biBitCount = 24;
        return &h;
    }
    uint32_t Run(const ItemRef* items, uint32_t count)
    {
        return host->Service<ProcessFn>(LS_OcrProcessItems)(engineName.c_str(), items, count, L"C:\\out\\r.txt", L"Text,.txt");
    }
    uint32_t LastError() { return host->Service<LastErrorFn>(LS_GetLastLinkError)(itemId, nullptr, 0, 1); }
    std::wstring WriteTemp(const std::wstring& name, const std::vector<uint8_t>& bytes)
    {
        wchar_t dir[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, dir);
        const std::wstring path = std::wstring(dir) + name;
        EXPECT_TRUE(kittest::WriteBytes(path, bytes));
        files.push_back(path);
        return path;
    }
};

// A document of three pages followed by a page: four pages in order, then the end for good; each
// page's rows read whole, the last row alone reads, one row more answers 17, a NULL buffer 3.
TEST_F(OcrPages, ADocumentsPagesThenAPageReachTheEngineInOrderAndThenTheJobEnds)
{
    StartWith(L"1");
    const ItemRef doc = Document({Page(320, 100, 300), Page(100, 60, 200), Page(64, 40, 300)});
    const ItemRef items[2] = {doc, Page(96, 50, 150)};
    ASSERT_EQ(Run(items, 2), 1u);
    EXPECT_EQ(LastError(), 0u);
    ASSERT_EQ(state->pages, 4);
    EXPECT_TRUE(state->infoAfterEnd);
    const struct { uint32_t w, h, dpi; } want[4] = {{320, 100, 300}, {128, 60, 200}, {64, 40, 300}, {96, 50, 150}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(state->pageWidth[i], want[i].w) << "width rounded up to 32";
        EXPECT_EQ(state->pageHeight[i], want[i].h);
        EXPECT_EQ(state->pageXDpi[i], want[i].dpi);
        EXPECT_EQ(state->pageYDpi[i], want[i].dpi);
        EXPECT_EQ(state->rowsBilevelSize[i], 0) << "bilevel rows fit bilevel room";
        EXPECT_EQ(state->rowsWhole[i], 0);
        EXPECT_EQ(state->rowsLastRow[i], 0);
        EXPECT_EQ(state->rowsBeyond[i], 17);
        EXPECT_EQ(state->rowsNullBuffer[i], 3);
    }
    host->Service<RefFn>(LS_CloseDocumentItem)(doc.kind, doc.image, doc.document);
}

// The type each page reaches the engine in: the engine's best type at or below the page's own.
// Rows of an 8-bit page need a byte a pixel, so the bilevel-sized room is too small (4).
TEST_F(OcrPages, PagesReachTheEngineInTheBestTypeItAccepts)
{
    struct Case {
        const char* name;
        const wchar_t* engineTypes;
        const BITMAPINFOHEADER* header;
        int bilevelRoom;
    } cases[] = {
        {"grey page, engine takes bilevel and grey", L"5", Gray(), 4},
        {"grey page, engine takes bilevel only", L"1", Gray(), 0},
        {"colour page, engine takes bilevel only", L"1", Colour(), 0},
        {"colour page, engine takes bilevel and grey", L"5", Colour(), 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartWith(c.engineTypes);
        const ItemRef page = Page(320, 200, 300, c.header);
        ASSERT_EQ(Run(&page, 1), 1u);
        ASSERT_EQ(state->pages, 1);
        EXPECT_EQ(state->rowsBilevelSize[0], c.bilevelRoom);
        EXPECT_EQ(state->rowsWhole[0], 0);
        TearDown();
        host.reset();
        engine = nullptr;
        itemId = 0;
    }
}

// An engine whose image types hold no bilevel bit has no type for a bilevel page: the job is
// refused before the engine runs.
TEST_F(OcrPages, APageTheEngineHasNoTypeForIsRefused)
{
    StartWith(L"4");
    const ItemRef page = Page(320, 200, 300);
    EXPECT_EQ(Run(&page, 1), 0u);
    EXPECT_EQ(LastError(), 4157u);
    EXPECT_EQ(state->processCalls, 0);
}

// An abort callback that answers non-zero before the second page ends the job as cancelled.
TEST_F(OcrPages, AnAbortBeforeTheSecondPageEndsTheJobCancelled)
{
    StartWith(L"1");
    state->abortAtPage = 2;
    auto abort = reinterpret_cast<int(WINAPI*)()>(GetProcAddress(engine, "OcrTest_Abort"));
    ASSERT_NE(abort, nullptr);
    host->Service<FlagsFn>(LS_SetOcrEngineFlags)(engineName.c_str(), 1, abort);
    const ItemRef pages[3] = {Page(320, 200, 300), Page(320, 200, 300), Page(320, 200, 300)};
    EXPECT_EQ(Run(pages, 3), 0u);
    EXPECT_EQ(LastError(), 4143u);
    EXPECT_EQ(state->pages, 1);
    EXPECT_EQ(state->rowsWhole[0], 2) << "the rows callback answers aborted too";
}

// Files as job items: a native document file read page by page through the kernel, a page of it
// by index, and PDF files through the PDF helper (a file of the helper's test format). Each page
// of a file is served like a native page: converted for the engine, its width rounded up to 32,
// its rows read through the rows callback. The file's kind is its extension, not a name in its
// folder.
TEST_F(OcrPages, PagesOfFilesReportTheirSizesAndResolutions)
{
    StartWith(L"1");
    const ItemRef doc = Document({Page(320, 100, 300), Page(640, 200, 200)});
    const std::wstring native = files.back();
    host->Service<RefFn>(LS_CloseDocumentItem)(doc.kind, doc.image, doc.document);
    const std::wstring pdf = qivtest::ExeDir() + L"\\ocrpages_test.PDF";
    files.push_back(pdf);
    FILE* f = _wfopen(pdf.c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    fputs("QPDF 3 850 1100 100 1\n", f);
    fclose(f);
    const std::wstring folder = qivtest::ExeDir() + L"\\ocrpages.pdf.d";
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring dotted = folder + L"\\pages.qiv";
    ASSERT_TRUE(CopyFileW(native.c_str(), dotted.c_str(), FALSE));
    files.push_back(dotted);

    struct Case {
        const char* name;
        ItemRef item;
        int pages;
        uint32_t w, h, dpi;
        uint8_t firstByte;
    } cases[] = {
        {"native file, every page", {ItemKindMultiPageFile, nullptr, (void*)native.c_str()}, 2, 320, 100, 300, 0},
        {"native file, its second page", {ItemKindFilePage, (void*)1, (void*)native.c_str()}, 1, 640, 200, 200, 0},
        {"native file in a folder with .pdf in its name", {ItemKindMultiPageFile, nullptr, (void*)dotted.c_str()},
         2, 320, 100, 300, 0},
        {"PDF file, every page", {ItemKindMultiPageFile, nullptr, (void*)pdf.c_str()}, 3, 864, 1100, 100, 0x01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Run(&c.item, 1), 1u);
        EXPECT_EQ(LastError(), 0u);
        ASSERT_EQ(state->pages, c.pages);
        EXPECT_EQ(state->pageWidth[0], c.w);
        EXPECT_EQ(state->pageHeight[0], c.h);
        EXPECT_EQ(state->pageXDpi[0], c.dpi);
        EXPECT_EQ(state->pageYDpi[0], c.dpi);
        EXPECT_EQ(state->rowsBilevelSize[0], 0) << "bilevel rows of the rounded width";
        EXPECT_EQ(state->rowsWhole[0], 0);
        EXPECT_EQ(state->rowsLastRow[0], 0);
        EXPECT_EQ(state->rowsBeyond[0], 17);
        EXPECT_EQ(state->firstByte[0], c.firstByte);
    }
    RemoveDirectoryW(folder.c_str());

    // Moving on from a page to a page of a file by index, then to a multi-page file.
    const ItemRef mixed[3] = {Page(320, 200, 300), {ItemKindFilePage, (void*)1, (void*)native.c_str()},
                              {ItemKindMultiPageFile, nullptr, (void*)pdf.c_str()}};
    ASSERT_EQ(Run(mixed, 3), 1u);
    ASSERT_EQ(state->pages, 5);
    const uint32_t widths[5] = {320, 640, 864, 864, 864};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(state->pageWidth[i], widths[i]) << i;

    // A page index past the file's pages, and a helper that faults reading a page, refuse the job.
    const ItemRef past = {ItemKindFilePage, (void*)2, (void*)native.c_str()};
    EXPECT_EQ(Run(&past, 1), 0u);
    EXPECT_EQ(LastError(), 4157u);
    f = _wfopen(pdf.c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    fputs("QPDF 3 850 1100 100 1 fault\n", f);
    fclose(f);
    const ItemRef broken = {ItemKindMultiPageFile, nullptr, (void*)pdf.c_str()};
    state->processCalls = 0;
    EXPECT_EQ(Run(&broken, 1), 0u);
    EXPECT_EQ(LastError(), 4157u);
    EXPECT_EQ(state->processCalls, 0);

    // A page whose bitmap the helper does not give cannot be read: the engine is told there is no
    // page, not handed a page of no size.
    f = _wfopen(pdf.c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    fputs("QPDF 2 850 1100 100 0\n", f);
    fclose(f);
    EXPECT_EQ(Run(&broken, 1), 1u);
    EXPECT_EQ(state->processCalls, 1);
    EXPECT_EQ(state->pages, 0);
}

// Image files other than native documents and PDF files are read through the imaging toolkit:
// the pages of a multi-page TIFF (uncompressed, Group 4 and LZW pages) in order, each at its own
// size and resolution and served in the engine's best type (grey pages 8-bit), each page's rows
// its own (a black grey page, a white one, a black one: the rows callback gives bilevel rows);
// one page of it by index; a JPEG file saved at 118 x 118 dots per inch reported at 300 x 300.
// A path the system code page cannot hold is refused rather than read as another file.
TEST_F(OcrPages, PagesOfImageFilesAreReadThroughTheImagingToolkit)
{
    kittest::ClearSwitches();
    StartWith(L"5");
    auto gray = [](uint32_t w, uint32_t h, uint32_t dpi, uint16_t compression, uint8_t value) {
        kittest::TiffPage p;
        p.width = w;
        p.height = h;
        p.dpi = dpi;
        p.compression = compression;
        p.rows.assign(size_t(w) * h, value);
        return p;
    };
    kittest::TiffPage g4;
    g4.width = 64;
    g4.height = 30;
    g4.bits = 1;
    g4.compression = 4;
    const std::vector<uint8_t> tiffBytes =
        kittest::TiffBytes({gray(100, 40, 300, 1, 0), g4, gray(80, 100, 150, 5, 0)});
    const std::wstring tiff = WriteTemp(L"ocrkit_pages.tif", tiffBytes);
    auto jpeg = [&](const wchar_t* name, double dpi) {
        const std::vector<uint8_t> b = kittest::JpegBytes(80, 100, kittest::GrayPattern(80, 100, 2), dpi);
        EXPECT_FALSE(b.empty());
        return WriteTemp(name, b);
    };
    const std::wstring jpeg118 = jpeg(L"ocrkit_118.jpg", 118), jpeg200 = jpeg(L"ocrkit_200.JPEG", 200);
    const std::wstring tiffAs118 = WriteTemp(L"ocrkit_118.tif", kittest::TiffBytes({gray(80, 100, 118, 1, 0)}));

    struct Page {
        uint32_t w, h, dpi;
        int bilevelRoom;
        int firstByte;   // -1: not looked at
    };
    const Page p1 = {128, 40, 300, 4, 0xFF}, p2 = {64, 30, 200, 0, 0x00}, p3 = {96, 100, 150, 4, 0xFF};
    struct Case {
        const char* name;
        ItemRef item;
        std::vector<Page> pages;
    } cases[] = {
        {"every page of the TIFF", {ItemKindMultiPageFile, nullptr, (void*)tiff.c_str()}, {p1, p2, p3}},
        {"its third page", {ItemKindFilePage, (void*)2, (void*)tiff.c_str()}, {p3}},
        {"a JPEG file at 118 dpi", {ItemKindMultiPageFile, nullptr, (void*)jpeg118.c_str()}, {{96, 100, 300, 4, -1}}},
        {"a JPEG file at 200 dpi", {ItemKindMultiPageFile, nullptr, (void*)jpeg200.c_str()}, {{96, 100, 200, 4, -1}}},
        {"a TIFF file at 118 dpi", {ItemKindMultiPageFile, nullptr, (void*)tiffAs118.c_str()}, {{96, 100, 118, 4, 0xFF}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Run(&c.item, 1), 1u) << LastError();
        EXPECT_EQ(LastError(), 0u);
        ASSERT_EQ(state->pages, int(c.pages.size()));
        EXPECT_TRUE(state->infoAfterEnd);
        for (size_t i = 0; i < c.pages.size(); ++i) {
            SCOPED_TRACE(i);
            const Page& p = c.pages[i];
            EXPECT_EQ(state->pageWidth[i], p.w);
            EXPECT_EQ(state->pageHeight[i], p.h);
            EXPECT_EQ(state->pageXDpi[i], p.dpi);
            EXPECT_EQ(state->pageYDpi[i], p.dpi);
            EXPECT_EQ(state->rowsBilevelSize[i], p.bilevelRoom);
            EXPECT_EQ(state->rowsWhole[i], 0);
            EXPECT_EQ(state->rowsLastRow[i], 0);
            EXPECT_EQ(state->rowsBeyond[i], 17);
            if (p.firstByte >= 0) {
                EXPECT_EQ(state->firstByte[i], p.firstByte);
            }
        }
    }

    // Beside a file of the name the code page would make of it, a path it cannot hold.
    WriteTemp(L"ocrkit_A.tif", tiffBytes);
    const std::wstring odd = WriteTemp(L"ocrkit_\u0100.tif", tiffBytes);
    const ItemRef oddItem = {ItemKindMultiPageFile, nullptr, (void*)odd.c_str()};
    state->processCalls = 0;
    EXPECT_EQ(Run(&oddItem, 1), 0u);
    EXPECT_EQ(LastError(), 4157u);
    EXPECT_EQ(state->processCalls, 0);
}

} // namespace

// The outside viewer as a link drives it: link service 126 draws a file's pages on the link's
// device context, 127 turns any file into a native document. The viewer is the stand-in
// "sccvw.dll", loaded from the folder the settings name; it renders text files for real and logs
// every message it receives.
#include "FileItemFixture.h"
#include <thread>
#include "formats/ViewerApi.h"

using namespace fitest;

namespace {

typedef uint32_t(QIV_CDECL* DrawProgressFn)(uint32_t, uint32_t, uint32_t);
typedef uint32_t(QIV_CDECL* DrawFn)(uint32_t, void*, const wchar_t*, int32_t, int32_t, HDC, int32_t, int32_t, int32_t,
                                    int32_t, int32_t, DrawProgressFn, uint32_t);
typedef uint32_t(QIV_CDECL* ConvertFn)(const wchar_t*, const wchar_t*, int32_t, uint32_t, uint32_t(QIV_CDECL*)(uint32_t),
                                       uint32_t);

std::vector<std::pair<uint32_t, uint32_t>> g_progress;
uint32_t g_progressAnswer = 1;
int g_conversionProgress = 0;
uint32_t QIV_CDECL CountConversionProgress(uint32_t)
{
    ++g_conversionProgress;
    return 1;
}
uint32_t QIV_CDECL Progress(uint32_t data, uint32_t page, uint32_t last)
{
    EXPECT_EQ(data, 77u);
    g_progress.push_back({page, last});
    return g_progressAnswer;
}

// A white 32-bit top-down DIB section in a memory device context.
struct Canvas {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ old = nullptr;
    uint32_t* bits = nullptr;
    int w, h;
    Canvas(int width, int height) : w(width), h(height)
    {
        BITMAPINFO bi = {};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = w;
        bi.bmiHeader.biHeight = -h;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        void* p = nullptr;
        dc = CreateCompatibleDC(nullptr);
        bitmap = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &p, nullptr, 0);
        bits = static_cast<uint32_t*>(p);
        old = SelectObject(dc, bitmap);
        for (int i = 0; i < w * h; ++i)
            bits[i] = 0xFFFFFF;
    }
    ~Canvas()
    {
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    uint32_t At(int x, int y) const
    {
        GdiFlush();
        return bits[y * w + x] & 0xFFFFFF;
    }
    // The stand-in's 4 x 4 marker of page i at (left + 2 + 6 i, top + 2).
    bool Marker(int page, int left = 0, int top = 0) const
    {
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                if (At(left + 2 + 6 * page + x, top + 2 + y) != 0)
                    return false;
        return true;
    }
    int BlackIn(int x0, int y0, int x1, int y1) const
    {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                n += At(x, y) == 0;
        return n;
    }
};

class Viewer : public Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        EnterLink();
        g_progress.clear();
        g_progressAnswer = 1;
    }
    uint32_t Draw(const std::wstring& path, int first, int count, HDC dc, int right, int bottom, int dpi,
                  DrawProgressFn progress = &Progress, uint32_t kind = ItemKindFile)
    {
        return S<DrawFn>(LS_DrawFileWithViewer)(kind, nullptr, path.c_str(), first, count, dc, 0, 0, right, bottom,
                                                dpi, progress, 77);
    }
    uint32_t Convert(const std::wstring& source, const std::wstring& target, int dpi, uint32_t imgType = 0,
                     uint32_t(QIV_CDECL* progress)(uint32_t) = nullptr)
    {
        return S<ConvertFn>(LS_ConvertFileToQiv)(source.c_str(), target.c_str(), dpi, imgType, progress, 0);
    }
};

// Five pages of four lines, from first visible page 2: pages 0 and 1 go into the 16 x 16
// scratch bitmap, pages 2 to 4 onto the device, each reported to the progress callback.
TEST_F(Viewer, DrawsThePagesBeforeTheFirstVisibleOneIntoTheScratchBitmap)
{
    Switch(L"LinesPerPage", 4);
    const std::wstring file = WriteFile(L"five.txt", Lines(20));
    Canvas canvas(400, 300);
    ASSERT_EQ(Draw(file, 2, 5, canvas.dc, 400, 300, 100), 1u);

    const std::vector<std::wstring> pages = ViewerLines(L"2077 ");
    ASSERT_EQ(pages.size(), 5u);
    for (size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(pages[i]);
        EXPECT_NE(pages[i].find(L"index=" + std::to_wstring(i) + L" units=1440 width=5760 height=4320 area=0,0,300,400 same=1"),
                  std::wstring::npos);
        EXPECT_NE(pages[i].find(i < 2 ? L"bitmap=16x16" : L"bitmap=400x300x32"), std::wstring::npos);
    }
    for (int p = 0; p < 5; ++p)
        EXPECT_EQ(canvas.Marker(p), p >= 2) << "page " << p;
    EXPECT_GT(canvas.BlackIn(4, 10, 400, 300), 50);   // the lines' text
    EXPECT_EQ(g_progress, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 1}}));

    // The session in order: a hidden child of the owner, options, open, information, drawing.
    const std::vector<std::wstring> log = ViewerLog();
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[0], L"create style=" + [] {
        wchar_t t[16];
        swprintf(t, 16, L"%08x", unsigned(WS_CHILD | WS_BORDER));
        return std::wstring(t);
    }() + L" parent=1 x=-10000");
    EXPECT_NE(log[1].find(L"2074 338487 size=264 two=2 folder="), std::wstring::npos);
    EXPECT_EQ(log[2], L"2074 337992=1");
    std::vector<std::wstring> tail(log.end() - 4, log.end());
    EXPECT_EQ(tail, (std::vector<std::wstring>{pages[4], L"2081", L"2025", L"destroy"}));
    EXPECT_EQ(ViewerLines(L"2074 337785=").size(), 1u);
    EXPECT_EQ(ViewerLines(L"2074 337785=")[0], L"2074 337785=4005");
    EXPECT_EQ(ViewerLines(L"2074 338381=1923").size(), 2u);   // the display options, twice
}

// An enhanced metafile records the visible pages; played back, it shows their markers. A printer
// device context, which gets StartPage and EndPage around each visible page, cannot be had here.
TEST_F(Viewer, DrawsOnAMetafileDeviceContext)
{
    Switch(L"LinesPerPage", 4);
    const std::wstring file = WriteFile(L"meta.lst", Lines(8));
    HDC meta = CreateEnhMetaFileW(nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(meta, nullptr);
    const uint32_t drawn = Draw(file, 1, 2, meta, 200, 150, 96);
    HENHMETAFILE emf = CloseEnhMetaFile(meta);
    ASSERT_EQ(drawn, 1u);
    ASSERT_NE(emf, nullptr);
    EXPECT_NE(ViewerLines(L"2077 index=1")[0].find(L"type=" + std::to_wstring(OBJ_ENHMETADC)), std::wstring::npos);
    EXPECT_EQ(ViewerLines(L"2074 337785=")[0], L"2074 337785=4006");   // .lst is not in the ASCII list
    Canvas canvas(200, 150);
    RECT all = {0, 0, 200, 150};
    ENHMETAHEADER header = {};
    GetEnhMetaFileHeader(emf, sizeof header, &header);
    all = {header.rclBounds.left, header.rclBounds.top, header.rclBounds.right + 1, header.rclBounds.bottom + 1};
    PlayEnhMetaFile(canvas.dc, emf, &all);
    DeleteEnhMetaFile(emf);
    EXPECT_EQ(canvas.BlackIn(0, 0, 200, 150) > 0, true);
    EXPECT_EQ(canvas.BlackIn(2, 2, 6, 6), 0);   // page 0 went into the scratch bitmap
}

// A high-resolution device still draws; a resolution of 0 or below, a wrong item kind, a file
// type outside the text list or a file that cannot be opened draws nothing.
TEST_F(Viewer, DrawRefusals)
{
    const std::wstring file = WriteFile(L"one.txt", Lines(3));
    Canvas canvas(100, 100);
    EXPECT_EQ(Draw(file, 0, 1, canvas.dc, 100, 100, 2400), 1u);
    EXPECT_NE(ViewerLines(L"2077 ")[0].find(L"width=60 height=60"), std::wstring::npos);

    struct Case {
        const char* what;
        uint32_t kind;
        int dpi;
        std::wstring path;
        uint32_t error;
    } cases[] = {
        {"resolution 0", ItemKindFile, 0, file, 4001},
        {"negative resolution", ItemKindFile, -200, file, 4001},
        {"a page item", ItemKindPage, 100, file, 4001},
        {"extension not in the text list", ItemKindFile, 100, WriteFile(L"one.xyz", "text"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearViewerLog();
        LastError();   // read and cleared
        EXPECT_EQ(Draw(c.path, 0, 1, canvas.dc, 100, 100, c.dpi, &Progress, c.kind), 0u);
        EXPECT_TRUE(ViewerLines(L"2076").empty());
        if (c.error) {
            EXPECT_EQ(LastError(), c.error);
        }
    }
    // Recorded as the link item's last error (the item is not verbose: no box).
    EXPECT_EQ(Draw(Path(L"missing.txt"), 0, 1, canvas.dc, 100, 100, 100), 0u);
    EXPECT_EQ(LastError(), 4080u);
}

// The character set: 4006 outside the ASCII list, 4003 for a UTF-16 file in it, else by the
// user-interface code page, which a "Language" number of type REG_DWORD may choose.
TEST_F(Viewer, TheCharacterSetFollowsTheByteOrderMarkAndTheLanguage)
{
    const std::wstring plain = WriteFile(L"plain.txt", Lines(2));
    const std::wstring wide = WriteFile(L"wide.txt", std::string("\xFF\xFEL\0i\0n\0e\0\r\0\n\0", 14));
    const std::wstring wideList = WriteFile(L"wide.lst", std::string("\xFF\xFEL\0i\0n\0e\0", 10));
    const std::wstring config = L"Software\\Corvanta\\Tessarine\\Config";
    struct Case {
        std::wstring path;
        DWORD language;
        bool asText;
        const wchar_t* charset;
    } cases[] = {
        {wideList, 1041, false, L"4006"}, {wide, 1041, false, L"4003"}, {plain, 1041, false, L"4009"},
        {plain, 2052, false, L"4010"},    {plain, 1042, false, L"4011"}, {plain, 1028, false, L"4012"},
        {plain, 1041, true, L"4005"},     {plain, 1033, false, L"4005"},
    };
    Canvas canvas(50, 50);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.language << (c.asText ? " as text" : ""));
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, config.c_str());
        if (c.asText)
            linktest::SetString(HKEY_LOCAL_MACHINE, config, L"Language", std::to_wstring(c.language));
        else
            linktest::SetDword(HKEY_LOCAL_MACHINE, config, L"Language", c.language);
        ClearViewerLog();
        EXPECT_EQ(Draw(c.path, 0, 1, canvas.dc, 50, 50, 96), 1u);
        const std::vector<std::wstring> set = ViewerLines(L"2074 337785=");
        ASSERT_EQ(set.size(), 1u);
        EXPECT_EQ(set[0], std::wstring(L"2074 337785=") + c.charset);
    }
    EXPECT_NE(ViewerLines(L"2076 path=")[0].find(L"charset=4005"), std::wstring::npos);
}

// Stops when the progress callback answers 0, and the session is still wound down.
TEST_F(Viewer, ProgressAnswering0StopsTheDrawing)
{
    Switch(L"LinesPerPage", 2);
    const std::wstring file = WriteFile(L"stop.txt", Lines(10));
    Canvas canvas(100, 100);
    g_progressAnswer = 0;
    EXPECT_EQ(Draw(file, 0, 5, canvas.dc, 100, 100, 100), 0u);
    EXPECT_EQ(ViewerLines(L"2077 ").size(), 1u);
    EXPECT_EQ(ViewerLines(L"2081").size(), 1u);
    EXPECT_EQ(ViewerLines(L"2025").size(), 1u);
    EXPECT_EQ(ViewerLines(L"destroy").size(), 1u);
}

// A file another program holds for 3 seconds is still drawn; one held for 6 seconds is given up
// after about 5 seconds with message 4080.
TEST_F(Viewer, ALockedFileIsWaitedForAboutFiveSeconds)
{
    const std::wstring file = WriteFile(L"locked.txt", Lines(3));
    Canvas canvas(100, 100);
    for (DWORD hold : {3000u, 6000u}) {
        SCOPED_TRACE(hold);
        LastError();   // read and cleared
        HANDLE locked = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(locked, INVALID_HANDLE_VALUE);
        std::thread release([&] {
            Sleep(hold);
            CloseHandle(locked);
        });
        const DWORD start = GetTickCount();
        const uint32_t drawn = Draw(file, 0, 1, canvas.dc, 100, 100, 100);
        const DWORD took = GetTickCount() - start;
        release.join();
        if (hold == 3000) {
            EXPECT_EQ(drawn, 1u);
            EXPECT_EQ(LastError(), 0u);
        } else {
            EXPECT_EQ(drawn, 0u);
            EXPECT_GE(took, 4500u);
            EXPECT_EQ(LastError(), 4080u);
        }
    }
}

// ---- Any-file conversion ----------------------------------------------------------------------

struct DocPage {
    int width = 0, height = 0, bits = 0;
    std::vector<uint8_t> dib;   // the packed DIB
    bool Black(int x, int y) const
    {
        const auto* h = reinterpret_cast<const BITMAPINFOHEADER*>(dib.data());
        const size_t entries = h->biBitCount == 1 ? 2 : h->biBitCount == 8 ? 256 : 0;
        const uint8_t* rows = dib.data() + h->biSize + 4 * entries;
        const size_t stride = ((size_t(h->biWidth) * h->biBitCount + 31) / 32) * 4;
        const uint8_t* row = rows + size_t(h->biHeight - 1 - y) * stride;
        if (h->biBitCount == 1) {
            const RGBQUAD* table = reinterpret_cast<const RGBQUAD*>(dib.data() + h->biSize);
            const int index = (row[x / 8] >> (7 - x % 8)) & 1;
            return table[index].rgbRed == 0;
        }
        if (h->biBitCount == 8)
            return row[x] == 0;
        return row[3 * x] == 0 && row[3 * x + 1] == 0 && row[3 * x + 2] == 0;
    }
};

typedef ItemRef*(QIV_CDECL* OpenPageFn)(ItemRef*, uint32_t, void*, void*, uint32_t);
typedef uint32_t(QIV_CDECL* ClosePageFn)(uint32_t, void*, void*);
typedef HGLOBAL(QIV_CDECL* GetDibFn)(uint32_t, void*, void*, uint32_t, uint32_t, uint32_t);

class Conversion : public Viewer {
protected:
    std::vector<DocPage> ReadPages(const std::wstring& path)
    {
        std::vector<DocPage> out;
        DocumentObject doc = {};
        EXPECT_TRUE(KernelOk(KernelOpenDocument(&doc, path.c_str(), kOpenRead, nullptr)));
        KernelDocumentInfo info = {};
        KernelGetDocumentInfo(&doc, &info);
        for (uint16_t i = 0; i < info.pageCount; ++i) {
            ItemRef page = {};
            S<OpenPageFn>(LS_OpenItemPage)(&page, ItemKindDocument, nullptr, &doc, i);
            EXPECT_EQ(page.kind, uint32_t(ItemKindPage));
            if (page.kind != ItemKindPage)
                break;
            auto* img = static_cast<ImageObject*>(page.image);
            DocPage p;
            p.width = img->width;
            p.height = img->height;
            HGLOBAL g = S<GetDibFn>(LS_GetItemDIB)(page.kind, page.image, page.document, 0, img->height, 1);
            if (g) {
                const auto* h = static_cast<const BITMAPINFOHEADER*>(GlobalLock(g));
                p.bits = h->biBitCount;
                p.dib.assign(reinterpret_cast<const uint8_t*>(h), reinterpret_cast<const uint8_t*>(h) + GlobalSize(g));
                GlobalUnlock(g);
                GlobalFree(g);
            }
            S<ClosePageFn>(LS_CloseItemPage)(page.kind, page.image, page.document);
            out.push_back(p);
        }
        KernelCloseDocument(&doc, kCloseDone);
        return out;
    }
};

// A text file becomes a native document of one raster page per viewer page: 1700 x 2200 pixels
// at 200 dots per inch when the viewer reports no content rectangle, holding the rendered text.
TEST_F(Conversion, ATextFileBecomesRasterPagesHoldingTheText)
{
    Switch(L"LinesPerPage", 30);
    SwitchText(L"Crop", L"0,0,0,0");
    const std::wstring source = WriteFile(L"story.txt", Lines(75));
    const std::wstring target = Path(L"story.qiv");
    ASSERT_EQ(Convert(source, target, 200), 1u) << linktest::BoxTexts(host->boxes);
    const std::vector<std::wstring> pages = ViewerLines(L"2077 ");
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_NE(pages[0].find(L"units=1440 width=12240 height=15840 area=0,0,2200,1700 same=1 type=" +
                            std::to_wstring(OBJ_MEMDC) + L" bitmap=1700x2200x1"),
              std::wstring::npos);
    EXPECT_EQ(ViewerLines(L"create").back(), L"create style=00000000 parent=0 x=0");   // after classifying

    const std::vector<DocPage> doc = ReadPages(target);
    ASSERT_EQ(doc.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(doc[i].width, 1700);
        EXPECT_EQ(doc[i].height, 2200);
        ASSERT_FALSE(doc[i].dib.empty());
        EXPECT_TRUE(doc[i].Black(2 + 6 * i + 1, 3));     // the page's marker
        EXPECT_FALSE(doc[i].Black(2 + 6 * (i + 1) + 1, 3));
        int ink = 0;
        for (int y = 10; y < 10 + 70 * 3; ++y)
            for (int x = 4; x < 600; x += 2)
                ink += doc[i].Black(x, y);
        EXPECT_GT(ink, 100);                              // the first lines' text
    }
}

// ImgType 16 gives 24-bit pages; the viewer's content rectangle (inclusive) crops each page; a
// rectangle beyond the page is held to it.
TEST_F(Conversion, PagesAreCroppedToTheContentRectangle)
{
    const std::wstring source = WriteFile(L"crop.txt", Lines(3));
    struct Case {
        const wchar_t* rect;
        int width, height;
    } cases[] = {{L"10,20,109,219", 200, 100}, {L"-5,-5,5000,5000", 850, 1100}, {L"0,0,1099,0", 1, 1100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rect);
        SwitchText(L"Crop", c.rect);
        const std::wstring target = Path(L"crop.qiv");
        DeleteFileW(target.c_str());
        ASSERT_EQ(Convert(source, target, 100, 16, &CountConversionProgress), 1u) << linktest::BoxTexts(host->boxes);
        EXPECT_EQ(g_conversionProgress, 0);   // the viewer path reports no progress
        const std::vector<DocPage> doc = ReadPages(target);
        ASSERT_EQ(doc.size(), 1u);
        EXPECT_EQ(doc[0].width, c.width);
        EXPECT_EQ(doc[0].height, c.height);
        EXPECT_EQ(doc[0].bits, 24);
    }
}

// Refusals before anything is made: resolutions of 0 or below or pages above 16000 rows, an
// ImgType that names no page type, a rectangle whose left passes its right; a file that was at
// the target before stays when the conversion fails.
TEST_F(Conversion, Refusals)
{
    const std::wstring source = WriteFile(L"r.txt", Lines(3));
    const std::wstring target = Path(L"r.qiv");
    struct Case {
        const char* what;
        int dpi;
        uint32_t imgType;
        const wchar_t* crop;
    } cases[] = {{"resolution 0", 0, 0, L""},
                 {"negative resolution", -100, 0, L""},
                 {"16005 rows", 1455, 0, L""},
                 {"ImgType 3", 100, 3, L""},
                 {"left beyond right", 100, 0, L"10,50,20,40"},
                 {"top beyond bottom", 100, 0, L"30,0,20,40"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SwitchText(L"Crop", c.crop);
        LastError();   // read and cleared
        EXPECT_EQ(Convert(source, target, c.dpi, c.imgType), 0u);
        EXPECT_EQ(LastError(), 4001u);
        EXPECT_EQ(GetFileAttributesW(target.c_str()), INVALID_FILE_ATTRIBUTES);
    }
    // A failed first page leaves a file that was there before.
    const std::wstring kept = WriteFile(L"kept.qiv", "keep me");
    EXPECT_EQ(Convert(source, kept, 100), 0u);
    EXPECT_EQ(ReadFile(kept), "keep me");
}

// A viewer that never marks a last page gives up at the page limit, keeping the pages made.
TEST_F(Conversion, APageLoopThatNeverEndsIsCapped)
{
    Switch(L"NeverEnds", 1);
    Switch(L"LeaveObject", 1);
    SwitchText(L"Crop", L"0,0,0,0");
    const std::wstring source = WriteFile(L"endless.txt", "x\r\n");
    const std::wstring target = Path(L"endless.qiv");
    EXPECT_EQ(Convert(source, target, 1), 0u);
    const std::vector<std::wstring> pages = ViewerLines(L"2077 ");
    EXPECT_EQ(pages.size(), 10000u);
    DocumentObject doc = {};
    ASSERT_TRUE(KernelOk(KernelOpenDocument(&doc, target.c_str(), kOpenRead, nullptr)));
    KernelDocumentInfo info = {};
    KernelGetDocumentInfo(&doc, &info);
    EXPECT_EQ(info.pageCount, 10000u);
    KernelCloseDocument(&doc, kCloseDone);
    // Every brush the viewer left was deleted.
    const std::vector<std::wstring> left = ViewerLines(L"left=");
    ASSERT_FALSE(left.empty());
    for (size_t i = 0; i < left.size(); i += 997)
        EXPECT_EQ(GetObjectType(reinterpret_cast<HGDIOBJ>(uintptr_t(std::stoul(left[i].substr(5))))), 0u);
}

// A native file is copied; a file of an unsupported kind shows 4131; an image file is handed to
// the converter's import with the new file as target.
TEST_F(Conversion, FilesTheViewerIsNotNeededFor)
{
    const std::wstring native = WriteDoc(L"n.qiv", std::vector<storetest::PageSpec>(2));
    const std::wstring copy = Path(L"copy.qiv");
    ASSERT_EQ(Convert(native, copy, 100), 1u);
    EXPECT_EQ(ReadFile(copy), ReadFile(native));
    EXPECT_FALSE(ViewerLoaded());

    const std::wstring binary = WriteFile(L"b.dat", std::string("ab\0cd", 5));
    EXPECT_EQ(Convert(binary, Path(L"b.qiv"), 100), 0u);
    EXPECT_EQ(LastError(), 4131u);

    const std::wstring image = WriteFile(L"i.bmp", "BM not really");
    const std::wstring target = Path(L"i.qiv");
    EXPECT_EQ(Convert(image, target, 100), 0u);   // the stand-in imports only its own files
    const std::wstring last = linktest::GetString(HKEY_CURRENT_USER, formatstest::kServerKey, L"LastImport");
    EXPECT_EQ(last.compare(0, target.size() + image.size() + 1, target + L"|" + image), 0) << last;
    EXPECT_NE(last.find(L"|24"), std::wstring::npos);
}

// An HTML page that carries a native document gives that document back as the new file.
TEST_F(Conversion, AnHtmlPageCarryingADocumentIsUnpacked)
{
    const std::wstring native = WriteDoc(L"carried.qiv", std::vector<storetest::PageSpec>(3));
    const std::string bytes = ReadFile(native);
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t v = uint8_t(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            v |= uint8_t(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            v |= uint8_t(bytes[i + 2]);
        text += kAlphabet[(v >> 18) & 63];
        text += kAlphabet[(v >> 12) & 63];
        text += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
        text += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
    }
    const std::string page =
        "<html><body><!-- image/qiv --><object classid=\"clsid:9C134253-E8A3-4759-9F98-302B7981922E\">"
        "<param name=\"file.qiv\"></object><script>var SourceBitmap;</script>" + text + "\"</body></html>\r\n";
    const std::wstring source = WriteFile(L"carrier.htm", page);
    const std::wstring target = Path(L"unpacked.qiv");
    ASSERT_EQ(Convert(source, target, 100), 1u);
    EXPECT_EQ(ReadFile(target), bytes);
    EXPECT_TRUE(ViewerLines(L"2077").empty());
}

} // namespace

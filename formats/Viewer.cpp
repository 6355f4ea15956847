/*
 * Drives an external viewer engine through window messages, either to draw a document's pages on a
 * caller's device context or to turn a file into a native document. Both jobs load the engine once
 * into a shared module handle, create a viewer window, set options, open the file and request
 * pages by rising index until the viewer reports the last one. Conversion first classifies the
 * source, so native files, images and HTML pages carrying a native file take shorter routes, and
 * the viewer's pages are the fallback. Small scope types own the windows, GDI objects and page
 * blocks, so an early return still releases them in a workable order.
 */
#include "formats/Viewer.h"
#include "formats/FileItems.h"
#include "formats/FormatRegistry.h"
#include "formats/HtmlPage.h"
#include "formats/ViewerApi.h"
#include "core/Bind.h"
#include "core/Checks.h"
#include "core/CoreState.h"
#include "core/Errors.h"
#include "core/Guard.h"
#include "core/HostWrappers.h"
#include "core/Memory.h"
#include "core/XQivUtil.h"
#include "items/BlankItems.h"
#include "items/DibExports.h"
#include "items/ExportImport.h"
#include "items/InsertPages.h"
#include "items/KernelApi.h"
#include "items/OpenItems.h"
#include "QivFolders.h"
#include "RegFactories.h"
#include <string.h>
#include <wchar.h>

namespace qiv {
namespace {

// Null means not loaded. LoadViewerEngine sets it once and later calls reuse it; UnloadViewer
// clears it, after which the next load starts afresh from the registry.
HMODULE g_engine = nullptr;

// A message to a viewer window, under the guard: the viewer's answer, or -1 when it faulted.
LRESULT SendViewer(HWND window, UINT message, void* record)
{
    // The callers read 0 as success, so the preset -1 makes a faulting viewer look like one that
    // refused the message, and no caller needs a separate path for faults.
    LRESULT answer = -1;
    if (GuardedCall([&] { answer = SendMessageW(window, message, 0, reinterpret_cast<LPARAM>(record)); }))
        return -1;
    return answer;
}

// Accepts two leading separators of the same sort, or a drive letter, colon and separator.
// "C:folder" is refused because it depends on the drive's current folder, and "\folder" because it
// depends on the current drive.
bool IsAbsolutePath(const wchar_t* p)
{
    if (!p || !p[0])
        return false;
    if ((p[0] == L'\\' && p[1] == L'\\') || (p[0] == L'/' && p[1] == L'/'))
        return true;
    return iswalpha(p[0]) && p[1] == L':' && (p[2] == L'\\' || p[2] == L'/');
}

// The display options in the order they are set; 338185's answer is ignored.
struct OptionValue {
    uint32_t id, value;
};
const OptionValue kDisplayOptions[] = {
    {337992, 1}, {337993, 2}, {337990, 1}, {337991, 0}, {338286, 0}, {338287, 1}, {338282, 0}, {338283, 1},
    {338281, 0}, {338285, 1}, {338187, 0}, {338188, 1}, {338182, 0}, {338183, 1}, {338181, 0}, {338185, 0},
    {337881, 3}, {337886, 4}, {338081, 1}, {338083, 2}, {338082, 0}, {337794, 1}, {338381, 1923},
};
constexpr uint32_t kIgnoredOption = 338185;
// The options the any-file conversion sets itself.
const OptionValue kConversionOptions[] = {
    {338286, 0}, {338287, 1}, {338282, 0}, {338283, 1}, {338187, 0}, {338188, 1},
    {338182, 0}, {338183, 1}, {337881, 3}, {338081, 1}, {338083, 2}, {337794, 1},
};

// All callers load the engine before they come here. A null result is theirs to test, as every
// later message needs the window.
HWND CreateViewerWindow(DWORD style, int x, int y, int w, int h, HWND parent)
{
    return CreateWindowExW(0, viewer::kWindowClass, L"", style, x, y, w, h, parent, nullptr, Core().instance,
                           nullptr);
}

// What one viewer session holds, released in reverse order.
struct ViewerSession {
    HWND window = nullptr;
    char* pathText = nullptr;
    bool opened = false;
    bool drawing = false;

    ~ViewerSession()
    {
        // The order matters: drawing ends before the file is closed, and both messages need the
        // window, so it is destroyed after them. The path text goes last because the open record
        // handed the viewer a pointer to it. Each flag is set only on success, so a half-built
        // session undoes just the steps it reached.
        if (drawing)
            SendViewer(window, viewer::kEndDraw, nullptr);
        if (opened)
            SendViewer(window, viewer::kCloseFile, nullptr);
        if (window)
            DestroyWindow(window);
        FreeHeap(pathText);
    }
    // Call it once per session, after the window exists and its first options are set, since the
    // session holds a single path text. With pathBytes 0 the text buffer is sized from the path;
    // otherwise it has exactly that many bytes.
    bool Open(const wchar_t* path, uint32_t pathBytes = 0)
    {
        pathText = ViewerPathText(path, pathBytes);
        opened = pathText && OpenInViewer(window, pathText);
        return opened;
    }
    bool BeginDraw()
    {
        drawing = SendViewer(window, viewer::kBeginDraw, nullptr) == 0;
        return drawing;
    }
};

// The callers show the cursor only when they were given no progress callback.
struct WaitCursor {
    bool shown;
    explicit WaitCursor(bool show) : shown(show)
    {
        if (shown)
            BeginWaitCursor();
    }
    ~WaitCursor()
    {
        if (shown)
            EndWaitCursor();
    }
    // Ends and begins in a pair, so the one EndWaitCursor in the destructor still matches. The
    // conversion does this before each page.
    void Refresh()
    {
        if (shown) {
            EndWaitCursor();
            BeginWaitCursor();
        }
    }
};

// 1440ths of an inch of `pixels` at `resolution`, in 64 bits; false when it does not fit the
// page record's field.
bool Twips(int32_t pixels, int32_t resolution, uint32_t* out)
{
    if (pixels < 0 || resolution <= 0)
        return false;
    // Adding half the resolution rounds to the nearest unit. For 2550 pixels at 300 per inch:
    // (3672000 + 150) / 300 = 12240, which is 8.5 inches. The product is formed in 64 bits because
    // pixels * 1440 passes 32 bits at about three million pixels.
    const int64_t v = (int64_t(pixels) * 1440 + resolution / 2) / resolution;
    if (v > int64_t(INT32_MAX))
        return false;
    *out = uint32_t(v);
    return true;
}

// The 16 x 16 scratch bitmap that pages before the first visible one are drawn into.
struct ScratchBitmap {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ previous = nullptr;

    ~ScratchBitmap()
    {
        if (dc && previous)
            SelectObject(dc, previous);
        if (bitmap)
            DeleteObject(bitmap);
        if (dc)
            DeleteDC(dc);
    }
    // The members are filled only once the bitmap is selected; a failed attempt deletes its bitmap
    // and leaves the struct ready for the next format. SelectObject refuses a colour bitmap whose
    // format does not suit the context, which is why creating the bitmap is not proof enough.
    bool Try(int planes, int bits)
    {
        HBITMAP b = CreateBitmap(16, 16, UINT(planes), UINT(bits), nullptr);
        if (!b)
            return false;
        HGDIOBJ old = SelectObject(dc, b);
        if (!old || old == HGDI_ERROR) {
            DeleteObject(b);
            return false;
        }
        bitmap = b;
        previous = old;
        return true;
    }
    // Built on first need and kept for the remaining hidden pages. The target device's own format
    // is tried first, then the fallbacks, then monochrome, which a memory context accepts whatever
    // its colour format. A device of one plane and one bit skips the fallbacks.
    bool Make(HDC device)
    {
        if (bitmap)
            return true;
        dc = CreateCompatibleDC(nullptr);
        if (!dc)
            return false;
        const int planes = GetDeviceCaps(device, PLANES), bits = GetDeviceCaps(device, BITSPIXEL);
        if (Try(planes, bits))
            return true;
        if (planes * bits != 1) {
            static const int kFallbacks[][2] = {{1, 24}, {3, 8}, {1, 16}, {3, 5}, {1, 8}};
            for (const auto& f : kFallbacks)
                if (Try(f[0], f[1]))
                    return true;
        }
        return Try(1, 1);
    }
};

// GetObjectType answers 0 for an invalid handle and another type for a bitmap, brush or pen, so
// those are refused before anything is drawn.
bool IsDeviceContext(HDC dc)
{
    const DWORD t = GetObjectType(dc);
    return t == OBJ_DC || t == OBJ_MEMDC || t == OBJ_METADC || t == OBJ_ENHMETADC;
}

// Bits per pixel of the pages for an ImgType; 0 for a type the conversion does not make.
uint32_t PageBitsForImgType(uint32_t imgType)
{
    switch (imgType) {
    case 0: case 1: return 1;
    case 2: case 4: return 8;
    case 8: case 16: case 32: return 24;
    default: return 0;
    }
}

// Lives on the stack of ConvertFileToQiv, and its address travels through the importer as a 32-bit
// number. It is therefore valid only while that import call runs, and the round trip relies on
// 32-bit pointers.
struct BridgeRecord {
    ViewerConvertProgressFn callback;
    uint32_t data;
};

// The converter import's progress: the caller's callback with its user data alone.
uint32_t __cdecl ImportProgressBridge(uint32_t, uint32_t, int, int, int, const wchar_t*, const wchar_t*, HWND,
                                      uint32_t record)
{
    const BridgeRecord* r = reinterpret_cast<const BridgeRecord*>(uintptr_t(record));
    // ConvertFileToQiv installs the bridge even when its caller gave no callback, so a null
    // callback is a normal case here and is answered with 1.
    if (!r || !r->callback)
        return 1;
    return r->callback(r->data);
}

// One rendered page of the any-file conversion and what it holds.
struct PageWork {
    BITMAPINFOHEADER* dib = nullptr;
    HDC dc = nullptr;
    DibDcRecord* dcRecord = nullptr;
    ItemRef page = {ItemKindNone, nullptr, nullptr};
    ItemRef cropped = {ItemKindNone, nullptr, nullptr};
    HGDIOBJ leftObject = nullptr;

    ~PageWork()
    {
        // The device context goes first, because a GDI object should not be deleted while it is
        // still selected into one. This runs at the end of each page and on every early return of
        // the loop, so members already released must have been set back to null.
        if (dcRecord)
            DeleteDIBSectionDC(&dc, &dcRecord, nullptr);
        if (leftObject)
            DeleteObject(leftObject);
        if (cropped.kind != ItemKindNone)
            CloseItem(cropped.kind, cropped.image, cropped.document);
        if (page.kind != ItemKindNone)
            CloseItem(page.kind, page.image, page.document);
        if (dib)
            FreeGlobal(dib);
    }
};

// Bytes of the global block that holds a page's packed DIB, computed in 64 bits.
uint64_t PageBlockBytes(uint32_t width, uint32_t height, uint32_t bits)
{
    const uint32_t entries = bits == 1 ? 2 : bits == 8 ? 256 : 0;
    // Rows are padded to whole 32-bit units: 2550 pixels at 1 bit give (2550 + 31) / 32 = 80
    // units, or 320 bytes. With 3300 rows the block is 3300 * 320 + 4 * 2 + 40 + 128 = 1056176
    // bytes. NewWhitePage repeats the entries and row formulas, so change them together.
    const uint64_t rowBytes = ((uint64_t(width) * bits + 31) / 32) * 4;
    return uint64_t(height) * rowBytes + 4 * entries + 40 + 128;
}
// Keeps the size within a signed 32-bit number, so narrowing it for AllocGlobal loses nothing.
constexpr uint64_t kMaxPageBlockBytes = 0x7FFFFFFF;

BITMAPINFOHEADER* NewWhitePage(uint32_t width, uint32_t height, uint32_t bits, int32_t resolution)
{
    const uint32_t entries = bits == 1 ? 2 : bits == 8 ? 256 : 0;
    const uint64_t rowBytes = ((uint64_t(width) * bits + 31) / 32) * 4;
    const uint64_t bytes = PageBlockBytes(width, height, bits);
    if (bytes > kMaxPageBlockBytes)
        return nullptr;
    auto* h = static_cast<BITMAPINFOHEADER*>(AllocGlobal(uint32_t(bytes)));
    if (!h)
        return nullptr;
    memset(h, 0, 40);
    h->biSize = 40;
    h->biWidth = LONG(width);
    h->biHeight = LONG(height);
    h->biPlanes = 1;
    h->biBitCount = WORD(bits);
    h->biCompression = BI_RGB;
    // Pixels per inch become pixels per metre, rounded up: 300 gives (3000000 + 253) / 254 =
    // 11812.
    h->biXPelsPerMeter = h->biYPelsPerMeter = LONG((int64_t(resolution) * 10000 + 253) / 254);
    h->biClrUsed = entries;
    RGBQUAD* table = reinterpret_cast<RGBQUAD*>(h + 1);
    for (uint32_t i = 0; i < entries; ++i) {
        // Two entries give black and white, 256 give a grey ramp. The last entry is white in both,
        // so filling the pixels with 0xFF below makes a white page at 1 and 8 bits, just as it
        // does at 24 bits without a table.
        const BYTE v = BYTE(entries == 2 ? i * 255 : i);
        table[i] = RGBQUAD{v, v, v, 0};
    }
    memset(reinterpret_cast<BYTE*>(table + entries), 0xFF, size_t(height * rowBytes));
    return h;
}

// Failure shows only as a kind still equal to ItemKindNone. Width and height are passed apart from
// the header, which lets the cropped page be made with the full page's header.
ItemRef BlankPage(uint32_t width, uint32_t height, int32_t resolution, const BITMAPINFOHEADER* header)
{
    BlankItemRequest r = {};
    r.width = width;
    r.height = height;
    r.resolution = uint32_t(resolution);
    r.header = header;
    ItemRef out = {ItemKindNone, nullptr, nullptr};
    CreateBlankItem(&out, &r);
    return out;
}

// Renders the file page by page into the new document; true when every page went in.
bool RenderThroughViewer(const wchar_t* source, const wchar_t* newFile, int32_t resolution, uint32_t bits,
                         WaitCursor& cursor, ItemRef* document)
{
    const wchar_t* ext = PathExtensionAfterDot(source);
    const bool ascii = IsExtensionInList(AsciiExtensions, ext);
    if (!LoadViewerEngine())
        return false;
    ViewerSession s;
    s.window = CreateViewerWindow(0, 0, 0, 0, 0, nullptr);
    // The temporary folder and character set are set before the file is opened, and the kind can
    // be asked only afterwards. The && chain keeps that order and stops at the first refusal; the
    // session then undoes whatever was reached.
    if (!s.window || !SetViewerTempFolder(s.window) ||
        !SetViewerOption(s.window, viewer::kOptionCharacterSet, ViewerCharacterSet(source, ascii)) ||
        !s.Open(source) || !viewer::IsRenderableKind(ViewerFileKind(s.window)))
        return false;
    for (const OptionValue& o : kConversionOptions)
        if (!SetViewerOption(s.window, o.id, o.value))
            return false;
    if (!s.BeginDraw())
        return false;

    // The page is 8.5 by 11 inches, 2550 by 3300 pixels at 300 per inch. Multiplying before
    // dividing keeps the half inch, as 850 / 100 alone would be 8.
    const uint32_t width = uint32_t(resolution) * 850 / 100;
    const uint32_t height = uint32_t(resolution) * 1100 / 100;
    uint32_t widthTwips = 0, heightTwips = 0;
    if (!Twips(int32_t(width), resolution, &widthTwips) || !Twips(int32_t(height), resolution, &heightTwips) ||
        PageBlockBytes(width, height, bits) > kMaxPageBlockBytes) {
        ReportLinkError(MSG_BadArgument);
        return false;
    }
    for (uint32_t i = 0;; ++i) {
        // Bounds a viewer that never reports its last page. Reaching the limit counts as failure,
        // even though earlier pages have already gone into the document.
        if (i >= kViewerMaxPages)
            return false;
        cursor.Refresh();
        PageWork w;
        w.dib = NewWhitePage(width, height, bits, resolution);
        if (!w.dib)
            return false;
        w.dc = CreateDIBSectionDC(&w.dib, &w.dcRecord);
        if (!w.dc)
            return false;
        viewer::PageRecord rec = {};
        rec.size = sizeof rec;
        rec.index = i;
        rec.unitsPerInch = 1440;
        rec.width = widthTwips;
        rec.height = heightTwips;
        rec.top = 0;
        rec.left = 0;
        // Bottom and right are in pixels of the page bitmap, while width and height above are in
        // 1440ths of an inch.
        rec.bottom = int32_t(height);
        rec.right = int32_t(width);
        rec.dc = rec.dc2 = w.dc;
        const LRESULT answer = SendViewer(s.window, viewer::kDrawPage, &rec);
        // Taken over before the answer is judged, so that PageWork deletes the object on the
        // failure returns too.
        w.leftObject = rec.leftObject;
        if (answer != 0 && answer != viewer::kLastPageDrawn)
            return false;
        // The drawing context must be closed before the page is read as a plain DIB. The block
        // pointer is passed by address here and on creation, so use w.dib afterwards and keep no
        // earlier copy of it.
        if (!DeleteDIBSectionDC(&w.dc, &w.dcRecord, &w.dib))
            return false;
        w.page = BlankPage(width, height, resolution, w.dib);
        if (w.page.kind == ItemKindNone)
            return false;
        ImageWriteOptions wo = {};
        wo.size = sizeof wo;
        wo.flags = IWO_DibPointer;
        if (!WriteItemDIB(w.page.kind, w.page.image, w.page.document, 0, height, w.dib, &wo))
            return false;

        const bool whole = rec.drawnTop == 0 && rec.drawnLeft == 0 && rec.drawnBottom == int32_t(height) &&
                           rec.drawnRight == int32_t(width);
        // Four zeros mean the viewer gave no drawn rectangle. The full page is then inserted, as
        // it is when the rectangle covers everything; only a partial rectangle leads to cropping.
        const bool none = !rec.drawnTop && !rec.drawnLeft && !rec.drawnBottom && !rec.drawnRight;
        ItemRef* insert = &w.page;
        if (!whole && !none) {
            // The rectangle is inclusive; the viewer's answer is held to the page.
            const int32_t left = rec.drawnLeft < 0 ? 0 : rec.drawnLeft;
            const int32_t top = rec.drawnTop < 0 ? 0 : rec.drawnTop;
            const int32_t right = rec.drawnRight > int32_t(width) - 1 ? int32_t(width) - 1 : rec.drawnRight;
            const int32_t bottom = rec.drawnBottom > int32_t(height) - 1 ? int32_t(height) - 1 : rec.drawnBottom;
            if (left > right || top > bottom) {
                ReportLinkError(MSG_BadArgument);
                return false;
            }
            // Both edges belong to the rectangle, so left 10 and right 109 give 109 - 10 + 1 = 100
            // columns. The copy region below excludes its right and bottom edges, hence the + 1
            // there.
            w.cropped = BlankPage(uint32_t(right - left + 1), uint32_t(bottom - top + 1), resolution, w.dib);
            if (w.cropped.kind == ItemKindNone)
                return false;
            const RasterRect region = {left, top, right + 1, bottom + 1};
            if (!KernelOk(RasterCopyRegion(static_cast<ImageObject*>(w.page.image),
                                           static_cast<ImageObject*>(w.cropped.image), &region)))
                return false;
            insert = &w.cropped;
        }
        if (w.leftObject) {
            DeleteObject(w.leftObject);
            // Cleared so that the PageWork destructor does not delete the same object again.
            w.leftObject = nullptr;
        }
        // The document is made only when a first page is ready, so a failure before that leaves
        // the kind at ItemKindNone. ConvertFileToQiv relies on this to choose between closing the
        // document and deleting a leftover file.
        if (document->kind == ItemKindNone) {
            CreateDocumentFromPages(document, newFile, nullptr, 0, 0);
            if (document->kind == ItemKindNone)
                return false;
        }
        if (!InsertItemPage(document->kind, document->image, document->document, uint32_t(-1), insert->kind,
                            insert->image, insert->document, 0))
            return false;
        if (answer == viewer::kLastPageDrawn)
            return true;
    }
}

} // namespace

// ---- Engine ---------------------------------------------------------------------------------

bool IsViewerEngineLoaded() { return g_engine != nullptr; }

bool LoadViewerEngine()
{
    if (g_engine)
        return true;
    wchar_t folder[MAX_PATH] = {};
    // Empties the folder first, so a missing value and one too long for the buffer both read as
    // empty. The text is copied before Destroy releases the object it came from.
    auto read = [&](const wchar_t* name) {
        folder[0] = 0;
        if (RegKeyOps* ops = Init_RegKeyStr(3, L"Tessarine\\Directories", name, L"")) {
            const wchar_t* t = ops->GetText ? ops->GetText(ops) : nullptr;
            if (t && wcslen(t) < MAX_PATH)
                wcscpy(folder, t);
            ops->Destroy(&ops);
        }
    };
    // The "Inso" value names the engine's folder directly; without it the folder is "Inso" under
    // "QivUtilities", so D:\Apps gives D:\Apps\Inso. If both are empty the result is the bare word
    // "Inso", which the absolute-path test below refuses.
    read(L"Inso");
    if (!folder[0]) {
        read(L"QivUtilities");
        size_t n = wcslen(folder);
        if (n && folder[n - 1] != L'\\') {
            if (n + 1 >= MAX_PATH)
                return false;
            folder[n++] = L'\\';
            folder[n] = 0;
        }
        // Leaves room for the four letters and the terminator.
        if (n + 4 >= MAX_PATH)
            return false;
        wcscat(folder, L"Inso");
    }
    size_t n = wcslen(folder);
    if (n && folder[n - 1] == L'\\')
        folder[--n] = 0;
    // Only an absolute folder: a relative one would be looked for along the search path.
    if (!IsAbsolutePath(folder) || n + 1 + wcslen(viewer::kEngineFile) >= MAX_PATH)
        return false;
    wcscat(folder, L"\\");
    wcscat(folder, viewer::kEngineFile);
    g_engine = LoadLibraryInOwnFolder(folder);
    return g_engine != nullptr;
}

// Nothing counts the sessions in progress, so call this only when no viewer window is in use.
// Clearing the handle makes a second call do nothing.
void UnloadViewer()
{
    if (g_engine)
        FreeLibrary(g_engine);
    g_engine = nullptr;
}

void FreeViewerLibrary() { UnloadViewer(); }

// ---- Options, files and code pages ----------------------------------------------------------

uint32_t SetViewerOption(HWND window, uint32_t id, uint32_t value)
{
    // The record and the value it points to live on this stack, which suffices because
    // SendMessageW returns only after the window has handled the message. The viewer's 0 for
    // success becomes 1 for the caller.
    viewer::OptionRecord r = {sizeof r, id, 2, &value};
    return SendViewer(window, viewer::kSetOption, &r) == 0 ? 1 : 0;
}

uint32_t SetViewerTempFolder(HWND window)
{
    wchar_t temp[MAX_PATH + 1] = {};
    if (!Utils_GetTempPath(temp))
        return 0;
    viewer::TempFolderValue v = {};
    v.size = sizeof v;
    v.two = 2;
    // One byte of the zeroed folder field is held back from the conversion, so the text stays
    // terminated. A path that does not fit makes the conversion fail, and the option is not sent.
    if (!WideCharToMultiByte(CP_ACP, 0, temp, -1, v.folder, sizeof v.folder - 1, nullptr, nullptr))
        return 0;
    viewer::OptionRecord r = {sizeof r, viewer::kOptionTempFolder, 2, &v};
    return SendViewer(window, viewer::kSetOption, &r) == 0 ? 1 : 0;
}

uint32_t SetViewerDisplayOptions(HWND window)
{
    // The options go out in table order and the first refusal ends the run, leaving the earlier
    // ones set. Only the refusal of kIgnoredOption is passed over.
    for (const OptionValue& o : kDisplayOptions)
        if (!SetViewerOption(window, o.id, o.value) && o.id != kIgnoredOption)
            return 0;
    return 1;
}

uint32_t IsUtf16TextFile(const wchar_t* path)
{
    // Others may read: the drawing holds the file open for reading while it asks.
    HANDLE f = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE || !f)
        return 0;
    BYTE b[2] = {};
    DWORD got = 0;
    const BOOL ok = ReadFile(f, b, 2, &got, nullptr);
    CloseHandle(f);
    // Either byte order of the UTF-16 mark counts. A file shorter than two bytes, or one starting
    // with a UTF-8 mark, answers 0.
    return ok && got == 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF)) ? 1 : 0;
}

HANDLE OpenFileRetrying(const wchar_t* path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security,
                        DWORD disposition, DWORD flags, HANDLE templateFile, DWORD* lastError)
{
    HANDLE h = INVALID_HANDLE_VALUE;
    DWORD error = 0;
    for (int attempt = 1;; ++attempt) {
        h = CreateFileW(path, access, share, security, disposition, flags, templateFile);
        if (!h)
            h = INVALID_HANDLE_VALUE;
        error = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        // Only errors that another process's use of the file can cause, and that may pass, are
        // retried; a missing file or denied access ends at once. The test comes before the Sleep,
        // so the last attempt is not followed by a wait.
        if (h != INVALID_HANDLE_VALUE || attempt >= kOpenAttempts ||
            (error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION && error != ERROR_SHARING_BUFFER_EXCEEDED))
            break;
        Sleep(kOpenRetryWaitMs);
    }
    if (lastError)
        *lastError = error;
    return h;
}

UINT GetUiCodePage()
{
    HKEY key = nullptr;
    DWORD language = 0;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Corvanta\\Tessarine\\Config", 0, KEY_READ, &key) ==
        ERROR_SUCCESS) {
        DWORD type = 0, value = 0, size = sizeof value;
        // Type and size are checked as well as the result, so a value stored as text or with
        // another length leaves the language at 0 and the system code page is used.
        if (RegQueryValueExW(key, L"Language", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
                ERROR_SUCCESS &&
            type == REG_DWORD && size == sizeof value)
            language = value;
        RegCloseKey(key);
    }
    switch (language) {
    case 1028: return 950;
    case 1041: return 932;
    case 1042: return 949;
    case 2052: return 936;
    default: return GetACP();
    }
}

uint32_t ViewerCharacterSet(const wchar_t* path, bool ascii)
{
    if (!ascii)
        return viewer::kCharsetAuto;
    // A UTF-16 mark outranks the code page, because it describes the file itself while the code
    // page describes only the installation.
    if (IsUtf16TextFile(path))
        return viewer::kCharsetUtf16;
    switch (GetUiCodePage()) {
    case 932: return viewer::kCharsetJapanese;
    case 936: return viewer::kCharsetSimplifiedChinese;
    case 949: return viewer::kCharsetKorean;
    case 950: return viewer::kCharsetTraditionalChinese;
    default: return viewer::kCharsetAscii;
    }
}

char* ViewerPathText(const wchar_t* path, uint32_t bytes)
{
    if (bytes) {
        char* text = static_cast<char*>(AllocHeapZeroed(bytes));
        // With a fixed size the terminator is converted too, so a path that does not fit fails and
        // yields null, never a shortened name.
        if (text && !WideCharToMultiByte(CP_ACP, 0, path, -1, text, int(bytes), nullptr, nullptr)) {
            FreeHeap(text);
            return nullptr;
        }
        return text;
    }
    const size_t n = wcslen(path);
    if (n > 0x3FFFFFF0)
        return nullptr;
    // A double-byte code page needs at most two bytes per character. Ten characters get 22 zeroed
    // bytes and the conversion may fill 21, so a terminator always remains although none is
    // converted. The length limit above keeps 2 * n + 2 within a signed 32-bit number. An empty
    // path skips the conversion, which would fail on length 0, and yields an empty text.
    char* text = static_cast<char*>(AllocHeapZeroed(uint32_t(2 * n + 2)));
    if (!text)
        return nullptr;
    if (n && !WideCharToMultiByte(CP_ACP, 0, path, int(n), text, int(2 * n + 1), nullptr, nullptr)) {
        FreeHeap(text);
        return nullptr;
    }
    return text;
}

bool OpenInViewer(HWND window, const char* path)
{
    viewer::OpenRecord r = {};
    r.size = sizeof r;
    r.two = 2;
    r.path = path;
    return SendViewer(window, viewer::kOpenFile, &r) == 0;
}

// A failed query gives 0, which callers pass to IsRenderableKind like any other kind.
uint32_t ViewerFileKind(HWND window)
{
    viewer::FileInfoRecord r = {};
    r.size = sizeof r;
    return SendViewer(window, viewer::kFileInfo, &r) == 0 ? r.kind : 0;
}

// Asks the viewer whether it can render the file (FI_GetItemType's last step): FileTypeViewable,
// FileTypeUnsupported, or FileTypeUnknown when the viewer cannot be asked.
int32_t AskViewerForFileType(const wchar_t* path, bool ascii)
{
    if (!LoadViewerEngine())
        return FileTypeUnknown;
    ViewerSession s;
    s.window = CreateViewerWindow(WS_CHILD, 0, 0, 0, 0, GetOwnerWindow());
    if (!s.window || !SetViewerTempFolder(s.window) || !SetViewerDisplayOptions(s.window) ||
        !SetViewerOption(s.window, viewer::kOptionCharacterSet, ascii ? viewer::kCharsetAscii : viewer::kCharsetAuto) ||
        !s.Open(path, kClassifyViewerPathBytes) || !SetViewerDisplayOptions(s.window))
        return FileTypeUnknown;
    viewer::FileInfoRecord r = {};
    r.size = sizeof r;
    // This sends the query itself instead of using ViewerFileKind, because it must tell a failed
    // query, which is unknown, from a kind that cannot be rendered, which is unsupported.
    if (SendViewer(s.window, viewer::kFileInfo, &r) != 0)
        return FileTypeUnknown;
    return viewer::IsRenderableKind(r.kind) ? FileTypeViewable : FileTypeUnsupported;
}

// ---- Link services --------------------------------------------------------------------------

extern "C" uint32_t __cdecl DrawFileWithViewer(uint32_t kind, void*, const wchar_t* path, int32_t firstVisible,
                                               int32_t pageCount, HDC dc, int32_t top, int32_t left, int32_t right,
                                               int32_t bottom, int32_t resolution, ViewerDrawProgressFn progress,
                                               uint32_t data)
{
    if (kind != ItemKindFile) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    uint32_t widthTwips = 0, heightTwips = 0;
    if (!IsReadableString(path, MAX_PATH) || !path[0] || (progress && !IsEntryPointOf(progress)) ||
        !IsDeviceContext(dc) || resolution <= 0 || !Twips(right, resolution, &widthTwips) ||
        !Twips(bottom, resolution, &heightTwips)) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    WaitCursor cursor(!progress);
    const wchar_t* ext = PathExtensionAfterDot(path);
    // A name without an extension goes on to the viewer; one with an extension outside the text
    // list returns 0 without a message.
    if (ext && !IsExtensionInList(TextExtensions, ext))
        return 0;
    const bool ascii = IsExtensionInList(AsciiExtensions, ext);
    HANDLE file = OpenFileRetrying(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        ShowMessageIdArg(MSG_FileNotConvertible, path);
        return 0;
    }
    struct FileHolder {
        HANDLE h;
        ~FileHolder() { CloseHandle(h); }
    } holder{file};

    if (!LoadViewerEngine())
        return 0;
    // Declared after the file holder and before the session, so on return the session ends drawing
    // first, then the scratch context goes, and the file is closed last. Writers are kept out for
    // the whole drawing.
    ScratchBitmap scratch;
    ViewerSession s;
    s.window = CreateViewerWindow(WS_CHILD | WS_BORDER, -10000, -10000, 10, 10, GetOwnerWindow());
    if (!s.window || !SetViewerTempFolder(s.window) || !SetViewerDisplayOptions(s.window) ||
        !SetViewerOption(s.window, viewer::kOptionCharacterSet, ViewerCharacterSet(path, ascii)) || !s.Open(path) ||
        !SetViewerDisplayOptions(s.window) || !viewer::IsRenderableKind(ViewerFileKind(s.window)) || !s.BeginDraw())
        return 0;

    const bool printer = GetDeviceCaps(dc, TECHNOLOGY) == DT_RASPRINTER;
    for (int32_t i = 0; i < pageCount; ++i) {
        viewer::PageRecord rec = {};
        rec.size = sizeof rec;
        rec.index = uint32_t(i);
        rec.unitsPerInch = 1440;
        rec.width = widthTwips;
        rec.height = heightTwips;
        rec.top = top;
        rec.left = left;
        rec.bottom = bottom;
        rec.right = right;
        const bool visible = i >= firstVisible;
        HDC target = dc;
        // Pages before firstVisible are still requested from the viewer in order, but land in the
        // scratch bitmap and start no printer page. The progress callback hears of them too.
        if (!visible) {
            if (!scratch.Make(dc))
                return 0;
            target = scratch.dc;
        }
        rec.dc = rec.dc2 = target;
        const bool paged = visible && printer;
        if (paged && StartPage(dc) <= 0)
            return 0;
        const LRESULT answer = SendViewer(s.window, viewer::kDrawPage, &rec);
        if (rec.leftObject)
            DeleteObject(rec.leftObject);
        uint32_t goOn = 1;
        if ((answer == 0 || answer == viewer::kLastPageDrawn) && progress)
            goOn = progress(data, uint32_t(i), answer == viewer::kLastPageDrawn ? 1 : 0);
        // Comes before the answer is judged, so a started printer page is also ended when drawing
        // failed or the callback asked to stop. The caller starts and ends the print job itself.
        if (paged)
            EndPage(dc);
        if ((answer != 0 && answer != viewer::kLastPageDrawn) || !goOn)
            return 0;
        if (answer == viewer::kLastPageDrawn)
            return 1;
    }
    // Reached when pageCount pages were drawn before the viewer's last one, or when pageCount is
    // zero or negative; both count as success.
    return 1;
}

extern "C" uint32_t __cdecl ConvertFileToQiv(const wchar_t* source, const wchar_t* newFile, int32_t resolution,
                                             uint32_t imgType, ViewerConvertProgressFn progress, uint32_t data)
{
    const uint32_t bits = PageBitsForImgType(imgType);
    // The row count is formed in 64 bits, so a huge resolution cannot wrap past the limit. This
    // check also bounds the 32-bit page arithmetic in RenderThroughViewer.
    if (!IsReadableString(source, MAX_PATH) || !source[0] || !IsReadableString(newFile, MAX_PATH) || !newFile[0] ||
        (progress && !IsEntryPointOf(progress)) || resolution <= 0 ||
        uint64_t(resolution) * 1100 / 100 > kViewerMaxPageRows || !bits) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    WaitCursor cursor(!progress);
    switch (ClassifyFileItem(source)) {
    case FileTypeQiv:
        // FALSE lets the copy replace an existing destination.
        if (!CopyFileW(source, newFile, FALSE)) {
            ShowMessageIdArg(MSG_FileNotConvertible, source);
            return 0;
        }
        return 1;
    case FileTypeImage: {
        const wchar_t* format = GetImportFormatOfPath(source);
        if (!format)
            format = GetImportFormatName(5);
        if (!format) {
            ShowMessageIdArg(MSG_FileNotConvertible, source);
            return 0;
        }
        BridgeRecord bridge = {progress, data};
        ImportOptions o = {};
        o.size = sizeof o;
        o.flags = IOF_Path | IOF_OptionBits;
        o.optionBits = 24;
        o.path = newFile;
        ItemRef item = {ItemKindNone, nullptr, nullptr};
        ImportItemEx(&item, source, format, 1, ImportProgressBridge, uint32_t(uintptr_t(&bridge)), nullptr, &o);
        if (item.kind == ItemKindNone || !item.document)
            return 0;
        // The import leaves its document open, so it is closed with kCloseCommit before the object
        // is freed. An item without a document has nothing to commit and counts as failure.
        KernelCloseDocument(static_cast<DocumentObject*>(item.document), kCloseCommit);
        FreeSharedDocument(static_cast<DocumentObject*>(item.document));
        return 1;
    }
    case FileTypeViewable:
        // A page that carries a native file gives it back unchanged, with no rendering. If
        // extraction fails for whatever reason, the page is rendered like other viewable files.
        if (IsQivHtmlPage(source) && ExtractQivFromHtmlPage(source, newFile) == 0)
            return 1;
        break;
    case FileTypeUnsupported:
        ShowMessageIdArg(MSG_FileUnsupported, source);
        return 0;
    default:
        ShowMessageIdArg(MSG_FileNotConvertible, source);
        return 0;
    }

    // Only what this call made is removed again.
    const bool existedBefore = GetFileAttributesW(newFile) != INVALID_FILE_ATTRIBUTES;
    ItemRef document = {ItemKindNone, nullptr, nullptr};
    const bool ok = RenderThroughViewer(source, newFile, resolution, bits, cursor, &document);
    // A document that was begun is closed whether or not all pages went in. The file is deleted
    // only when no document came about, the rendering failed and nothing stood at that path
    // before.
    if (document.kind != ItemKindNone)
        CloseDocumentItem(document.kind, document.image, document.document);
    else if (!ok && !existedBefore)
        DeleteFileW(newFile);
    return ok ? 1 : 0;
}

} // namespace qiv

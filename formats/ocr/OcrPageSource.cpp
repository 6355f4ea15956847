// Page source of the OCR jobs: walks the job's items page by page, converts every page to the
// best type the engine accepts and serves its rows through the engine's page callbacks.
// Pages of files (kinds 5 and 6) are read into pages of their own and then served like native
// pages: native documents through the kernel, PDF files through the PDF helper, every other
// image file through the imaging toolkit (its path in the system code page, refused when that
// cannot hold it).
#include "formats/ocr/OcrPageSource.h"
#include "readers/PdfBitmap.h"
#include <stdlib.h>
#include <string.h>
#include "core/Bind.h"
#include "core/Checks.h"
#include "core/Guard.h"
#include "DibHeader.h"
#include "core/Errors.h"
#include "core/LinkContext.h"
#include "items/ImageCache.h"
#include "items/ImagingKit.h"
#include "items/ImgTypes.h"
#include "items/ItemRows.h"
#include "items/KernelApi.h"
#include "items/PackedDib.h"
#include "items/Pages.h"

namespace qiv {

namespace {

bool IsFileItem(uint32_t kind)
{
    return kind == ItemKindFilePage || kind == ItemKindMultiPageFile;
}

bool IsJobItemKind(uint32_t kind)
{
    return kind == ItemKindPage || kind == ItemKindDocument || IsFileItem(kind);
}

ImageObject* Converted(OcrJob* job)
{
    return static_cast<ImageObject*>(job->convertedPage);
}

bool ConvertedInUse(OcrJob* job)
{
    const ImageObject* c = Converted(job);
    return c && c->kernelWidth != 0;
}

// The PDF helper, bound on first use from the host program's folder.
typedef int(__cdecl* PdfInitFn)(void**);
typedef int(__cdecl* PdfPathFn)(void*, const wchar_t*);
typedef int(__cdecl* PdfBitmapFn)(void*, const wchar_t*, int, BITMAPINFOHEADER**, void**);
typedef int(__cdecl* PdfFreeFn)(void*, const wchar_t*, BITMAPINFOHEADER**);
typedef int(__cdecl* PdfUnInitFn)(void*);

struct PdfHelper {
    HMODULE module;
    void* handle;
    PdfInitFn init;
    PdfPathFn pages, editable;
    PdfBitmapFn bitmap;
    PdfFreeFn freeBitmap;
    PdfUnInitFn uninit;
};
PdfHelper g_pdf = {};

// Binds the helper and initialises its handle (done before each use); false when it is missing.
bool PdfReady()
{
    if (!g_pdf.module) {
        HMODULE m = LoadLibraryInOwnFolder(L"PDFUtil.dll");
        if (!m)
            return false;
        PdfHelper h = {};
        h.module = m;
        h.init = reinterpret_cast<PdfInitFn>(GetProcAddress(m, "PDF_Init"));
        h.pages = reinterpret_cast<PdfPathFn>(GetProcAddress(m, "PDF_GetNumberofPages"));
        h.editable = reinterpret_cast<PdfPathFn>(GetProcAddress(m, "PDF_IsEditable"));
        h.bitmap = reinterpret_cast<PdfBitmapFn>(GetProcAddress(m, "PDF_GetPageBitmap"));
        h.freeBitmap = reinterpret_cast<PdfFreeFn>(GetProcAddress(m, "PDF_FreePageBitmap"));
        h.uninit = reinterpret_cast<PdfUnInitFn>(GetProcAddress(m, "PDF_UnInit"));
        if (!h.init || !h.pages || !h.editable || !h.bitmap || !h.freeBitmap || !h.uninit) {
            FreeLibrary(m);
            return false;
        }
        g_pdf = h;
    }
    return !GuardedCall([&] { g_pdf.init(&g_pdf.handle); });
}

// Page count, size and resolutions of page (from 1) of a PDF file; false when the helper is
// missing or faulted.
bool ReadPdfPage(const wchar_t* path, int32_t page, int32_t* count, int32_t* width, int32_t* height,
                 int32_t* xdpi, int32_t* ydpi)
{
    if (!PdfReady())
        return false;
    int n = 0;
    BITMAPINFOHEADER* header = nullptr;
    void* bits = nullptr;
    if (GuardedCall([&] { n = g_pdf.pages(g_pdf.handle, path); }))
        return false;
    if (GuardedCall([&] { g_pdf.bitmap(g_pdf.handle, path, page - 1, &header, &bits); }))
        return false;
    *count = n;
    if (header && IsReadableRecord(header, sizeof *header)) {
        *width = header->biWidth;
        *height = static_cast<int32_t>(DibRowsOfHeight(header->biHeight));
        *xdpi = PpmToDpi(header->biXPelsPerMeter);
        *ydpi = PpmToDpi(header->biYPelsPerMeter);
    }
    if (header && GuardedCall([&] { g_pdf.freeBitmap(g_pdf.handle, path, &header); }))
        return false;
    return true;
}

// The current page of a PDF file as a packed DIB in a new global block; NULL when the helper
// does not allow page bitmaps or fails.
HGLOBAL PdfPageDib(const wchar_t* path, int32_t page)
{
    if (!PdfReady())
        return nullptr;
    int editable = 0;
    if (GuardedCall([&] { editable = g_pdf.editable(g_pdf.handle, path); }) || !editable)
        return nullptr;
    BITMAPINFOHEADER* header = nullptr;
    void* bits = nullptr;
    if (GuardedCall([&] { g_pdf.bitmap(g_pdf.handle, path, page, &header, &bits); }) || !header)
        return nullptr;
    HGLOBAL dib = nullptr;
    PdfBitmapLayout layout;
    if (IsReadableRecord(header, sizeof *header) &&
        PdfBitmapLayoutOf(reinterpret_cast<const uint8_t*>(header), &layout)) {
        const uint64_t head = layout.headBytes, pixels = layout.pixelBytes;
        if (IsReadableRecord(header, static_cast<size_t>(head)) &&
            (pixels == 0 || (bits && IsReadableRecord(bits, static_cast<size_t>(pixels))))) {
            dib = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<SIZE_T>(head + pixels));
            if (uint8_t* out = dib ? static_cast<uint8_t*>(GlobalLock(dib)) : nullptr) {
                memcpy(out, header, static_cast<size_t>(head));
                if (pixels)
                    memcpy(out + head, bits, static_cast<size_t>(pixels));
                GlobalUnlock(dib);
            }
        }
    }
    GuardedCall([&] { g_pdf.freeBitmap(g_pdf.handle, path, &header); });
    return dib;
}

// True when the file name of the path, up to any "|", ends in the extension (its dot included;
// compared without regard to case). A dot in a folder name is no extension.
bool HasExtension(const wchar_t* path, const wchar_t* ext)
{
    size_t end = 0;
    while (path[end] && path[end] != L'|')
        ++end;
    size_t dot = end;
    while (dot > 0 && path[dot - 1] != L'.' && path[dot - 1] != L'\\' && path[dot - 1] != L'/')
        --dot;
    if (dot == 0 || path[dot - 1] != L'.')
        return false;
    --dot;
    const size_t n = wcslen(ext);
    return end - dot == n && _wcsnicmp(path + dot, ext, n) == 0;
}

bool IsPdfPath(const wchar_t* path) { return HasExtension(path, L".pdf"); }
bool IsNativePath(const wchar_t* path) { return HasExtension(path, L".qiv"); }
bool IsJpegPath(const wchar_t* path) { return HasExtension(path, L".jpg") || HasExtension(path, L".jpeg"); }

// The resolutions a file's page is reported at: JPEG files saved at 118 x 118 (pixels per
// centimetre taken for inches) are 300 x 300.
void FileResolution(const wchar_t* path, int32_t* xdpi, int32_t* ydpi)
{
    if (IsJpegPath(path) && *xdpi == 118 && *ydpi == 118)
        *xdpi = *ydpi = 300;
}

// A free-standing page holding the pixels of a packed DIB, at the DIB's resolution unless one
// is given; NULL on failure.
ImageObject* PageFromDib(const BITMAPINFOHEADER* dib, int32_t xdpi = 0, int32_t ydpi = 0)
{
    const LONG height = dib->biHeight < 0 ? -dib->biHeight : dib->biHeight;
    if (dib->biWidth <= 0 || height <= 0)
        return nullptr;
    ImageObject* image = NewImageLike(nullptr, 0);
    if (!image)
        return nullptr;
    if (!xdpi || !ydpi) {
        xdpi = PpmToDpi(dib->biXPelsPerMeter);
        ydpi = PpmToDpi(dib->biYPelsPerMeter);
    }
    if (!CreateImageRaster(image, static_cast<uint32_t>(dib->biWidth), static_cast<uint32_t>(height), xdpi, ydpi,
                           dib) ||
        !IsImageLoaded(image) || !WriteDIBToImage(image, 0, dib, nullptr, nullptr)) {
        DeleteImageObject(image);
        return nullptr;
    }
    return image;
}

// Page (from 0) of a PDF file as a free-standing page; NULL when the helper gives no bitmap.
ImageObject* LoadPdfFilePage(const wchar_t* path, int32_t page)
{
    HGLOBAL dib = PdfPageDib(path, page);
    if (!dib)
        return nullptr;
    ImageObject* image = nullptr;
    if (const BITMAPINFOHEADER* h = static_cast<const BITMAPINFOHEADER*>(GlobalLock(dib))) {
        image = PageFromDib(h);
        GlobalUnlock(dib);
    }
    GlobalFree(dib);
    return image;
}

// Page (from 0) of an image file the toolkit reads as a free-standing page; NULL when it cannot
// be read.
ImageObject* LoadKitFilePage(const wchar_t* path, int32_t page)
{
    if (page < 0)
        return nullptr;
    HGLOBAL dib = LoadKitFilePageDIB(path, static_cast<uint32_t>(page) + 1);
    if (!dib)
        return nullptr;
    ImageObject* image = nullptr;
    if (const BITMAPINFOHEADER* h = static_cast<const BITMAPINFOHEADER*>(GlobalLock(dib))) {
        if (GlobalSize(dib) >= sizeof *h && h->biSize >= sizeof *h) {
            int32_t x = PpmToDpi(h->biXPelsPerMeter), y = PpmToDpi(h->biYPelsPerMeter);
            FileResolution(path, &x, &y);
            image = PageFromDib(h, x, y);
        }
        GlobalUnlock(dib);
    }
    GlobalFree(dib);
    return image;
}

// The path of a file item, cut before a "|"; false when it cannot be read.
bool FilePathOf(const ItemRef& item, wchar_t* path)
{
    const wchar_t* p = static_cast<const wchar_t*>(item.document);
    if (!p || !IsReadableString(p, MAX_PATH - 1))
        return false;
    size_t n = 0;
    while (p[n] && p[n] != L'|' && n < MAX_PATH - 1) {
        path[n] = p[n];
        ++n;
    }
    path[n] = 0;
    return n > 0;
}

// A native document's page count and the size and resolutions of page (from 1).
void ReadNativeFilePage(const wchar_t* path, int32_t page, int32_t* count, int32_t* width, int32_t* height,
                        int32_t* xdpi, int32_t* ydpi)
{
    DocumentObject* doc = static_cast<DocumentObject*>(calloc(1, sizeof(DocumentObject)));
    ImageObject* image = static_cast<ImageObject*>(calloc(1, sizeof(ImageObject)));
    if (doc && image && KernelOk(KernelOpenDocument(doc, path, 1, nullptr))) {
        KernelDocumentInfo info = {};
        if (KernelOk(KernelGetDocumentInfo(doc, &info)))
            *count = info.pageCount;
        if (page <= *count && KernelOk(KernelOpenPage(doc, static_cast<uint16_t>(page - 1), 0, image))) {
            *width = image->kernelWidth;
            *height = image->kernelHeight;
            *xdpi = image->xDpi;
            *ydpi = image->yDpi;
            KernelClosePage(doc, image, 0);
        }
        KernelCloseDocument(doc, 0);
    }
    free(image);
    free(doc);
}

// Page (from 0) of a native document file as a free-standing page; NULL when it cannot be read.
ImageObject* LoadNativeFilePage(const wchar_t* path, int32_t page)
{
    DocumentObject* doc = static_cast<DocumentObject*>(calloc(1, sizeof(DocumentObject)));
    ImageObject* opened = static_cast<ImageObject*>(calloc(1, sizeof(ImageObject)));
    ImageObject* copy = nullptr;
    if (doc && opened && page >= 0 && page <= 0xFFFF && KernelOk(KernelOpenDocument(doc, path, 1, nullptr))) {
        if (KernelOk(KernelOpenPage(doc, static_cast<uint16_t>(page), kPageRead, opened))) {
            if (KernelOk(KernelLoadPage(doc, opened)) && (copy = CopyImageLike(opened)) &&
                !(KernelOk(KernelPrepareRaster(copy)) && KernelOk(KernelCopyRaster(copy, opened)))) {
                DeleteImageObject(copy);
                copy = nullptr;
            }
            KernelClosePage(doc, opened, 0);
        }
        KernelCloseDocument(doc, 0);
    }
    free(opened);
    free(doc);
    return copy;
}

// Page (from 0) of the file as a free-standing page; NULL when it cannot be read.
ImageObject* LoadFilePage(const wchar_t* path, int32_t page)
{
    if (IsPdfPath(path))
        return LoadPdfFilePage(path, page);
    if (IsNativePath(path))
        return LoadNativeFilePage(path, page);
    return LoadKitFilePage(path, page);
}

// A view the link's image cache made of `image` goes before the object changes or is freed: the
// next page made at the same address must not be read from the old page's view.
void ForgetCachedViewOf(const void* image)
{
    const LinkImageCache* cache = CurrentLinkImageCache();
    if (image && cache && CachedView(*cache) && cache->sourceImage == uint32_t(uintptr_t(image)))
        FreeLinkImageCache(Context().currentRecord);
}

void ReleaseFilePage(OcrJob* job)
{
    ForgetCachedViewOf(job->filePage);
    DeleteImageObject(static_cast<ImageObject*>(job->filePage));
    job->filePage = nullptr;
    job->filePageNumber = -1;
    job->filePageItemIndex = -1;
}

// The job's page of the current page of a file item, read when the page or the item changed.
ImageObject* JobFilePage(OcrJob* job, const ItemRef& item, int32_t page)
{
    const int32_t index = static_cast<int32_t>(job->currentItem);
    if (job->filePage && job->filePageNumber == page && job->filePageItemIndex == index)
        return static_cast<ImageObject*>(job->filePage);
    ReleaseFilePage(job);
    wchar_t path[MAX_PATH];
    if (!FilePathOf(item, path))
        return nullptr;
    job->filePage = LoadFilePage(path, page);
    if (job->filePage) {
        job->filePageNumber = page;
        job->filePageItemIndex = index;
    }
    return static_cast<ImageObject*>(job->filePage);
}

// The abort test that opens every callback: true when the engine's abort callback asks to stop.
bool AbortRequested(OcrJob* job)
{
    const OcrEngineRecord* rec = job->engine;
    return rec && (rec->flags & kOcrFlagAbortCallback) && rec->abort && rec->abort() != 0;
}

bool IsLiveJob(OcrJob* job)
{
    return job && IsReadableRecord(job, sizeof *job) && job->items && job->currentItem < job->count;
}

// The storage type the page is converted to for the engine; 0 when the engine takes no type at
// or below the page's own.
uint32_t TargetType(OcrJob* job, ImageObject* image)
{
    if (!job->engine)
        return IMG_BILEVEL;
    const uint32_t best = BestAcceptedType(image, job->engine->imageTypes);
    return best ? ImgInternalType(best) : 0;
}

} // namespace

uint32_t BestAcceptedType(ImageObject* image, uint32_t mask)
{
    mask &= kImgTypeMask;
    if (mask == 0)
        mask = IMG_BILEVEL;
    uint32_t type = GetImageType(image);
    while (type && !(type & mask))
        type >>= 1;
    return type;
}

void ReleasePdfHelper()
{
    if (!g_pdf.module)
        return;
    if (g_pdf.handle)
        GuardedCall([&] { g_pdf.uninit(g_pdf.handle); });
    FreeLibrary(g_pdf.module);
    g_pdf = PdfHelper{};
}

int ReadFilePageInfo(const wchar_t* path, int32_t page, int32_t* count, int32_t* width, int32_t* height,
                     int32_t* xdpi, int32_t* ydpi)
{
    if (page <= 0 || !path || !IsReadableString(path, MAX_PATH - 1))
        return 0;
    int32_t c = 0, w = 0, h = 0, x = 0, y = 0;
    if (IsPdfPath(path)) {
        if (!ReadPdfPage(path, page, &c, &w, &h, &x, &y))
            return 0;
    } else if (IsNativePath(path)) {
        ReadNativeFilePage(path, page, &c, &w, &h, &x, &y);
    } else {
        if (!GetKitFilePageInfo(path, static_cast<uint32_t>(page), &c, &w, &h, &x, &y))
            return 0;
        FileResolution(path, &x, &y);
    }
    if (count) *count = c;
    if (width) *width = w;
    if (height) *height = h;
    if (xdpi) *xdpi = x;
    if (ydpi) *ydpi = y;
    return 1;
}

DocumentObject* CheckDocumentObject(DocumentObject* document)
{
    if (document && IsReadableRecord(document, sizeof *document) && document->checkWord == kDocumentCheckWord)
        return document;
    ReportLinkError(MSG_BadItemRef);
    return nullptr;
}

void ReleaseJobPage(OcrJob* job)
{
    ImageObject* c = Converted(job);
    ForgetCachedViewOf(c);
    if (c && c->kernelWidth != 0) {
        KernelPrepareRaster(c);
        KernelReleasePage(c, 7);
    }
    if (c)
        memset(c, 0, sizeof *c);
}

void ReleaseJobConvertedPage(OcrJob* job)
{
    if (!job)
        return;
    ReleaseJobPage(job);
    ReleaseFilePage(job);
    free(job->convertedPage);
    job->convertedPage = nullptr;
    job->convertedPageNumber = -1;
    job->convertedItemIndex = -1;
}

int OpenJobPage(const ItemRef& current, int32_t page, ItemInfo* info, OcrJob* job, ItemRef* opened,
                uint32_t* target)
{
    ItemRef ref = current;
    switch (current.kind) {
    case ItemKindPage:
    case ItemKindFile:
        break;
    case ItemKindFilePage:
    case ItemKindMultiPageFile:
        // The page of the file, read into a page of the job's own.
        ref = ItemRef{ItemKindPage, JobFilePage(job, current, page), nullptr};
        if (!ref.image)
            return 0;
        break;
    case ItemKindDocument:
        if (job->pageItem.kind == ItemKindNone) {
            ItemRef out = {ItemKindNone, nullptr, nullptr};
            if (!OpenItemPage(&out, current.kind, current.image, current.document, static_cast<uint32_t>(page)) ||
                out.kind != ItemKindPage)
                return 0;
            job->pageItem = out;
        }
        ref = job->pageItem;
        break;
    default:
        return 0;
    }
    if (!GetItemInfo(ref.kind, ref.image, ref.document, info))
        return 0;
    ImageObject* image = static_cast<ImageObject*>(ref.image);
    const uint32_t type = TargetType(job, image);
    if (!type)
        return 0;
    int32_t w = 0, h = 0, dpi = 0, code = 0;
    if (!RasterConvertedInfo(image, static_cast<int32_t>(ImgTypeRuxCode(type)), &w, &h, &dpi, &code))
        return 0;
    info->width = static_cast<uint32_t>(w);
    info->height = static_cast<uint32_t>(h);
    info->resolution = static_cast<uint32_t>(dpi);
    info->imgType = ImgTypeValue(static_cast<uint32_t>(code));
    if (opened)
        *opened = ref;
    if (target)
        *target = type;
    return 1;
}

int AdvanceJobPage(OcrJob* job)
{
    const ItemRef& item = job->items[job->currentItem];
    if (job->pageItem.kind != ItemKindNone) {
        CloseItemPage(job->pageItem.kind, job->pageItem.image, job->pageItem.document);
        job->pageItem = ItemRef{ItemKindNone, nullptr, nullptr};
    }
    ReleaseFilePage(job);
    if ((item.kind == ItemKindPage || item.kind == ItemKindDocument) && item.document) {
        DocumentObject* doc = static_cast<DocumentObject*>(item.document);
        if (CheckDocumentObject(doc))
            KernelDocumentSignal(doc, 1);
        KernelPageStep();
    }
    if (++job->currentPage < job->pageCount)
        return 1;
    job->currentPage = 0;
    for (;;) {
        if (++job->currentItem >= job->count) {
            job->currentItem = job->count;
            return 0;
        }
        const ItemRef& next = job->items[job->currentItem];
        if (!IsJobItemKind(next.kind))
            continue;
        if (next.kind == ItemKindPage) {
            job->pageCount = 1;
        } else if (next.kind == ItemKindDocument) {
            job->pageCount = GetItemPageCount(next.kind, next.image, next.document);
        } else if (next.kind == ItemKindFilePage) {
            // One page, numbered by the item's own page index.
            job->pageCount = 1;
            job->currentPage = static_cast<int32_t>(reinterpret_cast<intptr_t>(next.image));
            return 1;
        } else {
            int32_t count = 0;
            wchar_t path[MAX_PATH];
            job->pageCount = FilePathOf(next, path) && ReadFilePageInfo(path, 1, &count, nullptr, nullptr,
                                                                        nullptr, nullptr) ? count : 0;
        }
        if (job->pageCount > 0 && job->currentPage < job->pageCount)
            return 1;
        job->currentPage = 0;
    }
}

uint32_t OcrMeasureItems(OcrJob* job, OcrMeasure* measure)
{
    const int32_t maxDpi = job->engine->maxDpi;
    auto note = [&](int32_t width, int32_t height, int32_t low, int32_t high) {
        const int32_t size = MulDiv(width, height, 8000);
        if (size > measure->largest)
            measure->largest = size;
        if (low < 72)
            measure->belowMin = true;
        if (high > maxDpi)
            measure->aboveMax = true;
    };
    for (uint32_t i = 0; i < job->count; ++i) {
        const ItemRef& item = job->items[i];
        ItemInfo info = {};
        if (item.kind == ItemKindPage) {
            if (i == 0)
                job->pageCount = 1;
            if (!OpenJobPage(item, 0, &info, job, nullptr, nullptr))
                return OCR_BadItems;
            note(static_cast<int32_t>(info.width), static_cast<int32_t>(info.height),
                 static_cast<int32_t>(info.resolution), static_cast<int32_t>(info.resolution));
        } else if (item.kind == ItemKindDocument) {
            const int32_t pages = GetItemPageCount(item.kind, item.image, item.document);
            if (pages <= 0)
                return OCR_BadItems;
            if (i == 0)
                job->pageCount = pages;
            for (int32_t p = 0; p < pages; ++p) {
                const int ok = OpenJobPage(item, p, &info, job, nullptr, nullptr);
                if (job->pageItem.kind != ItemKindNone) {
                    CloseItemPage(job->pageItem.kind, job->pageItem.image, job->pageItem.document);
                    job->pageItem = ItemRef{ItemKindNone, nullptr, nullptr};
                }
                if (!ok)
                    return OCR_BadItems;
                note(static_cast<int32_t>(info.width), static_cast<int32_t>(info.height),
                     static_cast<int32_t>(info.resolution), static_cast<int32_t>(info.resolution));
            }
        } else if (IsFileItem(item.kind)) {
            wchar_t path[MAX_PATH];
            int32_t count = 0;
            if (!FilePathOf(item, path) || !ReadFilePageInfo(path, 1, &count, nullptr, nullptr, nullptr, nullptr))
                return OCR_BadItems;
            int32_t from = 1, to = count;
            if (item.kind == ItemKindFilePage) {
                const int32_t index = static_cast<int32_t>(reinterpret_cast<intptr_t>(item.image));
                if (index < 0 || index >= count)
                    return OCR_BadItems;
                from = to = index + 1;
            }
            if (i == 0) {
                job->pageCount = item.kind == ItemKindFilePage ? 1 : count;
                measure->firstPage = from - 1;
            }
            if (count <= 0)
                return OCR_BadItems;
            // The largest size starts afresh at a file item.
            measure->largest = 0;
            for (int32_t p = from; p <= to; ++p) {
                int32_t w = 0, h = 0, x = 0, y = 0;
                if (!ReadFilePageInfo(path, p, nullptr, &w, &h, &x, &y))
                    return OCR_BadItems;
                note(w, h, x < y ? x : y, x > y ? x : y);
            }
        } else {
            return OCR_BadItems;
        }
    }
    return OCR_Ok;
}

// The page the engine reads: the job's converted page, remade when the page or item changed.
static ItemRef GetJobConvertedPage(OcrJob* job, const ItemRef& page, uint32_t target)
{
    if (!job->convertedPage) {
        job->convertedPage = calloc(1, sizeof(ImageObject));
        if (!job->convertedPage)
            return page;
    }
    const bool sameKey = job->convertedPageNumber == job->currentPage &&
                         job->convertedItemIndex == static_cast<int32_t>(job->currentItem);
    if (!sameKey) {
        ReleaseJobPage(job);
        job->convertedPageNumber = job->currentPage;
        job->convertedItemIndex = static_cast<int32_t>(job->currentItem);
        if (RasterConvertInto(static_cast<ImageObject*>(page.image), Converted(job),
                              static_cast<int32_t>(ImgTypeRuxCode(target))) &&
            ConvertedInUse(job))
            return ItemRef{ItemKindPage, job->convertedPage, nullptr};
    } else if (ConvertedInUse(job)) {
        return ItemRef{ItemKindPage, job->convertedPage, nullptr};
    }
    return page;
}

int WINAPI OcrGetPageInfoEx(OcrJob* job, uint32_t* xdpi, uint32_t* ydpi, uint32_t* width, uint32_t* height,
                            uint32_t* word, uint8_t* byte, uint32_t* type)
{
    if (!IsLiveJob(job))
        return 0;
    if (AbortRequested(job)) {
        job->cancel = 1;
        return 0;
    }
    if (word)
        *word = 0;
    if (byte)
        *byte = 0;
    // Each step lands on a page of a file or of a native item, whichever the items hold next; a
    // native page that cannot be opened is passed over.
    bool advance = !job->firstCall;
    job->firstCall = 0;
    ItemInfo info = {};
    for (;;) {
        if (advance && !AdvanceJobPage(job))
            return 0;
        advance = true;
        const ItemRef& item = job->items[job->currentItem];
        if (OpenJobPage(item, job->currentPage, &info, job, nullptr, nullptr))
            break;
        // A page of a file that cannot be read ends the pages the engine is given.
        if (IsFileItem(item.kind))
            return 0;
    }
    if (width) *width = (info.width + 31) / 32 * 32;
    if (height) *height = info.height;
    if (xdpi) *xdpi = info.resolution;
    if (ydpi) *ydpi = info.resolution;
    if (type) *type = info.imgType;
    return 1;
}

int WINAPI OcrGetPageInfo(OcrJob* job, uint32_t* xdpi, uint32_t* ydpi, uint32_t* width, uint32_t* height)
{
    return OcrGetPageInfoEx(job, xdpi, ydpi, width, height, nullptr, nullptr, nullptr);
}

int WINAPI OcrReadPageRows(OcrJob* job, uint32_t first, uint32_t rows, void* buffer, uint32_t* size)
{
    if (!IsLiveJob(job))
        return OcrNoPage;
    if (AbortRequested(job))
        return OcrAborted;
    ItemInfo info = {};
    ItemRef page = {};
    uint32_t target = 0;
    if (!OpenJobPage(job->items[job->currentItem], job->currentPage, &info, job, &page, &target))
        return OcrNoPage;
    // Rows are as wide as the converted type needs: bits per pixel of that type times the width.
    const uint32_t rowBytes = static_cast<uint32_t>((static_cast<uint64_t>(info.width) * ImgTypeBitsPerPixel(info.imgType) + 31) / 32 * 4);
    if (first > info.height || rows > info.height - first)
        return OcrBeyondPage;
    if (!size || !IsReadableRecord(size, sizeof *size) || static_cast<uint64_t>(*size) < static_cast<uint64_t>(rows) * rowBytes)
        return OcrBufferTooSmall;
    if (!buffer)
        return OcrNullBuffer;
    const ItemRef read = GetJobConvertedPage(job, page, target);
    return ReadItemRows(read.kind, read.image, read.document, first, rows, rowBytes, buffer, *size, 1) ? OcrRowsCopied
                                                                                                      : OcrNoPage;
}

int WINAPI OcrGetPageDIB(OcrJob* job, uint32_t first, uint32_t rows, uint32_t wanted, HGLOBAL* out)
{
    if (!IsLiveJob(job))
        return OcrNoPage;
    if (AbortRequested(job))
        return OcrAborted;
    HGLOBAL dib = nullptr;
    if (IsFileItem(job->items[job->currentItem].kind)) {
        wchar_t path[MAX_PATH];
        if (!FilePathOf(job->items[job->currentItem], path))
            return OcrNoPage;
        if (IsPdfPath(path)) {
            dib = PdfPageDib(path, job->currentPage);
        } else {
            if (!out)
                return OcrNullBuffer;
            if (job->currentPage >= 0)
                dib = LoadKitFilePageDIB(path, static_cast<uint32_t>(job->currentPage) + 1);
        }
        if (out)
            *out = nullptr;
        else if (dib) {
            GlobalFree(dib);
            return OcrNullBuffer;
        }
    } else {
        ItemInfo info = {};
        ItemRef page = {};
        uint32_t target = 0;
        if (!OpenJobPage(job->items[job->currentItem], job->currentPage, &info, job, &page, &target))
            return OcrNoPage;
        if (first > info.height || rows > info.height - first)
            return OcrBeyondPage;
        if (!out)
            return OcrNullBuffer;
        *out = nullptr;
        if (info.imgType < wanted)
            return OcrTypeTooLow;
        ImageReadOptions options = {};
        options.size = kImageReadOptionsSize;
        options.flags = 0x20;
        options.typeMask = wanted;
        const ItemRef read = GetJobConvertedPage(job, page, target);
        dib = GetItemDIBEx(read.kind, read.image, read.document, first, rows, 1, &options);
    }
    if (!dib)
        return OcrNoPage;
    // A two-colour table of white then black is rewritten black then white, the pixels inverted.
    if (void* h = GlobalLock(dib)) {
        FlipWhiteBlackDib(static_cast<uint8_t*>(h), GlobalSize(dib));
        GlobalUnlock(dib);
    }
    *out = dib;
    return OcrRowsCopied;
}

} // namespace qiv

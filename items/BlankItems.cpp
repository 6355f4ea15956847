// Blank items, writing rows and DIBs into the link's own pages, and the hand-off to the host.
#include "items/BlankItems.h"
#include "DibHeader.h"
#include "core/Checks.h"
#include "core/CoreState.h"
#include "core/Errors.h"
#include "core/InterimEntries.h"
#include "core/LinkContext.h"
#include "core/LinkRecord.h"
#include "core/XQivUtil.h"
#include "items/ImageCache.h"
#include "items/ImgTypes.h"
#include "items/ItemRefs.h"
#include "items/OpenItems.h"
#include "items/PackedDib.h"
#include "readers/DibChecks.h"
#include "items/Pages.h"
#include <string.h>

namespace qiv {
namespace {

HostCallbackTable* Host() { return Core().hostCallbacks; }

template <class F>
F Callback(HostCallbackProc p) { return reinterpret_cast<F>(p); }

// The rows [first, first + count) fit `height` rows, without overflow.
bool RowsFit(uint32_t first, uint32_t count, uint32_t height)
{
    // The subtraction cannot wrap because first < height is tested before it. For a height of 100,
    // first 90 with count 10 passes and count 11 fails; a count of 0 passes for a first row inside
    // the page.
    return first < height && count <= height && count <= height - first;
}

// A pixel-type header of a blank request: 40 readable bytes, biSize 40, one plane, 1, 4, 8 or 24
// bits, at most 256 colours, the colour table readable.
bool BlankHeaderOk(const BITMAPINFOHEADER* h)
{
    // The fixed part must be readable before BlankHeaderBytes looks into it. That call answers 0
    // for a header it refuses, otherwise the length that the second readability test covers.
    if (!IsReadableRecord(h, sizeof *h))
        return false;
    const uint32_t bytes = BlankHeaderBytes(reinterpret_cast<const uint8_t*>(h));
    return bytes != 0 && IsReadableRecord(h, bytes);
}

// Options of a write: 16 readable bytes, a stated size of at most 65280 that is readable, and room
// for the progress words when they are asked for. NULL passes.
bool WriteOptionsOk(const ImageWriteOptions* o)
{
    if (!o)
        return true;
    // The order matters: the first 16 bytes hold the size field, so they are tested before the
    // size is read, and the size is capped before that many bytes are probed.
    if (!IsReadableRecord(o, kWriteOptionsMinSize) || o->size > kWriteOptionsMaxSize || !IsReadableRecord(o, o->size))
        return false;
    // The progress words lie past the 16-byte minimum, so a caller that sets the flag must state a
    // size that includes them.
    if ((o->flags & IWO_Progress) && o->size < sizeof(ImageWriteOptions))
        return false;
    return true;
}

// What the common write puts into the page: rows of a caller's buffer, or a locked DIB.
struct WriteSource {
    // A non-null dib selects the DIB path in CommonWrite, and rows and rowFlags then go unused.
    // Size and stride are filled in for both kinds, since the range check uses them either way.
    const uint8_t* rows;
    uint32_t size;
    uint32_t stride;
    uint32_t rowFlags;
    const BITMAPINFOHEADER* dib;
};

// The common part of WriteItemRows and WriteItemDIB.
uint32_t CommonWrite(uint32_t kind, void* image, void* document, uint32_t first, uint32_t count,
                     const WriteSource& src, const ImageWriteOptions* options)
{
    // Everything up to the argument check leaves the page as it was. After that the order is
    // fixed: prepare the page for writing, drop its cached conversions, load the raster if needed,
    // write, save, and release what was loaded here.
    ItemInfo info;
    if (!GetItemInfo(kind, image, document, &info))
        return 0;
    const ItemRef ref = Ref(kind, image, document);
    OpenItemRecord* rec = FindOpenItem(ref);
    // Being in the open-item table is not enough: the record must also carry linkOwned, as
    // MakeBlankPage sets it.
    if (!rec || !rec->linkOwned) {
        ReportLinkError(MSG_NotOwnItem);
        return 0;
    }
    ImageObject* img = CheckImageObject(image);
    if (!img)
        return 0;
    DocumentObject* doc = nullptr;
    if (document) {
        if (!(doc = CheckDocumentObject(document)))
            return 0;
        // The low four bits of openMode hold the mode tested here; 0 and 2 let the write go on,
        // other values end it with the read-only message.
        const uint32_t mode = doc->openMode & 0xF;
        if (mode != 0 && mode != 2) {
            ReportLinkError(MSG_TargetReadOnly);
            return 0;
        }
    }
    // The rows must lie in the page as the link sees it and in the raster as it is stored.
    const uint32_t height = info.height < img->height ? info.height : img->height;
    // The product is taken in 64 bits: 70000 rows of 70000 bytes are 4900000000, which would wrap
    // to 605032704 in 32 bits and could pass against a small buffer.
    const bool sizeOk = uint64_t(count) * src.stride <= src.size;
    // A DIB's bytes are not probed again here, because WriteItemDIB has done so before it fills
    // the source.
    if (!sizeOk || !RowsFit(first, count, height) || !WriteOptionsOk(options) ||
        (!src.dib && !IsReadableRecord(src.rows, src.size))) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    if (doc && !KernelOk(KernelPreparePageWrite(doc, img, 2)))
        return 0;

    RowProgressFn progress = nullptr;
    void* data = nullptr;
    if (options && (options->flags & IWO_Progress)) {
        progress = options->progress;
        data = options->progressData;
    }
    // Conversions made from the old pixels must not outlive the write. They go before the raster
    // is touched, so they are gone even if a later step fails.
    DropCachedConversions(ref, nullptr);

    // Remembers who loaded the raster, so that one which was in memory before the call stays
    // there. A page without a document has nothing to be loaded from and must already have its
    // raster.
    bool loadedHere = false;
    if (!IsImageLoaded(img)) {
        if (!doc || !KernelOk(KernelLoadPage(doc, img))) {
            ReportLinkError(MSG_RasterNotLoaded);
            return 0;
        }
        loadedHere = true;
    }
    int ok;
    if (src.dib) {
        ok = WriteDIBToImage(img, first, src.dib, progress, data);
    } else {
        RowTransfer t = {src.rows, src.stride, img, IMG_BILEVEL, nullptr, src.rowFlags, first, count, progress, data};
        ok = WriteRowsToImage(t);
    }
    // A page in a document is saved after a successful write, and a failed save makes the whole
    // answer 0. The save comes before the release below, which gives up the raster it needs.
    if (ok && doc)
        ok = KernelOk(KernelSavePage(doc, img));
    if (loadedHere)
        KernelReleasePage(img, kReleaseRaster);
    return ok ? 1 : 0;
}

// Shows message 4047 at once, whatever the item's verbose flag says (it is recorded as well).
void ShowNotTakenMessage()
{
    ReportLinkError(MSG_FreeImageNotTaken);
    LinkItem* item = GetCurrentLinkItem();
    // The box shows the item's lastErrorText, so the report has to come first. Without a current
    // link item no box is opened here.
    if (item && !item->verbose)
        VEZODOD_MessageBox(Core().owner, item->lastErrorText, ProblemCaption(), kMessageBoxStyle);
}

// The blank page of a checked request, recorded as the link's own item.
void MakeBlankPage(ItemRef* out, uint32_t width, uint32_t height, int32_t dpi, const BITMAPINFOHEADER* header)
{
    // On any failure this returns without touching out, so both callers set it to "no item"
    // beforehand.
    ImageObject* image = AllocImageObject(true);
    if (!image)
        return;
    OpenItemRecord rec;
    InitOpenItemRecord(ItemKindPage, image, nullptr, &rec);
    // This mark is what later lets CommonWrite and AddItemToHostEx accept the page.
    rec.linkOwned = 1;
    // Adding the record comes last in the chain. Whichever part fails, the table holds no entry
    // for the image, and it can be released and freed directly.
    if (!SetUpImageLike(image, nullptr, 0) || !CreateImageRaster(image, width, height, dpi, dpi, header) ||
        !IsImageLoaded(image) || !AddOpenItem(rec)) {
        KernelReleasePage(image, kReleaseAll);
        FreeSharedImage(image);
        return;
    }
    MakeItemRef(out, ItemKindPage, nullptr, image);
}

} // namespace

ItemRef CreateBlankPageFromHeader(uint32_t width, uint32_t height, int32_t dpi, const BITMAPINFOHEADER* header)
{
    ItemRef out;
    SetNoItem(&out);
    // dpi is signed, so the lower test also refuses negative values. Arguments refused here give
    // the empty item without a message, while a missing link item below is reported.
    if (width < 1 || width > kBlankMaxSide || height < 1 || height > kBlankMaxSide || dpi < 1 ||
        dpi > int32_t(kBlankMaxDpi) || (header && !BlankHeaderOk(header)))
        return out;
    if (!GetCurrentLinkItem()) {
        ReportLinkError(MSG_NoCurrentLinkItem);
        return out;
    }
    MakeBlankPage(&out, width, height, dpi, header);
    return out;
}

// ---- Link services ----------------------------------------------------------------------------

extern "C" ItemRef* __cdecl CreateBlankItem(ItemRef* out, const BlankItemRequest* request)
{
    // Nothing is written through out until it has passed this test; from then on every early
    // return leaves it as "no item".
    if (!IsWritableBuffer(out, sizeof *out)) {
        ReportLinkError(MSG_BadArgument);
        return out;
    }
    SetNoItem(out);
    if (!IsReadableRecord(request, sizeof *request) || request->rotation % 90 != 0) {
        ReportLinkError(MSG_BadArgument);
        return out;
    }
    // The checks and the creation below work on this copy of the request. The header it points to
    // is still the caller's memory and is tested separately.
    const BlankItemRequest r = *request;
    if (r.width < 1 || r.width > kBlankMaxSide || r.height < 1 || r.height > kBlankMaxSide) {
        ReportLinkError(MSG_BadBlankSize);
        return out;
    }
    LinkItem* item = GetCurrentLinkItem();
    if (!item) {
        ReportLinkError(MSG_NoCurrentLinkItem);
        return out;
    }
    if (r.resolution > kBlankMaxDpi) {
        ReportLinkError(MSG_ResolutionTooHigh);
        return out;
    }
    // The limit above keeps the value within 9600, so the mask loses nothing; 0 becomes 200.
    int32_t dpi = int32_t(r.resolution & 0xFFFF);
    if (dpi == 0)
        dpi = kBlankDefaultDpi;
    const BITMAPINFOHEADER* header = nullptr;
    // Below level 0x1800 a header in the request is ignored without a message or a check, and the
    // page becomes bilevel.
    if (item->owner && item->owner->level >= kHeaderLevel && r.header) {
        if (!BlankHeaderOk(r.header)) {
            ReportLinkError(MSG_BadArgument);
            return out;
        }
        header = r.header;
    }

    MakeBlankPage(out, r.width, r.height, dpi, header);
    return out;
}

extern "C" uint32_t __cdecl WriteItemRows(uint32_t kind, void* image, void* document, uint32_t first, uint32_t count,
                                          const void* buffer, uint32_t size, uint32_t stride, uint32_t rowSense)
{
    // A rowSense of 0 adds ROWS_BLACK_FIRST; any other value leaves it out. No options are passed
    // on, so this write runs without progress.
    WriteSource src = {static_cast<const uint8_t*>(buffer), size, stride,
                       rowSense == 0 ? uint32_t(ROWS_FIXED_TABLE | ROWS_BLACK_FIRST) : uint32_t(ROWS_FIXED_TABLE),
                       nullptr};
    return CommonWrite(kind, image, document, first, count, src, nullptr);
}

extern "C" uint32_t __cdecl WriteItemDIB(uint32_t kind, void* image, void* document, uint32_t first, uint32_t count,
                                         void* dib, const ImageWriteOptions* options)
{
    ItemInfo info;
    if (!GetItemInfo(kind, image, document, &info))
        return 0;
    // The options are tested here although CommonWrite tests them again, because their flags
    // decide just below how dib is to be read.
    if (!WriteOptionsOk(options)) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    const bool pointer = options && (options->flags & IWO_DibPointer);
    HGLOBAL handle = nullptr;
    const BITMAPINFOHEADER* h;
    if (pointer) {
        h = static_cast<const BITMAPINFOHEADER*>(dib);
    } else {
        handle = static_cast<HGLOBAL>(dib);
        h = handle ? static_cast<const BITMAPINFOHEADER*>(GlobalLock(handle)) : nullptr;
    }
    uint32_t answer = 0;
    // The fixed header must be readable before WriteDibBytes takes sizes from it. The total it
    // returns, 0 for a refusal, is then probed before any pixel is used.
    bool ok = IsReadableRecord(h, sizeof *h);
    if (ok) {
        uint32_t stride = 0;
        const uint64_t total = WriteDibBytes(reinterpret_cast<const uint8_t*>(h), count, kBlankMaxSide, &stride);
        ok = total != 0 && IsReadableRecord(h, size_t(total));
        if (ok) {
            WriteSource src = {nullptr, count * stride, stride, 0, h};
            answer = CommonWrite(kind, image, document, first, count, src, options);
        }
    }
    // Covers a DIB that failed the tests above. When CommonWrite refuses, ok is still true, so its
    // own message is not followed by a second one.
    if (!ok)
        ReportLinkError(MSG_BadArgument);
    // With IWO_DibPointer the handle stays null, so a caller's plain pointer is never unlocked.
    if (handle && h)
        GlobalUnlock(handle);
    return answer;
}

extern "C" uint32_t __cdecl AddItemToHost(uint32_t kind, void* image, void* document, void* buffer, uint32_t size,
                                          uint32_t value)
{
    return AddItemToHostEx(kind, image, document, buffer, size, value, nullptr, nullptr, 0);
}

extern "C" uint32_t __cdecl AddItemToHostEx(uint32_t kind, void* image, void* document, void* buffer, uint32_t size,
                                            uint32_t value, const void* properties, const wchar_t* title, uint32_t)
{
    HostCallbackTable* t = Host();
    if (!t) {
        ReportLinkError(MSG_NoHostTable);
        return 0;
    }
    if (buffer && size && !IsWritableBuffer(buffer, size)) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    // The string is tested for readability before the host is asked about it; both refusals give
    // the same message.
    if (title && (!IsReadableString(title) || !Callback<HostIsTitleAcceptedProc>(t->IsTitleAccepted)(title))) {
        ReportLinkError(MSG_TitleRefused);
        return 0;
    }
    if (kind != ItemKindPage && kind != ItemKindDocument) {
        ReportLinkError(MSG_KindNotAllowed);
        return 0;
    }
    if (!CheckItemRefObjects(kind, image, document))
        return 0;
    // A whole document is looked up without an image, so any image passed along is dropped. A
    // document with no pages is refused.
    if (kind == ItemKindDocument) {
        image = nullptr;
        KernelDocumentInfo di = {};
        if (!KernelOk(KernelGetDocumentInfo(static_cast<DocumentObject*>(document), &di)))
            return 0;
        if (di.pageCount == 0) {
            ReportLinkError(MSG_DocumentWithoutPages);
            return 0;
        }
    }
    const ItemRef ref = Ref(kind, image, document);
    OpenItemRecord* rec = FindOpenItem(ref);
    // An item that has a parent is refused like one the link does not own.
    if (!rec || !rec->linkOwned || !IsNoItemRef(rec->parent)) {
        ReportLinkError(MSG_NotOwnItem);
        return 0;
    }

    void* built = nullptr;
    if (properties) {
        uint32_t noFlags = 0;
        built = BuildPropertyBlob(properties, &noFlags);
        // A null blob counts as a failure while noFlags is still 0; otherwise the hand-off goes on
        // with a null blob.
        if (!built && !noFlags)
            return 0;
    }
    // The host may call the services back: take what the call needs out of the record now.
    const OpenItemRecord before = *rec;
    // Properties given in the call replace those stored in the record, even when the built blob is
    // null.
    void* blob = properties ? built : before.properties;
    ReleaseRasterLockFor(document, image);

    ImageObject* img = static_cast<ImageObject*>(image);
    DocumentObject* doc = static_cast<DocumentObject*>(document);
    const uint32_t taken = Callback<HostAddItemProc>(t->AddItem)(doc, img, before.openedFromFile, buffer, size, value,
                                                                 blob, before.attachedData, title);
    uint32_t answer = 0;
    // The table is searched again instead of using rec, since calls made by the host may have
    // removed the entry.
    if (!FindOpenItemIn(GetCurrentLinkItem(), ref)) {
        // Closed while the host had it (the host called the services back): nothing left to do.
        answer = taken ? 1 : 0;
    } else if (taken) {
        // Once the item is taken, the link's entry and its own object go. A lone page is freed
        // without KernelReleasePage, unlike the page that is not taken below.
        ForgetOpenItem(ref);
        if (img && doc) {
            KernelClosePage(doc, img, 0);
            FreeSharedImage(img);
        } else if (doc) {
            // The entry is already forgotten, so these decisions rest on the copy made before the
            // call. A temporary conversion's file is deleted after the document is closed.
            if (before.openedFromFile)
                KernelCloseDocument(doc, kCloseDone);
            if (before.linkOwned && before.tempConversion)
                KernelDeleteDocumentFile(doc);
            FreeSharedDocument(doc);
        } else {
            FreeSharedImage(img);
        }
        answer = 1;
    } else if (img && !doc && !IsImageLoaded(img)) {
        ShowNotTakenMessage();
        ForgetOpenItem(ref);
        KernelReleasePage(img, kReleaseAll);
        FreeSharedImage(img);
    }
    // Frees the blob built for this call, never the one that belongs to the record.
    if (built)
        FreePropertyBlob(built);
    return answer;
}

} // namespace qiv

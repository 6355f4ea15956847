// Rows and DIB reads through the per-link image cache, and the link-side rotation of a page.
#include "items/ItemRows.h"
#include "core/Checks.h"
#include "core/Errors.h"
#include "core/InterimEntries.h"
#include "core/LinkContext.h"
#include "core/Memory.h"
#include "items/ImageCache.h"
#include "items/DrawItems.h"
#include "items/ImgTypes.h"
#include "items/ItemRefs.h"
#include "items/OpenItems.h"
#include "items/PackedDib.h"
#include "items/Pages.h"
#include "core/LinkItem.h"
#include "links/LinkItems.h"
#include "links/bridge16/Marshal16.h"

namespace qiv {
namespace {

// Notes that a read with this mode burns into the page's view; false when they cannot be counted.
bool NotesToBurn(ImageObject* image, DocumentObject* document, uint32_t noteMode, uint32_t* count)
{
    *count = 0;
    return CountPageNotes(image, document, noteMode, count) != 0;
}

// The rows [first, first + count) fit a page of `height` rows, without overflow.
bool RowsFit(uint32_t first, uint32_t count, uint32_t height)
{
    return first < height && count <= height && count <= height - first;
}

} // namespace

uint32_t GetItemRotation(const ItemRef& ref)
{
    OpenItemRecord* rec = FindOpenItemIn(GetCurrentLinkItem(), ref);
    return rec ? rec->rotation : 0;
}

int GetRequestedImageTypes(uint32_t* mask, const ImageReadOptions* options)
{
    *mask = 0;
    if (options) {
        if (!IsReadableRecord(options, kImageReadOptionsSize)) {
            ReportLinkError(MSG_BadArgument);
            return 0;
        }
        if ((options->flags & IRO_TypeMask) && options->typeMask != 0) {
            *mask = options->typeMask & kImgTypeMask;
            return 1;
        }
    }
    switch (GetLinkItemImageMode()) {
    case 6: *mask = IMG_BILEVEL; return 1;
    case 7: return 1;
    default: return 0;
    }
}

ImageObject* GetLinkImage(const ItemRef& ref, uint32_t noteMode, uint32_t rotation, uint32_t* mask)
{
    if (ref.kind != ItemKindPage) {
        ReportLinkError(MSG_KindNotAllowed);
        return nullptr;
    }
    ImageObject* image = CheckImageObject(ref.image);
    if (!image)
        return nullptr;
    DocumentObject* document = nullptr;
    if (ref.document && !(document = CheckDocumentObject(ref.document)))
        return nullptr;
    return GetLinkImageOf(image, document, noteMode, rotation, mask);
}

ImageObject* GetLinkImageOf(ImageObject* image, DocumentObject* document, uint32_t noteMode, uint32_t rotation,
                            uint32_t* mask)
{
    LinkRecord* rec = Context().currentRecord;
    if (!rec)
        return nullptr;

    // The view read last, when it was made of this page in this way and in the type that the
    // page itself would be read as now.
    LinkImageCache& cache = rec->imageCache;
    if (ImageObject* cached = CachedView(cache)) {
        uint32_t m = *mask;
        if (cache.sourceImage == uint32_t(uintptr_t(image)) && cache.sourceDocument == uint32_t(uintptr_t(document)) &&
            cache.noteMode == noteMode && cache.rotation == rotation && PickPreferredType(cached, &m) &&
            m == ImgBestApprox(image, *mask)) {
            *mask = m;
            return cached;
        }
    }

    uint32_t notes = 0;
    if (!NotesToBurn(image, document, noteMode, &notes))
        return nullptr;

    // Read as it is: nothing to burn or turn and a type the link accepts.
    uint32_t own = *mask;
    if (notes == 0 && rotation == 0 && PickPreferredType(image, &own) &&
        (IsImageLoaded(image) || (document && LockRaster(document, image)))) {
        *mask = own;
        return image;
    }

    DropLinkImageCacheExcept(image);
    const bool wasLoaded = IsImageLoaded(image) != 0;
    int loadedHere = 0;
    if (!wasLoaded) {
        if (!document || !KernelOk(KernelLoadPage(document, image))) {
            ReportLinkError(MSG_RasterNotLoaded);
            return nullptr;
        }
        loadedHere = 1;
    }

    const int alwaysCopy = (rotation != 0 || !wasLoaded || notes != 0) ? 1 : 0;
    ImageObject* view = ConvertImageForLink(image, document, noteMode, mask, 0, alwaysCopy, &loadedHere);
    ImageObject* turned = nullptr;
    if (view) {
        if (view != image)
            DropLinkImageCacheExcept(view);
        turned = RotateImage(view, int(rotation), 0);
        if (!turned && view != image)
            DeleteImageObject(view);
    }
    if (turned && turned != image) {
        FreeLinkImageCache(rec);
        cache.sourceImage = uint32_t(uintptr_t(image));
        cache.sourceDocument = uint32_t(uintptr_t(document));
        cache.convertedImage = uint32_t(uintptr_t(turned));
        cache.noteMode = noteMode;
        cache.rotation = rotation;
    }
    if (loadedHere)
        KernelReleasePage(image, kReleaseRaster);
    return turned;
}

ImageObject* ConvertImageForLink(ImageObject* image, DocumentObject* document, uint32_t noteMode, uint32_t* mask,
                                 uint32_t flags, int alwaysCopy, int* loadedHere)
{
    if (!IsImageLoaded(image))
        return nullptr;
    if (!(*mask & IMG_BILEVEL))
        flags &= ~8u;
    uint32_t notes = 0;
    if (!NotesToBurn(image, document, noteMode, &notes))
        return nullptr;
    const ImgProgressFn progress = ShownDialogProgress();
    if (notes == 0)
        return ConvertImageToTypes(image, mask, alwaysCopy, flags, progress, nullptr);

    // Notes are burned into a bilevel copy when only bilevel is wanted, else into a plain copy.
    ImageObject* target;
    if ((*mask & kImgTypeMask) == IMG_BILEVEL && GetImageType(image) != IMG_BILEVEL) {
        uint32_t m = IMG_BILEVEL;
        target = ConvertImageToTypes(image, &m, 1, flags, progress, nullptr);
        if (target && loadedHere && *loadedHere) {
            KernelReleasePage(image, kReleaseRaster);
            *loadedHere = 0;
        }
    } else {
        uint32_t m = 0;
        target = ConvertImageToTypes(image, &m, 1, 0, progress, nullptr);
    }
    if (!target)
        return nullptr;
    if (!BurnNotes(target, image, document, noteMode) || !EnsureImageType(&target, mask, flags, progress, nullptr)) {
        DeleteImageObject(target);
        return nullptr;
    }
    if (loadedHere && *loadedHere) {
        KernelReleasePage(image, kReleaseRaster);
        *loadedHere = 0;
    }
    return target;
}

BITMAPINFOHEADER* ImageRowsToDIB(ImageObject* image, uint32_t type, uint32_t flags, uint32_t first, uint32_t count,
                                 const ImageReadOptions* options)
{
    RowProgressFn progress = nullptr;
    void* data = nullptr;
    if (options && (options->flags & IRO_Progress)) {
        progress = options->progress;
        data = options->progressData;
    }
    if (!IsImageLoaded(image))
        return nullptr;
    return ImageRowsToDIB(image, type, flags, first, count, progress, data);
}

// ---- Link services -----------------------------------------------------------------------------

extern "C" uint32_t __cdecl SetItemRotation(uint32_t kind, void* image, void* document, uint32_t angle)
{
    const bool relative = (angle & kRelativeAngle) != 0;
    const uint32_t a = angle & ~kRelativeAngle;
    if (a != 0 && a != 90 && a != 180 && a != 270) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    if (kind != ItemKindPage) {
        ReportLinkError(MSG_KindNotAllowed);
        return 0;
    }
    if (!CheckImageObject(image))
        return 0;
    const ItemRef ref = Ref(kind, image, document);
    if (OpenItemRecord* rec = FindOpenItem(ref)) {
        rec->rotation = (relative ? rec->rotation + a : a) % 360;
        return 1;
    }
    // A page without a record (a host page) gets one to carry its rotation.
    OpenItemRecord r;
    InitOpenItemRecord(kind, image, document, &r);
    r.rotation = a % 360;
    return AddOpenItem(r);
}

extern "C" uint32_t __cdecl ReadItemRows(uint32_t kind, void* image, void* document, uint32_t first, uint32_t count,
                                         uint32_t stride, void* buffer, uint32_t size, uint32_t noteMode)
{
    // The page objects are checked once, here; the view is then built from the checked ones. A
    // buffer in a region the object checks found writable needs no memory query of its own.
    CheckedRegions regions;
    ItemInfo info;
    ImageObject* img = nullptr;
    DocumentObject* doc = nullptr;
    if (!QueryItemInfo(kind, image, document, &info, &img, &doc, &regions))
        return 0;
    // The buffer is checked against the page as the link sees it before anything is built.
    const uint64_t need = uint64_t(count) * stride;
    if (stride < (uint64_t(info.width) + 7) / 8 || need > size || !RowsFit(first, count, info.height) ||
        !regions.Writable(buffer, size)) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    uint32_t mask = IMG_BILEVEL;
    ImageObject* view = GetLinkImageOf(img, doc, noteMode, info.linkRotation, &mask);
    if (!view)
        return 0;
    return ReadRowsFromImageQuiet(static_cast<uint8_t*>(buffer), stride, view, IMG_BILEVEL, nullptr, ROWS_FIXED_TABLE,
                                  first, count)
               ? 1
               : 0;
}

extern "C" HGLOBAL __cdecl GetItemDIBEx(uint32_t kind, void* image, void* document, uint32_t first, uint32_t count,
                                        uint32_t noteMode, const ImageReadOptions* options)
{
    uint32_t mask = 0;
    if (!GetRequestedImageTypes(&mask, options))
        return nullptr;
    uint32_t dibFlags = 0;
    const bool caller16 = options && (options->flags & IRO_Caller16);
    if (caller16) {
        if (!GetCurrentLinkItem())
            return nullptr;
        dibFlags |= DIB_16BIT_MEMORY;
        SetLinkItemDib16(0);
    }
    ItemInfo info;
    ImageObject* img = nullptr;
    DocumentObject* doc = nullptr;
    if (!QueryItemInfo(kind, image, document, &info, &img, &doc))
        return nullptr;
    if (!RowsFit(first, count, info.height)) {
        ReportLinkError(MSG_BadArgument);
        return nullptr;
    }
    BITMAPINFOHEADER* dib = nullptr;
    if (ImageObject* view = GetLinkImageOf(img, doc, noteMode, info.linkRotation, &mask))
        dib = ImageRowsToDIB(view, mask, dibFlags, first, count, options);
    if (!dib) {
        // A failed read leaves no view behind.
        FreeLinkImageCache(Context().currentRecord);
        return nullptr;
    }
    if (caller16) {
        // The bridge takes the 16-bit block from the link item; its mapping ends here.
        if (LinkItem* item = GetCurrentLinkItem())
            Unfix16BitBlock(dib, item->dib16);
        return reinterpret_cast<HGLOBAL>(1);
    }
    HGLOBAL handle = GlobalHandle(dib);
    GlobalUnlock(handle);
    return handle;
}

extern "C" HGLOBAL __cdecl GetItemDIB(uint32_t kind, void* image, void* document, uint32_t first, uint32_t count,
                                      uint32_t noteMode)
{
    return GetItemDIBEx(kind, image, document, first, count, noteMode, nullptr);
}

} // namespace qiv

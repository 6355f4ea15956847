// The per-link image cache, the raster lock and host entry 12.
#include "items/ImageCache.h"
#include "core/Checks.h"
#include "core/CoreState.h"
#include "core/Errors.h"
#include "core/InterimEntries.h"
#include "core/LinkContext.h"
#include "core/Memory.h"
#include "items/ImgTypes.h"
#include "items/OpenItems.h"
#include <string.h>

namespace qiv {
namespace {

// Both members are null when no raster is held. They are always set and cleared together.
struct RasterLockState {
    ImageObject* image;
    DocumentObject* document;
};
RasterLockState g_lock = {nullptr, nullptr};

// The kernel is asked to drop the raster only while the object still looks alive: the host may
// have closed and freed a page the library never heard of.
bool LooksAlive(const ImageObject* image)
{
    // The order of the tests matters: the check word may be read only after the record has proved
    // readable.
    return image && IsReadableRecord(image, sizeof *image) && image->checkWord == kImageCheckWord;
}

void ClearCache(LinkImageCache& c)
{
    // The pointer is fetched first because the words are zeroed before the delete, so the record
    // never refers to a view that is being deleted.
    ImageObject* view = CachedView(c);
    c.sourceImage = 0;
    c.sourceDocument = 0;
    c.convertedImage = 0;
    c.noteMode = 0;
    c.rotation = 0;
    DeleteImageObject(view);
}

} // namespace

LinkImageCache* CurrentLinkImageCache()
{
    LinkRecord* rec = Context().currentRecord;
    return rec ? &rec->imageCache : nullptr;
}

ImageObject* CachedView(const LinkImageCache& cache)
{
    return reinterpret_cast<ImageObject*>(uintptr_t(cache.convertedImage));
}

void FreeLinkImageCache(LinkRecord* rec)
{
    // The lock belongs to the process and not to a record, so it is released even when rec is null
    // or its cache is empty.
    ReleaseRasterLock();
    if (rec && rec->imageCache.convertedImage)
        ClearCache(rec->imageCache);
}

void DropLinkImageCacheExcept(ImageObject* image)
{
    LinkImageCache* c = CurrentLinkImageCache();
    if (c && c->convertedImage && CachedView(*c) != image)
        ClearCache(*c);
    if (g_lock.image != image)
        ReleaseRasterLock();
}

ImageObject* TakeCachedImage(ImageObject* image)
{
    LinkImageCache* c = CurrentLinkImageCache();
    if (!image || !c || CachedView(*c) != image)
        return nullptr;
    // Allocation comes before any change: if it fails, the cache still owns the view and the lock
    // stands.
    auto* block = static_cast<ImageObject*>(AllocSharedMemory(sizeof(ImageObject)));
    if (!block)
        return nullptr;
    // Releasing the lock here would drop the raster that the new block is about to take over.
    if (g_lock.image == image)
        g_lock = {nullptr, nullptr};
    c->sourceImage = c->sourceDocument = c->convertedImage = c->noteMode = c->rotation = 0;
    memcpy(block, image, sizeof(ImageObject));   // the raster goes with its handle
    FreeHeap(image);
    return block;
}

int IsCachedImage(ImageObject* image)
{
    LinkImageCache* c = CurrentLinkImageCache();
    return image && c && CachedView(*c) == image ? 1 : 0;
}

int LockRaster(DocumentObject* document, ImageObject* image)
{
    if (!document || !image)
        return 0;
    // This test must precede IsImageLoaded, because a raster held by this lock is itself loaded
    // and would be refused below.
    if (g_lock.image == image && g_lock.document == document)
        return 1;
    if (IsImageLoaded(image))
        return 0;   // loaded by someone else, who also releases it
    // The old page is let go before the new load, so a failed load leaves no lock at all.
    ReleaseRasterLock();
    if (!KernelOk(KernelLoadPage(document, image))) {
        ReportLinkError(MSG_RasterNotLoaded);
        return 0;
    }
    g_lock = {image, document};
    return 1;
}

void ReleaseRasterLock()
{
    ImageObject* image = g_lock.image;
    // Clearing before the release makes a second call harmless, and a dead image is simply
    // forgotten.
    g_lock = {nullptr, nullptr};
    if (LooksAlive(image))
        KernelReleasePage(image, kReleaseRaster);
}

void ReleaseRasterLockFor(void* document, void* image)
{
    if (!g_lock.image || g_lock.document != document)
        return;
    // A null image matches whichever page of the document is locked.
    if (image && g_lock.image != image)
        return;
    ReleaseRasterLock();
}

void ReleaseLoadedRaster() { ReleaseRasterLock(); }

ImageObject* LockedRasterImage() { return g_lock.image; }

extern "C" void __cdecl FlushHostImageCache(void)
{
    const uint32_t hostId = Core().hostLinkId;
    // With a host id of 0 the loop ends at once; the companion is still notified.
    for (LinkRecord* rec = FirstLinkRecord(); rec && hostId; rec = NextLinkRecord(rec))
        if (rec->id == hostId) {
            FreeLinkImageCache(rec);
            break;
        }
    NotifyCompanionShutdown();
}

} // namespace qiv

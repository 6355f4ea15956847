// The per-link image cache and the raster lock.
//
// Each LinkRecord keeps the last view its link read (LinkImageCache: source image, source
// document, the converted view, note mode, rotation); the view is an image object of the
// library's heap that the cache owns. The one process-wide raster lock {image, document} is the
// page whose raster the library loaded on its own initiative and keeps loaded for the next read;
// releasing it drops that raster (KernelReleasePage mode 4). The cache used is always the one of
// the current link (the record of the link context).
#pragma once
#include <windows.h>
#include <stdint.h>
#include "core/LinkRecord.h"
#include "items/KernelApi.h"

namespace qiv {

constexpr uint32_t MSG_RasterNotLoaded = 4028;   // a page raster cannot be loaded

// The cache of the current link, or NULL without a current link record.
LinkImageCache* CurrentLinkImageCache();
// The view the cache holds, NULL when it is empty.
ImageObject* CachedView(const LinkImageCache& cache);

// Releases the raster lock, then deletes the record's cached view and clears its words. Called
// when the link's context is left at nesting 0, when a DIB read fails, by host entry 12 and when
// the cached view's source page is closed or changed.
void FreeLinkImageCache(LinkRecord* rec);
// When the current link's cache holds a view other than `image`, the view is deleted and the
// cache cleared; then the raster lock is released unless it is on `image`.
void DropLinkImageCacheExcept(ImageObject* image);
// The current link's cached view moved into a new block of the shared allocator, or NULL: only
// when the view is `image`. The cache is cleared and a lock on the image forgotten (not released).
ImageObject* TakeCachedImage(ImageObject* image);
// 1 when `image` is the current link's cached view.
int IsCachedImage(ImageObject* image);

// Loads the page's raster and keeps it locked: 1 when the lock is on the pair (already or now),
// 0 when either is missing, when the raster was loaded by someone else, or when the kernel cannot
// load it (message 4028).
int LockRaster(DocumentObject* document, ImageObject* image);
void ReleaseRasterLock();
// Releases the lock when it holds that document and, when one is given, that image.
void ReleaseRasterLockFor(void* document, void* image);
// The same as ReleaseRasterLock, under the name the open-item table and the shut-down use.
void ReleaseLoadedRaster();
// The pair under the lock (tests and diagnostics); NULL when there is none.
ImageObject* LockedRasterImage();

extern "C" {
// Host entry 12: frees the image cache of the host's own record, then tells the 16-bit companion
// that the host shuts down.
void __cdecl FlushHostImageCache(void);
}

} // namespace qiv

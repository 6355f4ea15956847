/*
 * Keeps, for each link item, a growable table of the items opened or created under it, and closes
 * them together with the pages that depend on them. AddOpenItem copies a filled record into a free
 * slot. Closing goes through CloseOpenItem, which drops cached conversions, closes dependent
 * pages, releases the objects and frees the slot last. The shared state is the table in the link
 * item and each record's inUse word: 0 free, 1 in use, 2 being closed. The value 2 lets closes
 * nest without releasing a record twice. Record pointers survive a close, but not AddOpenItem,
 * which can move the table.
 */
#include "items/OpenItems.h"
#include "items/ItemRefs.h"
#include "core/Errors.h"
#include "core/InterimEntries.h"
#include "core/LinkContext.h"
#include "core/LinkRecord.h"
#include "core/Memory.h"
#include "core/XQivUtil.h"
#include <string.h>

namespace qiv {

#if defined(_WIN32) && !defined(_WIN64)
// Checked only for 32-bit Windows, where a pointer is one word, so that offset = word number x 4:
// tempFile is word 7 at 28, linkOwned word 10 at 40.
static_assert(sizeof(OpenItemRecord) == 64, "OpenItemRecord is sixteen words");
static_assert(offsetof(OpenItemRecord, item) == 4 && offsetof(OpenItemRecord, parent) == 16, "");
static_assert(offsetof(OpenItemRecord, tempFile) == 28 && offsetof(OpenItemRecord, linkOwned) == 40, "");
static_assert(offsetof(OpenItemRecord, rotation) == 48 && offsetof(OpenItemRecord, attachedData) == 60, "");
#endif

namespace {

OpenItemRecord* Records(LinkItem* item) { return static_cast<OpenItemRecord*>(item->openItems); }

// Calls f(item) for every link item of every link record, in list order.
template <class F>
void ForEveryLinkItem(F f)
{
    for (LinkRecord* rec = FirstLinkRecord(); rec; rec = NextLinkRecord(rec))
        for (LinkItem* item = FirstLinkItem(rec); item; item = NextLinkItem(rec, item))
            f(item);
}

// Closes, in one link item, every in-use record that `match` picks; the scan starts again from
// the first record after each close, since closing one record can close others.
template <class M>
void CloseMatching(LinkItem* item, M match)
{
    bool again = true;
    while (again) {
        again = false;
        for (uint32_t i = 0; i < item->openItemCount; ++i) {
            OpenItemRecord* r = &Records(item)[i];
            // Testing for exactly 1 passes over records marked 2, whose close is still running
            // further up the stack; picking those again would keep this loop from ending.
            if (r->inUse == 1 && match(*r)) {
                CloseOpenItem(r, item);
                again = true;
                break;
            }
        }
    }
}

void FreeRecordExtras(OpenItemRecord* r)
{
    if (r->properties) {
        FreePropertyBlob(r->properties);
        r->properties = nullptr;
    }
    if (r->attachedData) {
        FreeAttachedDataList(r->attachedData);
        r->attachedData = nullptr;
    }
}

// Releases the objects of a record as its flags say (the record is still in use).
void ReleaseRecordObjects(const OpenItemRecord& r)
{
    // The kind decides which words of the reference count: both for a page, the document alone for
    // a document. Other kinds leave both null, and then nothing below is released.
    void* docWord = r.item.kind == ItemKindPage || r.item.kind == ItemKindDocument ? r.item.document : nullptr;
    void* imgWord = r.item.kind == ItemKindPage ? r.item.image : nullptr;
    // Objects that fail their checks are not the ones the record was made for: leave them.
    DocumentObject* doc = docWord ? CheckDocumentObject(docWord) : nullptr;
    ImageObject* img = imgWord ? CheckImageObject(imgWord) : nullptr;
    if ((docWord && !doc) || (imgWord && !img))
        return;

    // An opened page gives up its own page and image object only. Its document has a record of its
    // own, or belongs to the host, and stays open here.
    if (r.openedPage) {
        if (doc && img)
            KernelClosePage(doc, img, 0);
        if (img)
            FreeImageObject(img, r.linkOwned != 0);
        return;
    }
    if (!r.linkOwned)
        return;   // the host's own items keep their objects
    // The order matters: the page closes before its document, the file is deleted after the
    // document is closed, and the object blocks are freed last because the kernel calls still use
    // them.
    if (doc && img)
        KernelClosePage(doc, img, 0);
    if (doc)
        KernelCloseDocument(doc, kCloseCommit);
    else if (img)
        KernelReleasePage(img, kReleaseAll);
    if (r.tempFile && doc)
        KernelDeleteDocumentFile(doc);
    FreeSharedDocument(doc);
    FreeSharedImage(img);
}

} // namespace

uint32_t NextOpenItemCount(uint32_t count)
{
    // Computed in 64 bits so that the product cannot wrap. From an empty table the sizes run 16,
    // 40, 76, 130, 211, 332, 514, 787 and then 1008, where 1196 is cut to the maximum.
    uint64_t next = uint64_t(count) * 3 / 2 + 16;
    return next > kOpenItemTableMax ? kOpenItemTableMax : uint32_t(next);
}

// ---- Allocators -------------------------------------------------------------------------------

void* AllocSharedMemory(uint32_t bytes)
{
    for (;;) {
        if (void* p = VEZODOD_MemAlloc(bytes, XQIV_MEM_KERNEL_OBJECT))
            return p;
        // A nonzero answer ends the attempts; on zero the same request is made again, so the loop
        // lasts as long as the handler keeps answering zero.
        if (HandleLowMemory() != 0)
            return nullptr;
    }
}

void FreeSharedImage(ImageObject* image)
{
    if (!image)
        return;
    image->checkWord = 0;
    VEZODOD_MemFree(image);
}

void FreeSharedDocument(DocumentObject* document)
{
    if (!document)
        return;
    document->checkWord = 0;
    VEZODOD_MemFree(document);
}

ImageObject* AllocImageObject(bool shared)
{
    void* p = shared ? AllocSharedMemory(sizeof(ImageObject)) : AllocHeapZeroed(sizeof(ImageObject));
    // Clears the block whichever allocator it came from, so callers need not rely on the shared
    // one returning zeros.
    if (p)
        memset(p, 0, sizeof(ImageObject));
    return static_cast<ImageObject*>(p);
}

DocumentObject* AllocDocumentObject(bool shared)
{
    void* p = shared ? AllocSharedMemory(sizeof(DocumentObject)) : AllocHeapZeroed(sizeof(DocumentObject));
    if (p)
        memset(p, 0, sizeof(DocumentObject));
    return static_cast<DocumentObject*>(p);
}

void FreeImageObject(ImageObject* image, bool shared)
{
    if (!image)
        return;
    // The flag must be the one the object was allocated with, since the two kinds of block go back
    // to different allocators.
    if (shared) {
        FreeSharedImage(image);
    } else {
        image->checkWord = 0;
        FreeHeap(image);
    }
}

// ---- Records ----------------------------------------------------------------------------------

void InitOpenItemRecord(uint32_t kind, void* image, void* document, OpenItemRecord* out)
{
    memset(out, 0, sizeof *out);
    out->item = Ref(kind, image, document);
    out->parent = Ref(ItemKindNone, nullptr, nullptr);
}

OpenItemRecord* FindOpenItemIn(LinkItem* item, const ItemRef& ref)
{
    if (!item)
        return nullptr;
    for (uint32_t i = 0; i < item->openItemCount; ++i) {
        OpenItemRecord* r = &Records(item)[i];
        if (r->inUse == 1 && ItemRefEquals(r->item, ref))
            return r;
    }
    return nullptr;
}

OpenItemRecord* FindOpenItem(const ItemRef& ref)
{
    LinkItem* item = GetCurrentLinkItem();
    if (!item) {
        ReportLinkError(MSG_NoCurrentLinkItem);
        return nullptr;
    }
    return FindOpenItemIn(item, ref);
}

uint32_t AddOpenItem(const OpenItemRecord& record)
{
    LinkItem* item = GetCurrentLinkItem();
    if (!item) {
        ReportLinkError(MSG_NoCurrentLinkItem);
        return 0;
    }
    // Runs again after growing: the second pass then finds the first of the new slots. A slot
    // marked 2 is not free yet and is passed over.
    for (;;) {
        for (uint32_t i = 0; i < item->openItemCount; ++i) {
            OpenItemRecord* r = &Records(item)[i];
            if (!r->inUse) {
                *r = record;
                r->inUse = 1;
                return 1;
            }
        }
        if (item->openItemCount >= kOpenItemTableMax) {
            ReportLinkError(MSG_OpenItemTableFull);
            return 0;
        }
        uint32_t count = NextOpenItemCount(item->openItemCount);
        // Growing works on a copy of the pointer; the item's own pointer and count change only
        // once the larger block exists.
        void* block = item->openItems;
        if (!ReallocHeap(&block, count * uint32_t(sizeof(OpenItemRecord))))
            return 0;   // the table stays as it was
        OpenItemRecord* grown = static_cast<OpenItemRecord*>(block);
        // Zeroing the added part gives its slots inUse 0, which is what marks them free. Growing
        // from 16 to 40 clears the last 24 records.
        memset(grown + item->openItemCount, 0, (count - item->openItemCount) * sizeof(OpenItemRecord));
        item->openItems = grown;
        item->openItemCount = count;
    }
}

void CloseOpenItem(OpenItemRecord* record, LinkItem* item)
{
    if (!item)
        item = GetCurrentLinkItem();
    if (!item) {
        ReportLinkError(MSG_NoCurrentLinkItem);
        return;
    }
    if (!record || record->inUse != 1)
        return;
    const ItemRef self = record->item;
    // Done while the objects still exist, because cache entries are matched by object address and
    // a later object could be given the same one.
    DropCachedConversions(self, item->owner);
    if (self.kind == ItemKindDocument) {
        // A document the link owns is closed with the kernel below: no page opened from it may
        // outlive it in any link. The host's documents stay open; only this item's pages go.
        if (record->linkOwned)
            CloseChildPagesEverywhere(self);
        else
            CloseMatching(item, [&](const OpenItemRecord& r) { return ItemRefEquals(r.parent, self); });
    }
    if (record->inUse != 1)
        return;   // closed while its pages were
    record->inUse = 2;   // taken: no nested close reaches it again
    ReleaseRecordObjects(*record);
    FreeRecordExtras(record);
    record->inUse = 0;
}

uint32_t ForgetOpenItem(const ItemRef& ref)
{
    LinkItem* item = GetCurrentLinkItem();
    if (!item) {
        ReportLinkError(MSG_NoCurrentLinkItem);
        return 0;
    }
    OpenItemRecord* r = FindOpenItemIn(item, ref);
    if (!r)
        return 0;
    DropCachedConversions(ref, item->owner);
    // The pages opened from the document are still closed in full, though only in this link item.
    // The document's own objects are not touched.
    if (ref.kind == ItemKindDocument)
        CloseMatching(item, [&](const OpenItemRecord& c) { return ItemRefEquals(c.parent, ref); });
    FreeRecordExtras(r);
    r->inUse = 0;
    return 0;
}

void CloseChildPagesEverywhere(const ItemRef& ref)
{
    if (ref.kind != ItemKindDocument)
        return;
    ForEveryLinkItem([&](LinkItem* item) {
        CloseMatching(item, [&](const OpenItemRecord& r) { return ItemRefEquals(r.parent, ref); });
    });
}

void CloseItemEverywhere(const ItemRef& ref)
{
    // Pages go first, while their document is still open. For a page reference this call does
    // nothing and only the second pass counts.
    CloseChildPagesEverywhere(ref);
    ForEveryLinkItem([&](LinkItem* item) {
        CloseMatching(item, [&](const OpenItemRecord& r) { return ItemRefEquals(r.item, ref); });
    });
}

void CloseOpenPageEverywhere(const ItemRef& ref, uint32_t pageIndex)
{
    ForEveryLinkItem([&](LinkItem* item) {
        CloseMatching(item, [&](const OpenItemRecord& r) {
            // A page reference names its page by itself, so pageIndex is ignored; with a document
            // reference, pageIndex picks among the pages opened from it.
            if (ref.kind == ItemKindPage)
                return ItemRefEquals(r.item, ref);
            return ref.kind == ItemKindDocument && r.openedPage && ItemRefEquals(r.parent, ref) &&
                   r.pageIndex == pageIndex;
        });
    });
}

void DropCachedConversions(const ItemRef& ref, LinkRecord* rec)
{
    void* image = ref.kind == ItemKindPage ? ref.image : nullptr;
    void* document = ref.kind == ItemKindPage || ref.kind == ItemKindDocument ? ref.document : nullptr;
    if (!image && !document)
        return;
    ReleaseRasterLockFor(document, image);
    auto drop = [&](LinkRecord* r) {
        const LinkImageCache& c = r->imageCache;
        if (!c.convertedImage)
            return;
        // With a document reference there is no image to compare, so a cached view of whichever
        // page matches. A page must match in both words, and a page without a document matches
        // only an entry whose document word is 0.
        bool sameImage = image ? c.sourceImage == uint32_t(uintptr_t(image)) : true;
        bool sameDocument = c.sourceDocument == uint32_t(uintptr_t(document));
        // A document's cached views are those of its pages.
        if (sameImage && sameDocument)
            FreeLinkImageCache(r);
    };
    if (rec) {
        drop(rec);
        return;
    }
    for (LinkRecord* r = FirstLinkRecord(); r; r = NextLinkRecord(r))
        drop(r);
}

void DestroyOpenItemTable(LinkItem* item)
{
    if (!item || !item->openItems) {
        if (item)
            item->openItemCount = 0;
        return;
    }
    // The loaded raster is let go before the objects it may have been loaded from are released.
    ReleaseLoadedRaster();
    // Closing one entry can close later ones through the cascade; CloseOpenItem returns at once
    // for those, so one pass over the slots is enough. The item is passed along because it need
    // not be the current one.
    for (uint32_t i = 0; i < item->openItemCount; ++i)
        CloseOpenItem(&Records(item)[i], item);
    FreeHeap(item->openItems);
    item->openItems = nullptr;
    item->openItemCount = 0;
}

// ---- Link services ----------------------------------------------------------------------------

extern "C" void __cdecl CloseAllItems(void)
{
    LinkItem* item = GetCurrentLinkItem();
    if (!item) {
        ReportLinkError(MSG_NoCurrentLinkItem);
        return;
    }
    // Records the link does not own stay, except pages whose parent is a document closed here,
    // which go with it.
    CloseMatching(item, [](const OpenItemRecord& r) { return r.linkOwned != 0; });
}

extern "C" uint32_t __cdecl CloseItem(uint32_t kind, void* image, void* document)
{
    // File kinds are refused before the object checks.
    if (kind == ItemKindFile || kind == ItemKindFileName || kind == ItemKindFilePage ||
        kind == ItemKindMultiPageFile) {
        ReportLinkError(MSG_NotOwnItem);
        return 0;
    }
    uint32_t k = CheckItemKind(kind);
    // ItemKindNone as the answer to some other kind means the check rejected it, whereas
    // ItemKindNone asked for as such goes on to the table lookup.
    if (k == ItemKindNone && kind != ItemKindNone)
        return 0;
    if (k != ItemKindNone && !CheckItemRefObjects(k, image, document))
        return 0;
    LinkItem* item = GetCurrentLinkItem();
    if (!item) {
        ReportLinkError(MSG_NoCurrentLinkItem);
        return 0;
    }
    OpenItemRecord* r = FindOpenItemIn(item, Ref(kind, image, document));
    // An item without a record and one owned by the host get the same message, and neither is
    // closed.
    if (!r || !r->linkOwned) {
        ReportLinkError(MSG_NotOwnItem);
        return 0;
    }
    CloseOpenItem(r, item);
    return 1;
}

} // namespace qiv

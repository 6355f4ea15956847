// The open-item table of a link item: every item that a link opened or created through the item
// services (pages opened from documents, blank pages, imported documents, converted copies, new
// documents) has a record there. The table decides who may close an item and how its objects are
// released, and closing cascades: a document takes the pages opened from it along, in every link.
// Also the allocators of the objects the image kernel fills.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "core/QivLinkTypes.h"
#include "core/LinkItem.h"
#include "items/KernelApi.h"

namespace qiv {

struct LinkRecord;

// One record: sixteen 32-bit words.
struct OpenItemRecord {
    uint32_t inUse;              // 0: 1 while the slot is in use
    ItemRef item;                // 1-3
    ItemRef parent;              // 4-6: the document a page was opened from, else {2, NULL, NULL}
    uint32_t tempFile;           // 7: the document's file is temporary, deleted with the item
    uint32_t tempConversion;     // 8: temporary conversion result, deleted also at hand-off
    uint32_t openedFromFile;     // 9: the library opened the document from a file
    uint32_t linkOwned;          // 10: the link owns the item; its objects are shared blocks
    uint32_t openedPage;         // 11: a page opened from a document by OpenItemPage
    uint32_t rotation;           // 12: link-side rotation in degrees
    uint32_t pageIndex;          // 13: page index of a page opened from a document
    void* properties;            // 14: PropertyBlob going with the item, or NULL
    void* attachedData;          // 15: head of the AttachedDataNode list, or NULL
};

constexpr uint32_t kOpenItemTableMax = 1008;
// The count after `count`: count x 3 / 2 + 16, at most 1008.
uint32_t NextOpenItemCount(uint32_t count);

// ---- Allocators -------------------------------------------------------------------------------
// VEZODOD_MemAlloc(bytes, 0), asking the low-memory handler after each failure until it gives up.
void* AllocSharedMemory(uint32_t bytes);
// Clear the check word, then VEZODOD_MemFree; NULL is ignored.
void FreeSharedImage(ImageObject* image);
void FreeSharedDocument(DocumentObject* document);
// Zero-filled objects from the shared allocator or from the library's heap.
ImageObject* AllocImageObject(bool shared);
DocumentObject* AllocDocumentObject(bool shared);
// Clears the check word and frees the block to where it came from.
void FreeImageObject(ImageObject* image, bool shared);

// ---- Records and table operations ------------------------------------------------------------
// Clears the record, stores the reference and {2, NULL, NULL} as parent.
void InitOpenItemRecord(uint32_t kind, void* image, void* document, OpenItemRecord* out);

// The first in-use record of the current link item for the reference; NULL when none (4024
// without a current link item).
OpenItemRecord* FindOpenItem(const ItemRef& ref);
// The same in the given link item, without messages.
OpenItemRecord* FindOpenItemIn(LinkItem* item, const ItemRef& ref);
// Copies the record into a free slot of the current link item's table, growing the table when
// none is free; 0 on failure (4024, 4033 when full, nothing changed when growing fails).
uint32_t AddOpenItem(const OpenItemRecord& record);
// Closes the record's item and frees the slot (item NULL: the current link item).
void CloseOpenItem(OpenItemRecord* record, LinkItem* item);
// Drops the record and what goes with it, leaving the item's objects to the caller. 0 always.
uint32_t ForgetOpenItem(const ItemRef& ref);
void CloseChildPagesEverywhere(const ItemRef& ref);
void CloseItemEverywhere(const ItemRef& ref);
void CloseOpenPageEverywhere(const ItemRef& ref, uint32_t pageIndex);
// Releases the loaded raster when it belongs to the item and frees cached conversions of it in
// the link record (NULL: every link record).
void DropCachedConversions(const ItemRef& ref, LinkRecord* rec);

// Closes every record of the link item and frees its table. Called when the item is destroyed
// and when a call into the link for the item ends (its busy count back to 0).
void DestroyOpenItemTable(LinkItem* item);

// ---- Link services (C convention) ------------------------------------------------------------
extern "C" {
void __cdecl CloseAllItems(void);                                              // 61
uint32_t __cdecl CloseItem(uint32_t kind, void* image, void* document);        // 62
}

} // namespace qiv

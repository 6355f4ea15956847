// Interim entries: the table entries and the initialisation and shut-down steps that belong to
// later parts of the library. Each stands in for its real operation until that part lands, which
// then replaces it (the table entry in ServiceTable.cpp or HostGate.cpp points to the real
// function, and the interim one here goes away).
//
// Every interim entry reports success, except where success would make a caller that already
// works go astray: an entry that would hand out something (an item, a text, a list, a handle, a
// path), answer a question (Is..., Query..., Check...) or take something over (a drop, an item for
// the host) answers its failure value instead, so that callers never use results that were never
// made. The C convention of both tables lets an interim entry ignore its arguments.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "core/QivLinkTypes.h"

namespace qiv {

// LinkServiceTable entries of later parts.
uint32_t QIV_CDECL Interim_ReservedService8();
uint32_t QIV_CDECL Interim_ReservedService9();

// HostEntryTable entries of later parts.

// Steps of process attach, initialisation and shut-down that belong to later parts.
bool LoadFormatCodeNames();            // initialisation; false fails it (formats/FormatRegistry.cpp)
void UnloadOcrEngines();              // formats/ocr/OcrEngines.cpp
void ReleaseLoadedRaster();      // items/ImageCache.cpp
void FreeFormatLists();
void FreeLinksMenuIdMap();
void FreeBandBuffer();
void FreeFormatCodeNames();
void FreeViewerLibrary();             // formats/Viewer.cpp
void NotifyCompanionShutdown();
// A call into the 16-bit companion with a function code and ten arguments; its answer.
uint32_t CallCompanion(uint32_t code, const uint32_t args[10]);
// The module name of a 16-bit link, asked of the companion (code 19) and copied out of its 16-bit
// memory into name (chars characters); false when there is none.
struct LinkRecord;
bool GetLink16ModuleName(LinkRecord* rec, wchar_t* name, size_t chars);
// The deferred destruction of link items marked for it (links/LinkItems.cpp).
void DestroyDeletedLinkItems();
// The path of the link module that the link loader is loading now, or NULL (core/LinkCalls.cpp).
const wchar_t* CurrentLinkLoadPath();

// Branches of the core's leaf services that lead to later parts.
// FillComboBox: whether the text is a native format name of the format registry
// (formats/FormatRegistry.cpp).
bool IsNativeFormatName(const wchar_t* name);
// ServiceControl type 3: sets the kernel object's level (items/ObjectLevel.cpp; the compatibility
// build's in compat/ExportKinds.cpp); its answer.
uint32_t SetKernelObjectLevel(void* object, uint32_t level);


// Steps of the link context and the link loader that belong to later parts.
struct LinkItem;
struct LinkInfo;
// Registers the pending preference pages of the record's items (phase 1 or 0; links/PrefPages.h).
void RegisterPendingPages(LinkRecord* rec, int phase);
// Closes the items that the link item opened or created (its OpenItemTable; items/OpenItems.h).
void DestroyOpenItemTable(LinkItem* item);
// Releases the link's last converted image (items/ImageCache.h).
void FreeLinkImageCache(LinkRecord* rec);
// The six entry points of a 16-bit link: the forwarders to its 16-bit side.
void FillLink16Forwarders(LinkInfo* info);
// Loads a 16-bit module through the companion: a status word (two low bits 0: loaded).
uint32_t Load16BitLink(const wchar_t* path, uint32_t quiet);
// Nonzero when the companion reports a 16-bit module of that name.
uint32_t Is16BitModuleLoaded(const wchar_t* name);
} // namespace qiv

namespace qiv {
// Releases the process-wide raster lock when it holds that document and (when given) that image
// (items/ImageCache.cpp).
void ReleaseRasterLockFor(void* document, void* image);
// Free the property blob and the attached-data list that go with an open item (items/Properties.cpp).
void FreePropertyBlob(void* blob);
void FreeAttachedDataList(void* head);
} // namespace qiv

namespace qiv {
// The note drawing of the reads (items/DrawItems.cpp). CountPageNotes: the notes that a read with
// this note mode burns into a page's view (mode 1 none, 4 only notes of type 3, else every visible
// note); 1 counted, 0 failed. BurnNotes draws them into the target.
uint32_t CountPageNotes(void* image, void* document, uint32_t noteMode, uint32_t* count);
uint32_t BurnNotes(void* target, void* source, void* document, uint32_t noteMode);
} // namespace qiv

namespace qiv {
// Document summaries and attached data (document properties): a PropertyBlob built from a
// DocProperties record (NULL with *noFlags 1 when it asks for nothing), written as a document's
// properties (1 also for NULL), and an AttachedDataNode list applied to a page (items/Properties.h).
void* BuildPropertyBlob(const void* properties, uint32_t* noFlags);
uint32_t WriteDocumentProperties(void* document, void* blob);
uint32_t ApplyAttachedData(void* document, void* image, void* list);
} // namespace qiv

namespace qiv {
// The export check's question to the format registry (formats/FormatRegistry.cpp): what it knows of an export
// format name once the name's alias is resolved: its export class (6 or 7, 3 for an unknown name)
// and whether the format holds several pages (non-zero).
struct ExportFormatTraits {
    uint32_t formatClass;
    uint32_t multiPage;
};
ExportFormatTraits LookupExportFormatTraits(const wchar_t* name);
} // namespace qiv

// LinkRecord: one link module, or the host itself. All records form one circular list whose
// head is process-wide; a new record is inserted first, so the host's record, made first,
// stands last.
//
// The hand-shake gate makes the host's record and the entry gate makes a link's (or turns a fake
// one real); FreeRemainingLinkRecords is the unload's last resort. Freeing a record at the end of
// its context (with its module and 16-bit handle) belongs to the link context code.
#pragma once
#include "BuildSwitch.h"
#include <windows.h>
#include <stdint.h>
#include "core/QivLinkTypes.h"
#include "core/LinkItem.h"

namespace qiv {

enum LinkRecordState : uint32_t {
    LRS_Initialised = 0x1,
    LRS_Terminating = 0x2,
    LRS_PagesPending = 0x4,
    LRS_Fake = 0x10,
};

// The link's last converted image (per-link image cache, items/ImageCache.h): the view the link
// read last, made of the source page with the note mode and the rotation it was read with.
struct LinkImageCache {
    uint32_t sourceImage;            // ImageObject of the page
    uint32_t sourceDocument;         // its DocumentObject, or 0
    uint32_t convertedImage;         // the view, an ImageObject the cache owns; 0 when empty
    uint32_t noteMode;
    uint32_t rotation;               // degrees
};

// Head of a circular list of LinkItems (refers to itself when empty).
struct LinkItemListHead {
    LinkItem* next;
    LinkItem* prev;
};

struct LinkRecord {
    LinkRecord* next;                // circular list of all records
    LinkRecord* prev;
    uint32_t id;                     // from the process-wide counter, starting at 1
    uint32_t is16Bit;                // 1 for a module registered through the 16-bit bridge
    uint32_t handle16;               // 16:16 address given at a 16-bit registration
    HMODULE module;                  // module / 16-bit instance / host instance; 0 while fake
    wchar_t* name;                   // own copy of the module's path ("TESSARIN.EXE" for the host)
    uint32_t level;                  // effective interface level
    uint32_t state;                  // LinkRecordState bits
    uint32_t nesting;                // nesting count of the link's context; 1 for the host
    LinkInfo info;                   // copy of the module's LinkInfo (44 bytes)
    PrefPageCallbackTable pages;     // copy of the PrefPageCallbackTable
    LinkItemListHead items;          // the link's LinkItems
    uint32_t references;             // extra hand-shakes of the host (host record only)
    LinkImageCache imageCache;
    HMODULE resourceModule;          // written by the link's LE_InitializeEx
};

// The process-wide list. Its head is a bare pair of links; empty when it refers to itself.
void EmptyLinkRecordList();
bool IsLinkRecordListEmpty();
// The first record, or NULL.
LinkRecord* FirstLinkRecord();
// The record after `rec` in list order, or NULL at the end.
LinkRecord* NextLinkRecord(LinkRecord* rec);
void InsertLinkRecordFirst(LinkRecord* rec);
void UnlinkLinkRecord(LinkRecord* rec);
// The next link id of the process-wide counter.
uint32_t NextLinkId();

// A zero-filled record with its own copy of `name` and an empty item list, or NULL (nothing
// made) when the heap is exhausted.
LinkRecord* AllocLinkRecord(const wchar_t* name);
// Frees the record's name and the record; it must already be out of the list.
void FreeLinkRecordBlock(LinkRecord* rec);

LinkRecord* FindLinkRecord(uint32_t id);
inline LinkRecord* GetLinkRecord(uint32_t id) { return FindLinkRecord(id); }
// The first record, in list order, whose name equals `name` without regard to case.
// The record of that module path; matchCase compares with regard to case.
LinkRecord* FindLinkRecordByName(const wchar_t* name, bool matchCase = false);
// How the entry gate matches a 32-bit module's path with the record names: with regard to case in
// the compatibility build (the 16-bit registration always ignores case).
constexpr bool kEntryGateMatchesCase = kCompatBuild;

// Frees every record left in the list with its items and, unless it is the host's own, its
// module. Used when the host unloads with links that were never terminated.
void FreeRemainingLinkRecords();

// Items of a record.
void InitLinkItemList(LinkItemListHead* head);
LinkItem* FirstLinkItem(LinkRecord* rec);
LinkItem* NextLinkItem(LinkRecord* rec, LinkItem* item);
// The item of `rec` with this id in any state, or NULL.
LinkItem* FindLinkItem(LinkRecord* rec, uint32_t id);

} // namespace qiv

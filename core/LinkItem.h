// LinkItem: one item of a link (for a link module, one button on the link bar). Only the fields
// the core needs so far are here: the list links, the id, the owner, the state, the busy count and
// the last error. The link-item code extends the record with its window, data, menus, open items,
// temporary files and images.
#pragma once
#include <windows.h>
#include <stdint.h>

namespace qiv {

struct LinkRecord;
struct TempFileNode;

enum LinkItemState : uint32_t {
    LIS_Alive = 0x1,
    LIS_Deleted = 0x2,               // marked for destruction; live lookups no longer see it
    LIS_PageParked = 0x4,            // the page's controls are parked in the item's page window
    LIS_WindowDestroyed = 0x8,       // the button window is destroyed (or being destroyed)
    LIS_CapsChanged = 0x10,          // capabilities changed, waiting for the idle pass
    LIS_NoticeRequested = 0x20,      // notice (command 0x6004) waiting for the idle pass
    LIS_OkAcknowledged = 0x40,       // set before IDOK / IDCANCEL reaches the link
    LIS_Fake = 0x80,                 // made from the link cache; its link is not loaded
    LIS_OwnsDescription = 0x100,     // the item data is a CachedLinkItemDesc freed with the item
};

constexpr size_t kLastErrorChars = 512;   // 511 characters and the terminator

struct LinkItem {
    LinkItem* next;                  // circular list of the owner's items
    LinkItem* prev;
    uint32_t id;                     // unique, never 0 or -1
    LinkRecord* owner;
    uint32_t state;                  // LinkItemState bits
    uint32_t busy;                   // busy count of calls in progress for the item
    uint32_t verbose;                // 1: every message raised for the item is shown
    uint32_t lastError;              // last MessageId, 0 after clearing
    wchar_t lastErrorText[kLastErrorChars];
    TempFileNode* tempFiles;         // kept temporary files, newest first (core/TempFiles.h)

    // The item's button and what the link keeps for it (links/LinkItems.h).
    HWND button;                     // the link button; NULL for the host's own items
    uint32_t data;                   // the link's own value, or the CachedLinkItemDesc while fake
    uint32_t pageState;              // 0 none, 1 pending, 2 registered, 3 unregistering, 4 dead
    uint32_t pageTries;              // page registration attempts made
    wchar_t* name;                   // heap copy of the noun title once the page is registered
    HWND pageWindow;                 // the item's own page window (parked page controls)
    HMENU menu;                      // menu 4178 of the resource library
    HMENU contextMenu;               // its submenu 0; the link adds its entries to it
    uint32_t dib16;                  // 16:16 address of a packed DIB made by the 16-bit bridge
    HICON cachedIcon;                // kept by CacheLinkItemImages
    HBITMAP cachedBitmap;
    uint32_t openItemCount;          // items the link opened or created
    void* openItems;                 // their OpenItemTable
};

inline bool IsLiveLinkItem(const LinkItem* item)
{
    return item && (item->state & LIS_Alive) && !(item->state & LIS_Deleted);
}

} // namespace qiv

namespace qiv {
// Takes the item out of its owner's list and frees it, after releasing what the item owns
// (ReleaseLinkItemResources).
void FreeLinkItem(LinkItem* item);
// Releases what a link item owns outside its record: deletes its kept temporary files and
// forgets the helper programs it launched. Part of every destruction of an item.
void ReleaseLinkItemResources(LinkItem* item);
// A zero-filled item of `owner` with the next item id, alive, inserted last in the owner's
// list; NULL when the heap is exhausted.
LinkItem* AllocLinkItem(LinkRecord* owner);
} // namespace qiv

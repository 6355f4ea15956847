// LinkItem: one item of a link (for a link module, one button on the link bar). Only the fields
// the core needs so far are here: the list links, the id, the owner, the state, the busy count and
// the last error. The link-item code extends the record with its window, data, menus, open items,
// temporary files and images.
#pragma once
#include <windows.h>
#include <stdint.h>

namespace qiv {

struct LinkRecord;

enum LinkItemState : uint32_t {
    LIS_Alive = 0x1,
    LIS_Deleted = 0x2,
    LIS_WindowDestroyed = 0x4,
    LIS_Fake = 0x10,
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
};

inline bool IsLiveLinkItem(const LinkItem* item)
{
    return item && (item->state & LIS_Alive) && !(item->state & LIS_Deleted);
}

} // namespace qiv

namespace qiv {
// Takes the item out of its owner's list and frees it.
void FreeLinkItem(LinkItem* item);
// A zero-filled item of `owner` with the next item id, alive, inserted last in the owner's
// list; NULL when the heap is exhausted.
LinkItem* AllocLinkItem(LinkRecord* owner);
} // namespace qiv

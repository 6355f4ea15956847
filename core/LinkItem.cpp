// The parts of a LinkItem's life that the core needs; the link-item code extends them.
#include "core/LinkItem.h"
#include "core/LinkRecord.h"
#include "links/LinkItems.h"
#include "core/Launch.h"
#include "core/TempFiles.h"
#include <stdlib.h>

namespace qiv {
namespace {
uint32_t g_nextItemId = 1;
}

LinkItem* AllocLinkItem(LinkRecord* owner)
{
    if (!owner)
        return nullptr;
    LinkItem* item = static_cast<LinkItem*>(calloc(1, sizeof(LinkItem)));
    if (!item)
        return nullptr;
    // After 0xFFFFFFFE has been handed out the next item gets 1 again; the link context uses 0 for
    // no current item.
    if (g_nextItemId == 0 || g_nextItemId == 0xFFFFFFFFu)
        g_nextItemId = 1;   // ids are never 0 or -1
    item->id = g_nextItemId++;
    item->owner = owner;
    item->state = LIS_Alive;
    // The owner's list head is treated as an item, which works only while next and prev are the
    // first two fields of both types. An empty head refers to itself, so the append needs no
    // special case.
    LinkItem* head = reinterpret_cast<LinkItem*>(&owner->items);
    item->next = head;
    item->prev = owner->items.prev;
    owner->items.prev->next = item;
    owner->items.prev = item;
    return item;
}

void ReleaseLinkItemResources(LinkItem* item)
{
    if (!item)
        return;
    DeleteTempFileList(item);
    ForgetItemProcesses(item);
}

void FreeLinkItem(LinkItem* item)
{
    if (!item)
        return;
    TearDownLinkItem(item);
    ReleaseLinkItemResources(item);
    // A linked item has both links set; one without them is just freed.
    if (item->next && item->prev) {
        item->prev->next = item->next;
        item->next->prev = item->prev;
    }
    free(item);
}

} // namespace qiv

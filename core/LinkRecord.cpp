/*
 * Keeps all link records in one circular list, closed by a static head, and gives each record a
 * similar list for its items. Both heads are cast to the element type so that inserting and
 * unlinking need no empty-list case, and the First and Next functions turn the head back into null
 * for callers. Records are allocated unlinked; they must be unlinked again before their block is
 * freed.
 */
#include "core/LinkRecord.h"
#include "core/CoreState.h"
#include <stdlib.h>
#include <wchar.h>

namespace qiv {
namespace {

// Head of the circular record list: only its two links are used.
struct RecordListHead {
    // These two must match the first two fields of LinkRecord in order and type, and nothing else
    // may be reached through the cast head.
    LinkRecord* next;
    LinkRecord* prev;
};
RecordListHead g_head = {reinterpret_cast<LinkRecord*>(&g_head), reinterpret_cast<LinkRecord*>(&g_head)};
uint32_t g_nextLinkId = 1;

LinkRecord* HeadAsRecord() { return reinterpret_cast<LinkRecord*>(&g_head); }

LinkItem* ItemHead(LinkRecord* rec) { return reinterpret_cast<LinkItem*>(&rec->items); }

} // namespace

void EmptyLinkRecordList()
{
    // Drops the links only; records still in the list are not freed.
    g_head.next = HeadAsRecord();
    g_head.prev = HeadAsRecord();
}

bool IsLinkRecordListEmpty() { return g_head.next == HeadAsRecord() || g_head.next == nullptr; }

LinkRecord* FirstLinkRecord() { return IsLinkRecordListEmpty() ? nullptr : g_head.next; }

LinkRecord* NextLinkRecord(LinkRecord* rec)
{
    if (!rec || rec->next == HeadAsRecord())
        return nullptr;
    return rec->next;
}

void InsertLinkRecordFirst(LinkRecord* rec)
{
    rec->next = g_head.next;
    rec->prev = HeadAsRecord();
    g_head.next->prev = rec;
    g_head.next = rec;
}

void UnlinkLinkRecord(LinkRecord* rec)
{
    // Cleared links mark a record that is in no list, so unlinking it a second time does nothing.
    if (!rec->next || !rec->prev)
        return;
    rec->prev->next = rec->next;
    rec->next->prev = rec->prev;
    rec->next = rec->prev = nullptr;
}

uint32_t NextLinkId() { return g_nextLinkId++; }

void InitLinkItemList(LinkItemListHead* head)
{
    head->next = reinterpret_cast<LinkItem*>(head);
    head->prev = reinterpret_cast<LinkItem*>(head);
}

LinkRecord* AllocLinkRecord(const wchar_t* name)
{
    LinkRecord* rec = static_cast<LinkRecord*>(calloc(1, sizeof(LinkRecord)));
    if (!rec)
        return nullptr;
    // A null name is stored as an empty string, so a record made here has a name to compare.
    rec->name = _wcsdup(name ? name : L"");
    if (!rec->name) {
        free(rec);
        return nullptr;
    }
    // The zeroed links must be turned to the head itself first, because appending an item writes
    // through items.prev.
    InitLinkItemList(&rec->items);
    return rec;
}

void FreeLinkRecordBlock(LinkRecord* rec)
{
    if (!rec)
        return;
    free(rec->name);
    free(rec);
}

LinkRecord* FindLinkRecord(uint32_t id)
{
    for (LinkRecord* rec = FirstLinkRecord(); rec; rec = NextLinkRecord(rec))
        if (rec->id == id)
            return rec;
    return nullptr;
}

LinkRecord* FindLinkRecordByName(const wchar_t* name, bool matchCase)
{
    if (!name)
        return nullptr;
    // New records go in at the front, so of two records with the same name the newer one is found.
    for (LinkRecord* rec = FirstLinkRecord(); rec; rec = NextLinkRecord(rec))
        if (rec->name && (matchCase ? wcscmp(rec->name, name) : _wcsicmp(rec->name, name)) == 0)
            return rec;
    return nullptr;
}

LinkItem* FirstLinkItem(LinkRecord* rec)
{
    if (!rec || rec->items.next == ItemHead(rec))
        return nullptr;
    return rec->items.next;
}

LinkItem* NextLinkItem(LinkRecord* rec, LinkItem* item)
{
    if (!rec || !item || item->next == ItemHead(rec))
        return nullptr;
    return item->next;
}

LinkItem* FindLinkItem(LinkRecord* rec, uint32_t id)
{
    for (LinkItem* item = FirstLinkItem(rec); item; item = NextLinkItem(rec, item))
        if (item->id == id)
            return item;
    return nullptr;
}

void FreeRemainingLinkRecords()
{
    // Starts from the head again each round because the record just handled is gone; the item loop
    // ends because FreeLinkItem unlinks each item.
    while (LinkRecord* rec = FirstLinkRecord()) {
        UnlinkLinkRecord(rec);
        while (LinkItem* item = FirstLinkItem(rec))
            FreeLinkItem(item);
        // Id 0 never counts as the host, even while hostLinkId is 0 too.
        bool host = rec->id != 0 && rec->id == Core().hostLinkId;
        // A module whose context is still entered may have code on the stack: it stays loaded.
        if (!host && !rec->is16Bit && rec->module && !(rec->state & LRS_Fake) && rec->nesting == 0)
            FreeLibrary(rec->module);
        FreeLinkRecordBlock(rec);
    }
}

} // namespace qiv

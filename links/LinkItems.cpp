/*
 * Creates, finds, calls and destroys the link items listed on each LinkRecord, and reports their
 * changes to the host. CreateService() takes over a matching fake item or builds a new one; calls
 * then go to the fake entries or to the link's own, as LIS_Fake says. A link's request to destroy
 * an item only marks it, and DestroyDeletedLinkItems() frees it once nobody is inside the link.
 * Changes are likewise flagged on the item and handled later by ProcessLinkItemNotifications().
 * Ids are unique over all records, so code that may outlive an item keeps its id and looks it up
 * again.
 */
#include "core/ResourceIds.h"
#include "links/LinkItems.h"
#include "links/ItemImages.h"
#include "links/LinkButton.h"
#include "links/LinkCache.h"
#include "core/Bind.h"
#include "core/Checks.h"
#include "core/CoreState.h"
#include "core/Errors.h"
#include "core/Guard.h"
#include "core/InterimEntries.h"
#include "core/LinkContext.h"
#include "core/LinkLoaderState.h"
#include "core/Memory.h"
#include "core/Progress.h"
#include "core/ServiceTable.h"
#include <stdlib.h>
#include <vector>
#include <wchar.h>

namespace qiv {

uint32_t g_lastItemCaps;   // the caps of the last answer of a link to a query

namespace {

uint32_t g_nextItemId = 1;
uint32_t g_notificationPending;

constexpr uint32_t MSG_NoFreeSlot = 4055;
constexpr uint32_t MSG_PagePassRunning = 4060;
// While this is set, CreateService() refuses new items for the record and
// DestroyDeletedLinkItems() frees none of its items, so neither changes the list under the pass.
constexpr uint32_t kPagePassState = 0x8;   // LinkRecord state while its preference-page pass runs
constexpr int kTitleChars = 100;

template <class Proc>
Proc Callback(HostCallbackProc p) { return reinterpret_cast<Proc>(p); }

HostCallbackTable* Host() { return Core().hostCallbacks; }

// The record's own pair of links serves as the list head, viewed as a LinkItem; this needs next
// and prev to lie at the same offsets in both. The list is a ring: with A in it, inserting B gives
// head, B, A and back to head.
void InsertItemFirst(LinkRecord* rec, LinkItem* item)
{
    LinkItem* head = reinterpret_cast<LinkItem*>(&rec->items);
    item->prev = head;
    item->next = rec->items.next;
    rec->items.next->prev = item;
    rec->items.next = item;
}

void UnlinkItem(LinkItem* item)
{
    if (item->next && item->prev) {
        item->prev->next = item->next;
        item->next->prev = item->prev;
    }
    item->next = item->prev = nullptr;
}

// 0 is the failure answer of CreateService() and 0xFFFFFFFF means all items in DestroyService(),
// so neither is given out: after 0xFFFFFFFE the counter wraps past both to 1. An id that
// FindLinkItem() still finds is skipped too.
uint32_t NextFreeItemId()
{
    for (;;) {
        uint32_t id = g_nextItemId++;
        if (id == 0 || id == 0xFFFFFFFFu)
            continue;
        if (!FindLinkItem(id))
            return id;
    }
}

} // namespace

void SetItemIdCounter(uint32_t next) { g_nextItemId = next; }

// Releases what the item holds but neither unlinks nor frees the item itself. The handles and
// pointers released here are nulled, so a second call doesn't release them again.
void TearDownLinkItem(LinkItem* item)
{
    HostCallbackTable* host = Host();
    if (item->button) {
        if (host && host->RemoveLinkButton)
            Callback<uint32_t(WINAPI*)(HWND)>(host->RemoveLinkButton)(item->button);
        // Only an item with a button took a slot in CreateService(), so only such an item gives
        // one back.
        ++LoaderState().freeSlots;
        if (!(item->state & LIS_WindowDestroyed)) {
            item->state |= LIS_WindowDestroyed;
            if (IsWindow(item->button))
                DestroyWindow(item->button);
        }
        item->button = nullptr;
    }
    if (item->menu)
        DestroyMenu(item->menu);   // its submenu, the context menu, goes with it
    item->menu = nullptr;
    item->contextMenu = nullptr;
    DestroyOpenItemTable(item);
    // The data is a CachedLinkItemDesc only while LIS_OwnsDescription is set; otherwise it is the
    // link's own value and must not be freed here.
    if ((item->state & LIS_OwnsDescription) && item->data)
        FreeCachedLinkItemDesc(reinterpret_cast<CachedLinkItemDesc*>(item->data));
    item->state &= ~LIS_OwnsDescription;
    item->data = 0;
    if (item->cachedIcon)
        DestroyIcon(item->cachedIcon);
    if (item->cachedBitmap)
        DeleteObject(item->cachedBitmap);
    item->cachedIcon = nullptr;
    item->cachedBitmap = nullptr;
    free(item->name);
    item->name = nullptr;
}

HMODULE ResourceModule()
{
    return Core().resourceModule ? Core().resourceModule : GetModuleHandleW(nullptr);
}

bool IsHostLinkRecord(const LinkRecord* rec) { return rec && rec->id != 0 && rec->id == Core().hostLinkId; }
bool IsFakeItem(const LinkItem* item) { return item && (item->state & LIS_Fake); }

// ---- Lookups ------------------------------------------------------------------------------------

LinkItem* FindLinkItemOfCurrentLink(uint32_t id)
{
    LinkRecord* rec = Context().currentRecord;
    return rec ? FindLinkItem(rec, id) : nullptr;
}

LinkItem* FindLiveItemOfCurrentLink(uint32_t id)
{
    LinkItem* item = FindLinkItemOfCurrentLink(id);
    return IsLiveLinkItem(item) ? item : nullptr;
}

LinkItem* FindLinkItem(uint32_t id)
{
    for (LinkRecord* rec = FirstLinkRecord(); rec; rec = NextLinkRecord(rec))
        if (LinkItem* item = FindLinkItem(rec, id))
            return item;
    return nullptr;
}

LinkItem* FindLinkItemByWindow(HWND button)
{
    // An item without a button, such as the host's own, stores null here and would match a null
    // window.
    if (!button)
        return nullptr;
    for (LinkRecord* rec = FirstLinkRecord(); rec; rec = NextLinkRecord(rec))
        for (LinkItem* item = FirstLinkItem(rec); item; item = NextLinkItem(rec, item))
            if (item->button == button)
                return item;
    return nullptr;
}

LinkItem* FindLiveLinkItemByWindow(HWND button)
{
    if (!button)
        return nullptr;
    for (LinkRecord* rec = FirstLinkRecord(); rec; rec = NextLinkRecord(rec))
        for (LinkItem* item = FirstLinkItem(rec); item; item = NextLinkItem(rec, item))
            if (item->button == button && IsLiveLinkItem(item))
                return item;
    return nullptr;
}

LinkItem* FindLinkItemByName(const wchar_t* name)
{
    if (!name)
        return nullptr;
    for (LinkRecord* rec = FirstLinkRecord(); rec; rec = NextLinkRecord(rec))
        for (LinkItem* item = FirstLinkItem(rec); item; item = NextLinkItem(rec, item))
            if (item->name && wcscmp(item->name, name) == 0)
                return item;
    return nullptr;
}

// Tests for life inside the loop rather than on the first match, so a dying item of the same name
// doesn't hide a live one.
LinkItem* FindLiveLinkItemByName(const wchar_t* name)
{
    if (!name)
        return nullptr;
    for (LinkRecord* rec = FirstLinkRecord(); rec; rec = NextLinkRecord(rec))
        for (LinkItem* item = FirstLinkItem(rec); item; item = NextLinkItem(rec, item))
            if (item->name && IsLiveLinkItem(item) && wcscmp(item->name, name) == 0)
                return item;
    return nullptr;
}

// An empty noun matches nothing, so an item whose link gives no title can't take over a fake one.
// Case is ignored: "Scan" finds "SCAN".
LinkItem* FindLiveFakeItemByNoun(LinkRecord* rec, const wchar_t* noun)
{
    if (!rec || !noun || !noun[0])
        return nullptr;
    for (LinkItem* item = FirstLinkItem(rec); item; item = NextLinkItem(rec, item)) {
        // Without LIS_OwnsDescription the data need not point to a description, so the flag is
        // checked before the cast below.
        if (!IsLiveLinkItem(item) || !IsFakeItem(item) || !(item->state & LIS_OwnsDescription) || !item->data)
            continue;
        const auto* desc = reinterpret_cast<const CachedLinkItemDesc*>(item->data);
        if (desc->noun && _wcsicmp(desc->noun, noun) == 0)
            return item;
    }
    return nullptr;
}

// ---- Calls into the item's link ----------------------------------------------------------------

uint32_t CallLinkQuery(LinkRecord* rec, uint32_t itemId, uint32_t data, uint32_t code, void* out)
{
    // Written as a pointer whatever the code asks for, so out must have room for one. It is
    // cleared again after a fault, and the caller never sees a half-made result.
    if (out)
        *static_cast<void**>(out) = nullptr;
    if (!rec)
        return 0;
    LE_QueryProc query = rec->info.LE_Query;
    if (!query)
        return 0;
    uint32_t caps = 0;
    if (GuardedCall([&] { caps = query(itemId, data, code, out); })) {
        caps = 0;
        if (out)
            *static_cast<void**>(out) = nullptr;
    }
    g_lastItemCaps = caps;
    return caps;
}

uint32_t CallItemQuery(LinkItem* item, uint32_t code, void* out)
{
    if (!item) {
        if (out)
            *static_cast<void**>(out) = nullptr;
        return 0;
    }
    // Goes by the item, not the record: once CreateService() has taken a fake item over, its next
    // query reaches the link itself.
    if (IsFakeItem(item)) {
        if (out)
            *static_cast<void**>(out) = nullptr;
        uint32_t caps = LinkEntryFake_Query(item->id, item->data, code, out);
        g_lastItemCaps = caps;
        return caps;
    }
    return CallLinkQuery(item->owner, item->id, item->data, code, out);
}

void CallItemCommand(LinkItem* item, uint32_t commandId)
{
    if (!item)
        return;
    LinkCommand command = {sizeof(LinkCommand), 1, commandId};
    if (IsFakeItem(item)) {
        LinkEntryFake_Command(item->id, item->data, &command);
        return;
    }
    LinkRecord* rec = item->owner;
    LE_CommandProc proc = rec ? rec->info.LE_Command : nullptr;
    if (proc)
        GuardedCall([&] { proc(item->id, item->data, &command); });
}

// Reduces the link's answer to two values: 0 stays 0, anything else becomes 2. No item, no entry
// or a fault counts as 2 as well.
uint32_t CallItemDrop(LinkItem* item, const void* refs, uint32_t count, uint32_t flags)
{
    if (!item)
        return 2;
    if (IsFakeItem(item))
        return LinkEntryFake_Drop(item->id, item->data, refs, count, flags) ? 2 : 0;
    LinkRecord* rec = item->owner;
    LE_DropProc proc = rec ? rec->info.LE_Drop : nullptr;
    if (!proc)
        return 2;
    int answer = 1;
    if (GuardedCall([&] { answer = proc(item->id, item->data, refs, count, flags); }))
        answer = 1;
    return answer ? 2 : 0;
}

// ---- Creation and destruction ------------------------------------------------------------------

void NotifyLinkLoading()
{
    LinkLoaderState& l = LoaderState();
    HostCallbackTable* host = Host();
    if ((l.trueCreation || l.idleLoading) && host && host->LinkLoadingNotice)
        Callback<uint32_t(WINAPI*)()>(host->LinkLoadingNotice)();
}

namespace {

void LoadLinkItemMenu(LinkItem* item)
{
    item->menu = LoadMenuW(ResourceModule(), MAKEINTRESOURCEW(BuildResourceId(4178)));
    item->contextMenu = item->menu ? GetSubMenu(item->menu, 0) : nullptr;
}

void SendNewItemName(LinkItem* item)
{
    wchar_t title[kTitleChars];
    GetItemTitle(item, LQ_NounTitle, title, kTitleChars);
    if (title[0])
        SendItemNameCopyData(title);
}

// Only marks, because the link may still be in a call for this item; the item stays in the list
// until DestroyDeletedLinkItems() finds it idle.
void MarkForDestruction(LinkItem* item)
{
    UnregisterItemPage(item);
    item->state |= LIS_Deleted;
    Context().destructionPending = 1;
}

} // namespace

// Returns the id of the item, or 0 on failure. A takeover is tried before the slot check, because
// it reuses the fake item's button and slot and thus works with no slot free.
extern "C" uint32_t __cdecl CreateService(uint32_t itemData)
{
    LinkContext& c = Context();
    LinkRecord* rec = c.currentRecord;
    if (!rec || c.currentLinkId == 0)
        return 0;
    HostCallbackTable* host = Host();
    const bool isHost = IsHostLinkRecord(rec);

    if (host && !isHost) {
        // A real link creating the item a fake one stood for takes it over by its noun title.
        wchar_t noun[kTitleChars];
        // A temporary item on the stack, never listed, lets GetItemTitle() ask the link for a
        // title before the real item exists. Its id stays 0.
        LinkItem probe = {};
        probe.owner = rec;
        probe.data = itemData;
        probe.state = (rec->state & LRS_Fake) ? LIS_Fake : 0;
        if (!(rec->state & LRS_Fake)) {
            GetItemTitle(&probe, LQ_NounTitle, noun, kTitleChars);
            if (LinkItem* fake = FindLiveFakeItemByNoun(rec, noun)) {
                if ((fake->state & LIS_OwnsDescription) && fake->data)
                    FreeCachedLinkItemDesc(reinterpret_cast<CachedLinkItemDesc*>(fake->data));
                // The description was freed above, so both flags must go with it: with
                // LIS_OwnsDescription left set, TearDownLinkItem() would later free the link's own
                // value as a description.
                fake->state &= ~(LIS_Fake | LIS_OwnsDescription);
                fake->data = itemData;
                if (fake->button && IsWindow(fake->button))
                    InvalidateRect(fake->button, nullptr, FALSE);
                MarkLinkItemChanged(fake->id, 0);
                return fake->id;
            }
        }
    }
    // The host's own items have no button and therefore need no slot.
    if (!host || (!isHost && LoaderState().freeSlots == 0)) {
        ReportLinkError(MSG_NoFreeSlot);
        return 0;
    }
    if (rec->state & kPagePassState) {
        ReportLinkError(MSG_PagePassRunning);
        return 0;
    }

    LinkItem* item = static_cast<LinkItem*>(calloc(1, sizeof(LinkItem)));
    if (!item) {
        NotifyLowMemory();
        return 0;
    }
    item->id = NextFreeItemId();
    item->owner = rec;
    item->data = itemData;
    item->busy = isHost ? 1 : 0;
    item->verbose = Core().traceLinks ? 1 : 0;
    rec->state |= LRS_PagesPending;
    if (rec->state & LRS_Fake)
        item->state |= LIS_Fake | LIS_OwnsDescription;
    // Listed and marked alive before the title query and the button, so that a lookup by id made
    // during these finds the item.
    InsertItemFirst(rec, item);
    item->state |= LIS_Alive;
    if (isHost)
        return item->id;

    SendNewItemName(item);
    item->button = CreateLinkButton(item->name);
    if (!item->button) {
        // The description stays with the caller, which frees it on failure.
        item->state &= ~LIS_OwnsDescription;
        item->data = 0;
        UnlinkItem(item);
        free(item);
        return 0;
    }
    LoadLinkItemMenu(item);
    // Taken only once the button exists, which keeps the count in step with TearDownLinkItem().
    --LoaderState().freeSlots;
    const LinkLoadFlags* flags = GetLinkLoadFlags();
    if (host->AddLinkButton)
        Callback<uint32_t(WINAPI*)(HWND, uint32_t, uint32_t)>(host->AddLinkButton)(item->button, flags->IsPrinterLink,
                                                                                  flags->IsMailLink);
    NotifyLinkLoading();
    return item->id;
}

extern "C" uint32_t __cdecl DestroyService(uint32_t itemId)
{
    LinkRecord* rec = Context().currentRecord;
    if (!rec || !Host())
        return 0;
    if (itemId == 0xFFFFFFFFu) {
        for (LinkItem* item = FirstLinkItem(rec); item; item = NextLinkItem(rec, item))
            MarkForDestruction(item);
        return 1;
    }
    LinkItem* item = FindLinkItem(rec, itemId);
    if (!item) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    MarkForDestruction(item);
    return 1;
}

// Items that CreateService() took over no longer carry LIS_Fake, so this marks just the fake ones
// that no real item replaced.
void DeleteFakeItems(uint32_t linkId)
{
    LinkRecord* rec = FindLinkRecord(linkId);
    if (!rec)
        return;
    bool any = false;
    for (LinkItem* item = FirstLinkItem(rec); item; item = NextLinkItem(rec, item))
        if (IsFakeItem(item) && !(item->state & LIS_Deleted)) {
            MarkForDestruction(item);
            any = true;
        }
    if (any)
        NotifyLinkLoading();
}

void DestroyLinkItemNow(LinkItem* item) { FreeLinkItem(item); }

void DestroyRecordItems(LinkRecord* rec)
{
    while (LinkItem* item = FirstLinkItem(rec))
        DestroyLinkItemNow(item);
}

void DestroyDeletedLinkItems()
{
    LinkContext& c = Context();
    // Cleared first and set again for whatever has to wait, so a later call tries it once more.
    c.destructionPending = 0;
    for (LinkRecord* rec = FirstLinkRecord(); rec; rec = NextLinkRecord(rec)) {
        // Nobody is inside a link at nesting 0; the host's record stays at 1 outside its calls.
        const uint32_t idle = IsHostLinkRecord(rec) ? 1 : 0;
        if (rec->state & kPagePassState) {
            c.destructionPending = 1;
            continue;
        }
        LinkItem* item = FirstLinkItem(rec);
        while (item) {
            if (!(item->state & LIS_Deleted)) {
                item = NextLinkItem(rec, item);
                continue;
            }
            UnregisterItemPage(item);
            // An item waits while someone is inside its link or its page isn't in state 4. With
            // nesting 1, an ordinary link (idle 0) is busy but the host's record (idle 1) is not.
            if (rec->nesting > idle || item->pageState != 4) {
                c.destructionPending = 1;
                item = NextLinkItem(rec, item);
                continue;
            }
            DestroyLinkItemNow(item);
            // The freed item can't lead to its neighbour, and the teardown may run code that
            // changes the list, so the walk starts over.
            item = FirstLinkItem(rec);
        }
    }
}

void ShutdownLinkItems()
{
    for (LinkRecord* rec = FirstLinkRecord(); rec; rec = NextLinkRecord(rec))
        DestroyRecordItems(rec);
    // Comes after the items, as Windows refuses to unregister a window class while windows of it
    // exist.
    UnregisterLinkButtonClass();
}

// ---- Notices and capability changes ------------------------------------------------------------

void MarkLinkItemChanged(uint32_t id, uint32_t dirty)
{
    LinkItem* item = FindLinkItem(id);
    HostCallbackTable* host = Host();
    if (!IsLiveLinkItem(item) || !host)
        return;
    item->state |= LIS_CapsChanged;
    g_notificationPending = 1;
    if (dirty)
        LoaderState().cacheDirty = 1;
    if (host->LinkItemChanged)
        Callback<uint32_t(WINAPI*)(uint32_t)>(host->LinkItemChanged)(dirty);
}

extern "C" uint32_t __cdecl RequestLinkItemNotify(uint32_t itemId, uint32_t flag)
{
    LinkItem* item = FindLinkItem(itemId);
    HostCallbackTable* host = Host();
    if (!IsLiveLinkItem(item) || !host || flag != 0)
        return 0;
    item->state |= LIS_NoticeRequested;
    g_notificationPending = 1;
    if (host->LinkItemChanged)
        Callback<uint32_t(WINAPI*)(uint32_t)>(host->LinkItemChanged)(0);
    // WM_NULL does nothing in itself but wakes a message loop that waits for input, so the loop
    // turns once without a key or mouse event.
    if (Core().owner)
        PostMessageW(Core().owner, WM_NULL, 0, 0);
    return 1;
}

extern "C" uint32_t __cdecl NotifyLinkItemCapsChanged(uint32_t itemId)
{
    MarkLinkItemChanged(itemId, 1);
    return 0;
}

extern "C" void __cdecl ProcessLinkItemNotifications()
{
    if (!g_notificationPending)
        return;
    g_notificationPending = 0;
    // One snapshot per call: what a link asks for while its notice runs waits for the next call.
    struct Pending {
        // The id and not the pointer, because a notice may destroy other items in the list; each
        // entry is looked up anew.
        uint32_t id;
        uint32_t flags;
    };
    std::vector<Pending> work;
    for (LinkRecord* rec = FirstLinkRecord(); rec; rec = NextLinkRecord(rec))
        for (LinkItem* item = FirstLinkItem(rec); item; item = NextLinkItem(rec, item))
            if (IsLiveLinkItem(item) && (item->state & (LIS_NoticeRequested | LIS_CapsChanged)))
                work.push_back({item->id, item->state & (LIS_NoticeRequested | LIS_CapsChanged)});

    for (const Pending& p : work) {
        LinkItem* item = FindLinkItem(p.id);
        if ((p.flags & LIS_NoticeRequested) && IsLiveLinkItem(item) && (item->state & LIS_NoticeRequested)) {
            // Cleared before the call, so a link that asks again from inside its notice isn't
            // forgotten.
            item->state &= ~LIS_NoticeRequested;
            LinkItemCallSave save;
            EnterItemCall(&save, item);
            if (IsLiveLinkItem(item))
                CallItemCommand(item, LCMD_RequestedNotice);
            LeaveItemCall(item, &save);
            item = FindLinkItem(p.id);
        }
        // Needs the flag both in the snapshot and on the item: a change first reported during the
        // notice isn't in p.flags and waits.
        if ((p.flags & LIS_CapsChanged) && IsLiveLinkItem(item) && (item->state & LIS_CapsChanged)) {
            item->state &= ~LIS_CapsChanged;
            HWND button = item->button;
            if (button && IsWindow(button)) {
                SetPropW(button, L"CAPSCHANGED", reinterpret_cast<HANDLE>(1));
                InvalidateRect(button, nullptr, FALSE);
            }
            LinkItemCallSave save;
            EnterItemCall(&save, item);
            const uint32_t caps = CallItemQuery(item, LQ_Caps, nullptr);
            const bool shown = button && IsWindow(button) && (GetWindowLongW(button, GWL_STYLE) & WS_VISIBLE);
            // A new layout is wanted only when the button's state and the caps disagree: a visible
            // button whose caps lack LC_ShowButton gives true, a hidden one without it gives
            // false. This is settled before LeaveItemCall(), after which the item isn't read
            // again.
            const bool layout = !(item->state & LIS_Deleted) && button && IsWindow(button) &&
                                shown != ((caps & LC_ShowButton) != 0);
            LeaveItemCall(item, &save);
            if (layout && Core().owner)
                PostMessageW(Core().owner, WM_SIZE, SIZE_RESTORED, 0);
        }
    }
}

extern "C" uint32_t __cdecl SetCopyDataWindow(HWND window)
{
    SetItemNameCopyDataTarget(window);
    return 0;
}

// ---- Item services -----------------------------------------------------------------------------

extern "C" uint32_t __cdecl GetLinkItemData(uint32_t itemId, uint32_t* out)
{
    LinkItem* item = FindLinkItemOfCurrentLink(itemId);
    if (!item || !IsWritableBuffer(out, sizeof *out)) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    *out = item->data;
    return 1;
}

extern "C" uint32_t __cdecl SetLinkItemData(uint32_t itemId, uint32_t value)
{
    LinkItem* item = FindLinkItemOfCurrentLink(itemId);
    // A fake item's data is its cached description, which its fake entries read: only a real
    // item's data is the link's to set.
    if (!item || IsFakeItem(item)) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    item->data = value;
    return 1;
}

extern "C" uint32_t* __cdecl GetLinkItemIdList()
{
    LinkRecord* rec = Context().currentRecord;
    if (!rec) {
        ReportLinkError(MSG_NoCurrentLinkItem);
        return nullptr;
    }
    uint32_t n = 0;
    for (LinkItem* item = FirstLinkItem(rec); item; item = NextLinkItem(rec, item))
        if (!(item->state & LIS_Deleted))
            ++n;
    // One entry more than items for the closing 0, which is no valid id: ids 5, 4 and 2 give 5, 4,
    // 2, 0 in 16 bytes. The block goes to the caller.
    auto* list = static_cast<uint32_t*>(AllocHeapZeroed((n + 1) * sizeof(uint32_t)));
    if (!list)
        return nullptr;
    uint32_t i = 0;
    for (LinkItem* item = FirstLinkItem(rec); item && i < n; item = NextLinkItem(rec, item))
        if (IsLiveLinkItem(item))
            list[i++] = item->id;
    list[i] = 0;
    return list;
}

extern "C" HMENU __cdecl GetLinkItemMenu(uint32_t itemId)
{
    LinkItem* item = FindLinkItemOfCurrentLink(itemId);
    if (!item) {
        ReportLinkError(MSG_BadArgument);
        return nullptr;
    }
    return item->contextMenu;
}

extern "C" uint32_t __cdecl IsUniqueLinkItemName(uint32_t type, const wchar_t* name)
{
    LinkRecord* current = Context().currentRecord;
    if (type != 4 || !IsReadableString(name, kMaxCheckedStringChars) || !current) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    // A name held by one of the link's own fake items is free for that link, since its real item
    // can take the fake one over. The host's check is then skipped, and the loop over all items
    // passes the link's own fakes by.
    bool ownFake = false;
    for (LinkItem* item = FirstLinkItem(current); item; item = NextLinkItem(current, item))
        if (IsLiveLinkItem(item) && IsFakeItem(item) && item->data && (item->state & LIS_OwnsDescription)) {
            const auto* desc = reinterpret_cast<const CachedLinkItemDesc*>(item->data);
            if (desc->noun && _wcsicmp(desc->noun, name) == 0)
                ownFake = true;
        }
    if (!ownFake && g_prefHost.IsUniqueName) {
        DWORD unique = 0;
        if (GuardedCall([&] { unique = g_prefHost.IsUniqueName(name); }) || !unique)
            return 0;
    }
    for (LinkRecord* rec = FirstLinkRecord(); rec; rec = NextLinkRecord(rec))
        for (LinkItem* item = FirstLinkItem(rec); item; item = NextLinkItem(rec, item)) {
            if (!IsLiveLinkItem(item) || !item->name || (rec == current && IsFakeItem(item)))
                continue;
            // Case is ignored here, unlike in FindLinkItemByName(): "Scan" and "scan" clash.
            if (_wcsicmp(item->name, name) == 0)
                return 0;
        }
    return 1;
}

extern "C" uint32_t __cdecl VetoLinkDialogClose()
{
    LinkItem* item = GetCurrentLinkItem();
    if (!item) {
        ReportLinkError(MSG_NoCurrentLinkItem);
        return 0;
    }
    item->state &= ~LIS_OkAcknowledged;
    return 1;
}

// Answers 3 without a current item, 6 when the link wants bilevel images and doesn't take any
// type, and 7 otherwise.
uint32_t GetLinkItemImageMode()
{
    LinkItem* item = GetCurrentLinkItem();
    if (!item) {
        ReportLinkError(MSG_NoCurrentLinkItem);
        return 3;
    }
    if (IsHostLinkRecord(item->owner))
        return 7;
    const uint32_t id = item->id;
    const uint32_t caps = CallItemQuery(item, LQ_Caps, nullptr);
    // The query runs code of the link that may change or destroy the current item. The pointer is
    // compared first, so a stale one is never read, and the id catches a new item at the same
    // address.
    if (GetCurrentLinkItem() != item || item->id != id)
        return 7;
    return ((caps & LC_WantsBilevel) && !(caps & LC_AnyImageType)) ? 6 : 7;
}

uint32_t SetLinkItemDib16(uint32_t address)
{
    LinkItem* item = GetCurrentLinkItem();
    if (!item)
        return 0;
    item->dib16 = address;
    return 1;
}

// Hands the address out once: taking it stores 0, so a second call returns 0, as does a call with
// no current item.
uint32_t TakeLinkItemDib16()
{
    LinkItem* item = GetCurrentLinkItem();
    if (!item)
        return 0;
    const uint32_t address = item->dib16;
    item->dib16 = 0;
    return address;
}

} // namespace qiv

// The host's Links menu and the host entries that look link items up for the host.
#include "links/LinksMenu.h"
#include "links/LinkButton.h"
#include "links/LinkCache.h"
#include "links/LinkItems.h"
#include "links/LinkLoader.h"
#include "links/LinkPaths.h"
#include "core/Bind.h"
#include "core/Checks.h"
#include "core/CoreState.h"
#include "core/Errors.h"
#include "core/Guard.h"
#include "core/LinkLoaderState.h"
#include "core/XQivUtil.h"
#include "core/BuildLimits.h"
#include "core/ResourceLibrary.h"
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

namespace qiv {
namespace {

// Turns the context menus of the link items into one popup for the host and carries its commands
// back to the links. BuildLinksMenu walks the items, copies or condenses their menus and records a
// fresh id for each command entry in g_map. RunLinksMenuCommand looks an id up there, runs it and
// frees the map, so GetLinksMenuItemName has to be asked before it. An installed popup is
// remembered per host slot and refilled by the next build. The remaining entries find link windows
// and module names for the host and load the quick-send module from three folders.
constexpr uint32_t kMapGrowth = 32;
constexpr size_t kDisplayNameChars = 127;
constexpr size_t kMenuTextChars = 128;     // entry texts of a copy: at most 127 characters
constexpr int kPopupSlots = 2;

LinksMenuMap g_map;
// Handles of popups that were installed in the host's menu bar, which owns them. They can die with
// that menu, so they are read through KeptPopup, which drops a dead handle.
HMENU g_keptPopups[kPopupSlots];

template <class Proc>
Proc Callback(HostCallbackProc p) { return reinterpret_cast<Proc>(p); }

HostCallbackTable* Host() { return Core().hostCallbacks; }

// The slot that keeps the Links popup, as the host answers it; -1 for an answer out of range
// (no host table, or a slot that is neither 0 nor 1).
int CurrentSlot()
{
    HostCallbackTable* host = Host();
    if (!host || !host->GetLinksMenuSlot)
        return -1;
    uint32_t slot = 0xFFFFFFFF;
    slot = Callback<uint32_t(WINAPI*)()>(host->GetLinksMenuSlot)();
    // The comparison is unsigned, so an answer such as 0xFFFFFFFF fails it and gives -1 instead of
    // a negative index.
    return slot < static_cast<uint32_t>(kPopupSlots) ? static_cast<int>(slot) : -1;
}

HMENU KeptPopup(int slot)
{
    if (slot < 0 || slot >= kPopupSlots)
        return nullptr;
    if (g_keptPopups[slot] && !IsMenu(g_keptPopups[slot]))
        g_keptPopups[slot] = nullptr;   // the host's menu went, and the popup with it
    return g_keptPopups[slot];
}

// The kept popup of the slot emptied (last entry to first), or a new popup when it keeps none.
HMENU GetLinksPopupOfSlot(int slot)
{
    // Refilling the same popup keeps its handle, so the entry in the host's menu bar stays valid
    // and needs no second installation.
    if (HMENU kept = KeptPopup(slot)) {
        // Going from the end keeps the positions of the remaining entries unchanged. DeleteMenu
        // also destroys the submenu an entry opens, so the copies of the previous build go here.
        for (int n = GetMenuItemCount(kept); n > 0; --n)
            DeleteMenu(kept, n - 1, MF_BYPOSITION);
        return kept;
    }
    return CreatePopupMenu();
}

// The buffer needs room for at least one character, because its first and last places are written
// whatever happens. A missing string leaves it empty and gives false.
bool LoadHostString(uint32_t id, wchar_t* buffer, int chars)
{
    buffer[0] = 0;
    int got = LoadStringW(HostMenuStringModule(), id, buffer, chars);
    buffer[chars - 1] = 0;
    return got > 0;
}

// The word stays 0 when the host has no table or no QueryState, and BuildLinksMenu then grays the
// send entries.
uint32_t QueryCanSend()
{
    uint32_t word = 0;
    HostCallbackTable* host = Host();
    if (host && host->QueryState)
        Callback<uint32_t(WINAPI*)(uint32_t, uint32_t*, uint32_t)>(host->QueryState)(1, &word, 4);
    return word;
}

// The first live fake item of any link that was not tried yet during this build, or NULL.
LinkItem* NextFakeItemToLoad(const uint32_t* tried, size_t triedCount)
{
    // The search starts from the first record on each call, because a load may change the lists.
    // Items already tried are recognised by id, not by pointer.
    for (LinkRecord* rec = FirstLinkRecord(); rec; rec = NextLinkRecord(rec))
        for (LinkItem* item = FirstLinkItem(rec); item; item = NextLinkItem(rec, item)) {
            if (!IsLiveLinkItem(item) || !IsFakeItem(item))
                continue;
            bool seen = false;
            for (size_t i = 0; i < triedCount && !seen; ++i)
                seen = tried[i] == item->id;
            if (!seen)
                return item;
        }
    return nullptr;
}

// Loads every fake link truly. An item whose link cannot be loaded stays fake; it is tried once
// per build, so a link that keeps failing cannot hold the build in this loop.
void TrueLoadAllFakeItems()
{
    uint32_t* tried = nullptr;
    size_t count = 0, room = 0;
    while (LinkItem* item = NextFakeItemToLoad(tried, count)) {
        if (count == room) {
            size_t grown = room + kMapGrowth;
            auto* bigger = static_cast<uint32_t*>(realloc(tried, grown * sizeof(uint32_t)));
            // The old block is still valid after a failed realloc and is freed below. The items
            // not yet reached stay fake and the build goes on.
            if (!bigger)
                break;
            tried = bigger;
            room = grown;
        }
        // Noted before the load, so a link that fails is passed over by the next search just like
        // one that succeeds.
        tried[count++] = item->id;
        const uint32_t id = item->id;
        LinkItemCallSave save;
        EnterItemCallKeepOwner(&save, item);
        ServiceLoadLink(id);
        LeaveItemCall(item, &save);   // destruction is deferred: the item outlives the call
    }
    free(tried);
}

bool TextOfEntry(HMENU menu, int position, wchar_t* text, int chars)
{
    text[0] = 0;
    int got = GetMenuStringW(menu, static_cast<UINT>(position), text, chars, MF_BYPOSITION);
    text[chars - 1] = 0;
    return got >= 0;
}

// Installs the popup in the owner window's menu bar in place of the entry the host's strings
// name; true when it was installed.
bool InstallLinksPopup(HMENU popup)
{
    HMENU bar = Core().owner ? GetMenu(Core().owner) : nullptr;
    if (!bar || GetMenuItemCount(bar) <= 0)
        return false;
    wchar_t entryText[kMenuHostTextChars], topText[kMenuHostTextChars];
    // Of the three host strings, number 1 names the top-level menu and number 2 the entry inside
    // it; BuildLinksMenu uses number 0 for the item to leave out.
    LoadHostString(Core().menuStringIds[2], entryText, kMenuHostTextChars);
    LoadHostString(Core().menuStringIds[1], topText, kMenuHostTextChars);
    const int tops = GetMenuItemCount(bar);
    for (int t = 0; t < tops; ++t) {
        HMENU sub = GetSubMenu(bar, t);
        wchar_t text[kMenuTextChars];
        if (!sub || !TextOfEntry(bar, t, text, kMenuTextChars) || wcscmp(text, topText) != 0)
            continue;
        const int entries = GetMenuItemCount(sub);
        for (int e = 0; e < entries; ++e) {
            // Only an entry that already opens a submenu qualifies. The texts are compared
            // exactly, so an '&' in the menu must also be in the host's string.
            if (!GetSubMenu(sub, e) || !TextOfEntry(sub, e, text, kMenuTextChars) || wcscmp(text, entryText) != 0)
                continue;
            // ModifyMenuW destroys the submenu that the entry opened before, and the new popup
            // belongs to the menu bar from here on. If the old one was kept for the other slot,
            // KeptPopup finds its handle dead and forgets it.
            return ModifyMenuW(sub, static_cast<UINT>(e), MF_BYPOSITION | MF_POPUP,
                               reinterpret_cast<UINT_PTR>(popup), entryText) != FALSE;
        }
        return false;   // the first matching top-level menu only
    }
    return false;
}

} // namespace

LinksMenuMap& GetLinksMenuMap() { return g_map; }

void FreeLinksMenuMap()
{
    free(g_map.triplets);
    // The reset also sets nextMenuId to 0, with which MapLinksMenuId hands out nothing until a
    // build sets a first id.
    g_map = LinksMenuMap{};
}

// The shut-down step of the library: the map, and the kept popups go with the host's menu.
void FreeLinksMenuIdMap()
{
    FreeLinksMenuMap();
    for (HMENU& kept : g_keptPopups)
        kept = nullptr;
}

// Files the command under g_map.currentItemId, so the caller must set that first. Ids run upwards
// without gaps: with a first id of 500 the calls give 500, 501, 502.
uint32_t MapLinksMenuId(uint32_t linkCommandId)
{
    // The first call grows the map from 0 to 32 triplets, the 33rd to 64. When realloc fails, the
    // map keeps its old block and stays usable.
    if (g_map.count >= g_map.capacity) {
        const uint32_t grown = g_map.capacity + kMapGrowth;
        auto* bigger = static_cast<LinksMenuTriplet*>(realloc(g_map.triplets, grown * sizeof(LinksMenuTriplet)));
        if (!bigger)
            return 0;
        for (uint32_t i = g_map.capacity; i < grown; ++i)
            bigger[i] = LinksMenuTriplet{0, 0, 0};
        g_map.triplets = bigger;
        g_map.capacity = grown;
    }
    // A menu id must fit the 16 bits of WM_COMMAND and never be 0.
    if (g_map.nextMenuId == 0 || g_map.nextMenuId > 0xFFFF)
        return 0;
    g_map.triplets[g_map.count++] = LinksMenuTriplet{g_map.currentItemId, linkCommandId, g_map.nextMenuId};
    return g_map.nextMenuId++;
}

// Bitmap entries have no text to copy, so CopyLinkMenu passes over them. An entry that cannot be
// queried counts as unusable too.
int IsMenuEntryUsable(HMENU menu, int position)
{
    MENUITEMINFOW info = {};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE;
    if (!GetMenuItemInfoW(menu, static_cast<UINT>(position), TRUE, &info))
        return 0;
    return (info.fType & MFT_BITMAP) ? 0 : 1;
}

// The search runs downwards from wanted, through its submenus at every depth, until it meets menu.
// GetMenuItemCount gives -1 for a bad handle, and the loop then does not run.
int IsMenuOrSubmenu(HMENU menu, HMENU wanted)
{
    if (!menu || !wanted || !IsMenu(menu))
        return 0;
    if (menu == wanted)
        return 1;
    const int n = GetMenuItemCount(wanted);
    for (int i = 0; i < n; ++i)
        if (HMENU sub = GetSubMenu(wanted, i))
            if (IsMenuOrSubmenu(menu, sub))
                return 1;
    return 0;
}

// Decides the shape of an item in the Links menu: 1 leads to a submenu copy, 0 to a single send
// entry. Cases of doubt, such as an empty menu or a missing library string, give 1. The grayed
// answer has a meaning only together with 0.
int HasOwnMenuEntries(HMENU menu, int* grayed)
{
    *grayed = 0;
    wchar_t send[kMenuHostTextChars];
    if (!LoadLibString(4067, send, sizeof send))
        return 1;
    const int n = GetMenuItemCount(menu);
    if (n <= 0)
        return 1;
    for (int i = 0; i < n; ++i) {
        const UINT id = GetMenuItemID(menu, i);
        // A separator has id 0 and a submenu 0xFFFFFFFF, so either of them also counts as an entry
        // of the link's own.
        if (id != LCMD_Send && id != LCMD_Preferences)
            return 1;
        if (id != LCMD_Send)
            continue;
        const UINT state = GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
        wchar_t text[64];
        // A send entry whose text differs from the library's string was worded by the link itself.
        // Condensing the menu would lose that text, so it counts as the link's own.
        if (state == 0xFFFFFFFF || !TextOfEntry(menu, i, text, 64) || wcscmp(text, send) != 0)
            return 1;
        if (state & (MF_GRAYED | MF_DISABLED))
            *grayed = 1;
    }
    return 0;
}

// Copies entry by entry and calls itself for submenus. Each copied command gets a new id from
// MapLinksMenuId, so g_map.currentItemId must already name the item. The caller owns the popup it
// gets until it attaches it to another menu. On any failure the partial copy is destroyed, though
// ids already mapped stay in the map.
HMENU CopyLinkMenu(HMENU menu, int leaveOutPreferences, int* complete)
{
    *complete = 0;
    HMENU copy = CreatePopupMenu();
    if (!copy)
        return nullptr;
    // The separator flag only remembers that one was passed; it is added right before the next
    // copied entry. So A, separator, preferences, separator, B becomes A, separator, B, and no
    // separator ends up first, last or doubled.
    bool added = false, separator = false, done = true;
    const int n = GetMenuItemCount(menu);
    if (n < 0)
        done = false;
    for (int i = 0; done && i < n; ++i) {
        const UINT id = GetMenuItemID(menu, i);
        const UINT state = GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
        if (state == 0xFFFFFFFF) {
            done = false;
            break;
        }
        if (id == 0) {
            separator = true;
            continue;
        }
        if (!IsMenuEntryUsable(menu, i))
            continue;
        wchar_t text[kMenuTextChars];
        if (id != 0xFFFFFFFF) {
            if (leaveOutPreferences && id == LCMD_Preferences)
                continue;
            const uint32_t newId = MapLinksMenuId(id);
            if (newId == 0 || !TextOfEntry(menu, i, text, kMenuTextChars)) {
                done = false;
                break;
            }
            if (added && separator && !AppendMenuW(copy, MF_SEPARATOR, 0, nullptr)) {
                done = false;
                break;
            }
            separator = false;
            // Only the grayed, disabled and checked states are carried over; the other state bits
            // describe the source entry and are dropped.
            const UINT flags = MF_STRING | (state & (MF_GRAYED | MF_DISABLED | MF_CHECKED));
            if (!AppendMenuW(copy, flags, newId, text)) {
                done = false;
                break;
            }
            added = true;
            continue;
        }
        HMENU sub = GetSubMenu(menu, i);
        if (!sub) {
            done = false;
            break;
        }
        int subComplete = 0;
        // Preferences are left out of nested menus whatever the caller asked for the outer one.
        HMENU subCopy = CopyLinkMenu(sub, 1, &subComplete);
        if (!subCopy) {
            // The submenu was read in full but had nothing to show, so the entry is skipped and
            // the copy goes on. Without the complete flag this would look like a failure.
            if (subComplete)
                continue;
            done = false;
            break;
        }
        bool ok = TextOfEntry(menu, i, text, kMenuTextChars);
        if (ok && added && separator)
            ok = AppendMenuW(copy, MF_SEPARATOR, 0, nullptr) != FALSE;
        if (ok)
            ok = AppendMenuW(copy, MF_POPUP, reinterpret_cast<UINT_PTR>(subCopy), text) != FALSE;
        if (!ok) {
            // Until AppendMenuW has attached it, the submenu copy belongs to nobody and must be
            // destroyed by hand. Once attached it goes with the outer copy.
            DestroyMenu(subCopy);
            done = false;
            break;
        }
        separator = false;
        added = true;
    }
    *complete = done ? 1 : 0;
    if (!done || !added) {
        DestroyMenu(copy);
        return nullptr;
    }
    return copy;
}

// For example "Tessarine Fax & Mail Link" becomes "Fax && Mail". The '&' is doubled because a menu
// would otherwise take it as the mark of a shortcut letter.
void LinksMenuDisplayName(const wchar_t* name, wchar_t* out, size_t chars)
{
    wchar_t cut[kDisplayNameChars + 1];
    // The cut comes before the trimming, so a " Link" that lies beyond character 127 is not
    // recognised.
    CopyWideText(cut, name, kDisplayNameChars + 1);
    const wchar_t* start = cut;
    static const wchar_t kPrefix[] = L"Tessarine ";
    if (wcsncmp(start, kPrefix, 10) == 0)
        start += 10;
    size_t len = wcslen(start);
    static const wchar_t kSuffix[] = L" Link";
    // A name that consists of the suffix alone is kept, so the entry never loses its whole text
    // here. "Tessarine Link" becomes "Link", which has 4 characters and is left alone.
    if (len > 5 && wcscmp(start + len - 5, kSuffix) == 0)
        len -= 5;
    size_t o = 0;
    for (size_t i = 0; i < len && o + 1 < chars; ++i) {
        if (start[i] == L'&') {
            // The pair needs two places and the terminator a third. Stopping here keeps a single
            // '&' from being left at the end.
            if (o + 2 >= chars)
                break;
            out[o++] = L'&';
        }
        out[o++] = start[i];
    }
    if (chars)
        out[o < chars ? o : chars - 1] = 0;
}

// Works in three stages: gather the item ids, add an entry or submenu per item, then add the fixed
// entries and install the popup. The flag ok stops the later stages after the first failure.
extern "C" void __cdecl BuildLinksMenu(uint32_t firstId, uint32_t trueLoad, uint32_t fleetLinkId, uint32_t prefsId)
{
    if (trueLoad)
        TrueLoadAllFakeItems();
    // The old map goes first, since its ids may be handed out again for other items.
    FreeLinksMenuMap();
    g_map.nextMenuId = firstId;
    const uint32_t canSend = QueryCanSend();

    const int slot = CurrentSlot();
    if (slot < 0)
        return;   // the host answered no slot the library keeps: its menu stays as it is
    HMENU popup = nullptr;       // the Links popup, fetched once for the whole build
    HMENU copy = nullptr;        // an item's submenu copy not yet handed to the popup
    bool ok = true;

    wchar_t leftOut[kMenuLeftOutChars];
    LoadHostString(Core().menuStringIds[0], leftOut, kMenuLeftOutChars);

    // The items in list order, by id: a call into a link may delete items, and leaving its
    // context may destroy them, so each is looked up again before it is used.
    uint32_t* ids = nullptr;
    size_t idCount = 0, idRoom = 0;
    for (LinkRecord* rec = FirstLinkRecord(); ok && rec; rec = NextLinkRecord(rec))
        for (LinkItem* item = FirstLinkItem(rec); ok && item; item = NextLinkItem(rec, item)) {
            if (idCount == idRoom) {
                const size_t grown = idRoom + kMapGrowth;
                auto* bigger = static_cast<uint32_t*>(realloc(ids, grown * sizeof(uint32_t)));
                if (!bigger) {
                    ok = false;
                    break;
                }
                ids = bigger;
                idRoom = grown;
            }
            ids[idCount++] = item->id;
        }

    for (size_t n = 0; ok && n < idCount; ++n) {
        LinkItem* item = FindLinkItem(ids[n]);
        if (!IsLiveLinkItem(item) || !item->contextMenu || !IsMenu(item->contextMenu) || !item->name ||
            !IsReadableString(item->name, kMaxCheckedStringChars))
            continue;
        // Without the first test, a host string that could not be loaded would match an item with
        // an empty name.
        if (leftOut[0] && wcscmp(item->name, leftOut) == 0)
            continue;
        // MapLinksMenuId reads this field, so it must be set before the item's entries are mapped.
        g_map.currentItemId = item->id;
        LinkItemCallSave save;
        EnterItemCallKeepOwner(&save, item);
        // The link gets the chance to adjust its menu before it is copied.
        if (!IsFakeItem(item) && IsLiveLinkItem(item))
            CallItemCommand(item, LCMD_MenuAboutToShow);
        // The command just sent may have deleted the item or changed its name, so both are checked
        // again. The state and menu are tested once more after the query for the same reason.
        const bool named = IsLiveLinkItem(item) && item->name;
        const uint32_t caps = named ? CallItemQuery(item, LQ_Caps, nullptr) : 0;
        if (named && !(item->state & LIS_Deleted) && item->contextMenu && IsMenu(item->contextMenu)) {
            const bool sendable = canSend && (caps & LC_AcceptsDocuments);
            // This changes the item's own context menu, and it has to happen before the copy,
            // which takes over the grayed state. A menu without a send entry stays unchanged.
            EnableMenuItem(item->contextMenu, LCMD_Send,
                           MF_BYCOMMAND | (sendable ? MF_ENABLED : (MF_GRAYED | MF_DISABLED)));

            // Room for 127 characters that are all '&' and get doubled, plus the terminator: 255.
            wchar_t display[2 * kDisplayNameChars + 1];
            LinksMenuDisplayName(item->name, display, sizeof display / sizeof display[0]);

            int grayed = 0;
            if (HasOwnMenuEntries(item->contextMenu, &grayed)) {
                int complete = 0;
                copy = CopyLinkMenu(item->contextMenu, 1, &complete);
                if (!copy) {
                    // An empty but complete copy just leaves the item out; an incomplete one ends
                    // the build.
                    ok = complete != 0;
                } else {
                    if (!popup)
                        popup = GetLinksPopupOfSlot(slot);
                    ok = popup && AppendMenuW(popup, MF_POPUP, reinterpret_cast<UINT_PTR>(copy), display);
                    if (ok)
                        copy = nullptr;   // the popup owns it now
                }
            } else {
                if (!popup)
                    popup = GetLinksPopupOfSlot(slot);
                const uint32_t id = popup ? MapLinksMenuId(LCMD_Send) : 0;
                const UINT off = grayed ? (MF_GRAYED | MF_DISABLED) : 0;
                // Single entries go to the top and submenus to the end. Items A, B and C, where
                // only B has a submenu, end up as C, A, B.
                ok = id != 0 && InsertMenuW(popup, 0, MF_BYPOSITION | MF_STRING | off, id, display);
            }
        }
        LeaveItemCall(item, &save);
    }
    free(ids);

    if (ok) {
        // With no item to show, the popup is fetched only here, so the menu still gets its fixed
        // entries.
        if (!popup)
            popup = GetLinksPopupOfSlot(slot);
        wchar_t text[kMenuFixedEntryChars];
        ok = popup && AppendMenuW(popup, MF_MENUBREAK, 0, nullptr);
        if (ok) {
            LoadLibString(4086, text, sizeof text);
            // The two fixed entries carry the caller's ids and are not entered in the map.
            ok = AppendMenuW(popup, MF_STRING, prefsId, text) != FALSE;
        }
        if (ok && IsFleetLinkAvailable() == 1) {
            LoadLibString(4087, text, sizeof text);
            ok = AppendMenuW(popup, MF_STRING, fleetLinkId, text) != FALSE;
        }
    }

    // Asked again because the calls into links may have destroyed the host's menu since the popup
    // was fetched.
    HMENU kept = KeptPopup(slot);
    bool done = false;
    if (ok && kept && popup == kept)
        done = true;   // refilled in place
    else if (ok && popup && InstallLinksPopup(popup)) {
        g_keptPopups[slot] = popup;
        done = true;
    }
    if (!done) {
        if (copy)
            DestroyMenu(copy);
        // A new popup that was not installed is destroyed with the submenus attached to it. The
        // kept one is spared, as it belongs to the menu bar.
        if (popup && popup != kept)
            DestroyMenu(popup);
    }
}

// Answers 1 when the id was found in the map, even if the item has gone since and nothing was run.
// The map is freed on every path, so each build serves one command.
extern "C" uint32_t __cdecl RunLinksMenuCommand(uint32_t menuId)
{
    uint32_t answer = 0;
    for (uint32_t i = 0; i < g_map.count; ++i) {
        // Taken by value, so it stays valid if the map is freed or rebuilt during the calls below.
        const LinksMenuTriplet t = g_map.triplets[i];
        if (t.menuId != menuId || menuId == 0)
            continue;
        answer = 1;
        LinkItem* item = FindLinkItem(t.itemId);
        if (!item || (item->state & LIS_Deleted))
            break;
        HostCallbackTable* host = Host();
        // A send entry is not passed to the link: the host does the sending and gets the item's
        // button window for it.
        if (t.linkCommandId != LCMD_Send) {
            if (host && host->BeforeLinkCommand)
                Callback<uint32_t(WINAPI*)()>(host->BeforeLinkCommand)();
            LinkItemCallSave save;
            EnterItemCall(&save, item);
            if (!(item->state & LIS_Deleted))
                CallItemCommand(item, t.linkCommandId);
            LeaveItemCall(item, &save);
        } else if (item->button && IsWindow(item->button)) {
            if (host && host->BeforeLinkCommand)
                Callback<uint32_t(WINAPI*)()>(host->BeforeLinkCommand)();
            if (host && host->SendSelectionToButton)
                Callback<uint32_t(WINAPI*)(HWND, void*)>(host->SendSelectionToButton)(
                    item->button, reinterpret_cast<void*>(&FlashLinkButton));
        }
        break;
    }
    FreeLinksMenuMap();
    return answer;
}

// Submenus inside the Links popup count as well. Without a valid slot no popup is found and the
// answer is 0.
extern "C" uint32_t __cdecl IsLinksMenu(HMENU menu)
{
    HMENU kept = KeptPopup(CurrentSlot());
    return kept ? static_cast<uint32_t>(IsMenuOrSubmenu(menu, kept)) : 0;
}

extern "C" HWND __cdecl GetMailLinkWindow()
{
    // Mail-link modules in order of preference.
    static const wchar_t* const kMailLinks[15] = {
        L"MAILLINK.G32", L"MAPIMAIL.G32", L"SMTPMAIL.G32", L"OUTLOOK.G32",  L"EXCHANGE.G32",
        L"NOTESMAI.G32", L"GWMAIL.G32",   L"CCMAIL.G32",   L"EUDORA.G32",   L"WEBMAIL.G32",
        L"MAIL32.G32",   L"MAILTO.G32",   L"MAILLINK.GLK", L"MAPIMAIL.GLK", L"CCMAIL.GLK",
    };
    for (const wchar_t* name : kMailLinks) {
        LinkRecord* rec = FindLinkRecordByFileName(name);
        if (!rec)
            continue;
        // A module that is present but has no button window does not end the search; the next name
        // is tried.
        for (LinkItem* item = FirstLinkItem(rec); item; item = NextLinkItem(rec, item))
            if (item->button && IsWindow(item->button))
                return item->button;
    }
    return nullptr;
}

// The string belongs to the link's record, so the caller must not free it.
extern "C" const wchar_t* __cdecl GetLinkItemFile(HWND button)
{
    LinkItem* item = button ? FindLiveLinkItemByWindow(button) : nullptr;
    return item && item->owner ? item->owner->name : nullptr;
}

// Answers only for ids that stand for the send command. Other mapped commands, id 0 and deleted
// items give NULL.
extern "C" const wchar_t* __cdecl GetLinksMenuItemName(uint32_t menuId)
{
    for (uint32_t i = 0; menuId && i < g_map.count; ++i) {
        const LinksMenuTriplet t = g_map.triplets[i];
        if (t.menuId != menuId || t.linkCommandId != LCMD_Send)
            continue;
        LinkItem* item = FindLinkItem(t.itemId);
        return item && !(item->state & LIS_Deleted) ? item->name : nullptr;
    }
    return nullptr;
}

// A file that exists but fails to load does not stop the search; the next folder is tried. The
// caller must release the module with FreeLibrary.
HMODULE LoadFleetLinkModule()
{
    static const wchar_t kFile[] = L"FLEETLNK.DLL";
    wchar_t folder[MAX_PATH], path[MAX_PATH];
    // The host program's folder.
    DWORD n = GetModuleFileNameW(nullptr, folder, MAX_PATH);
    // A length of MAX_PATH means the path was cut off, so this folder is skipped.
    if (n > 0 && n < MAX_PATH) {
        if (wchar_t* slash = wcsrchr(folder, L'\\')) {
            slash[1] = 0;
            if (JoinPath(path, MAX_PATH, folder, kFile) && FileExists(path))
                if (HMODULE m = LoadLibraryInOwnFolder(path))
                    return m;
        }
    }
    // The library's own folder.
    CopyWideText(folder, Core().ownPath, MAX_PATH);
    if (wchar_t* slash = wcsrchr(folder, L'\\')) {
        slash[1] = 0;
        if (JoinPath(path, MAX_PATH, folder, kFile) && FileExists(path))
            if (HMODULE m = LoadLibraryInOwnFolder(path))
                return m;
    }
    // The utilities folder.
    folder[0] = 0;
    const DWORD status = VEZODOD_GetUtilitiesDirectory(MAX_PATH * sizeof(wchar_t), folder);
    folder[MAX_PATH - 1] = 0;
    if (!XQivStatusFailed(status) && folder[0])
        if (JoinPath(path, MAX_PATH, folder, kFile) && FileExists(path))
            if (HMODULE m = LoadLibraryInOwnFolder(path))
                return m;
    return nullptr;
}

// The module is really loaded and released again, so 1 means that loading works and not merely
// that the file exists.
extern "C" uint32_t __cdecl IsFleetLinkAvailable()
{
    HMODULE m = LoadFleetLinkModule();
    if (!m)
        return 0;
    FreeLibrary(m);
    return 1;
}

// The answer 1 tells that the module was loaded, even when its entry was not called.
extern "C" uint32_t __cdecl InvokeFleetLink()
{
    HMODULE m = LoadFleetLinkModule();
    if (!m)
        return 0;
    typedef void(WINAPI * InvokeProc)(HWND owner, uint32_t(__cdecl * trueLoad)(const wchar_t*));
    auto invoke = reinterpret_cast<InvokeProc>(GetProcAddress(m, "FleetLink_Invoke"));
    if (IsEntryPointOf(invoke)) {
        HWND owner = Core().owner;
        GuardedCall([&] { invoke(owner, &TrueLoadLinkFile); });
    }
    // The module can be unloaded as soon as its entry returns, so its work must be finished by
    // then.
    FreeLibrary(m);
    return 1;
}

} // namespace qiv

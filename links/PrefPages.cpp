// Preference pages of link items in the preference host.
#include "core/ResourceIds.h"
#include "links/bridge16/Companion16.h"
#include "links/PrefPages.h"
#include "links/TemplateModules.h"
#include "links/ItemImages.h"
#include "links/LinkButton.h"
#include "links/LinkCache.h"
#include "links/LinkItems.h"
#include "core/Bind.h"
#include "core/Checks.h"
#include "core/CoreState.h"
#include "core/Errors.h"
#include "core/Guard.h"
#include "core/InterimEntries.h"
#include "core/LinkContext.h"
#include "core/LinkLoaderState.h"
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <vector>

namespace qiv {

// Gives link items their pages in the preference host. RegisterItemPage makes a window for the
// item and registers its name with the callbacks at the end of the file; apart from the reserved
// one, these find their item through ServedItem and call the link between EnterItemCall and
// LeaveItemCall. Showing a page creates the link's controls in it or brings parked ones back,
// hiding parks them in the item's own window, and OK or Cancel ends the parking.
// UnregisterItemPage undoes the registration, and ShutdownPrefPages destroys the windows that are
// left.
const wchar_t kBackupAreaTitle[] = L"Tessarine$BackupAreaDlg";

namespace {

constexpr uint32_t kPageDialog = BuildResourceId(4173);
constexpr uint32_t kNounChars = 100;
constexpr uint32_t kPrefsTitleChars = 260;

// The compatibility build has no backup area: the items' page windows have no parent and no text.
constexpr bool kPageWindowsInBackupArea = !kCompatBuild;
// The compatibility build lets a page go after one attempt to unregister it, whatever the answer.
constexpr bool kPageDeadAfterOneUnregisterAttempt = kCompatBuild;

// The preference host's codes after which a registration is not tried again.
bool IsFinalRegisterRefusal(uint32_t code)
{
    // The two builds know different code sets. A match makes RegisterItemPage use up all remaining
    // tries at once.
    if (kCompatBuild)
        return code == 8358 || code == 8426 || code == 8427;
    return code == 1720 || code == 1788 || code == 1789;
}

// The common parent of the items' page windows, made by the first registration that needs it and
// destroyed when its last child has gone.
HWND g_backupArea;
// The items' page windows made and not yet destroyed: none outlives the library.
std::vector<HWND> g_pageWindows;
// Handed out by PrefPage_Create; its meaning is the preference host's.
uint32_t g_createRecord[16];

// Answering 0 leaves every message to the default dialog handling; these windows only hold
// controls.
INT_PTR CALLBACK PageDlgProc(HWND, UINT, WPARAM, LPARAM) { return 0; }

HWND CreatePageDialog()
{
    return CreateDialogParamW(ResourceModule(), MAKEINTRESOURCEW(kPageDialog), nullptr, PageDlgProc, 0);
}

HWND CreatePageWindow()
{
    HWND w = CreatePageDialog();
    if (w)
        g_pageWindows.push_back(w);
    return w;
}

// The handle leaves the list before the window is destroyed, so ShutdownPrefPages does not meet it
// again.
void DestroyPageWindow(HWND w)
{
    for (auto it = g_pageWindows.begin(); it != g_pageWindows.end(); ++it)
        if (*it == w) {
            g_pageWindows.erase(it);
            break;
        }
    DestroyWindow(w);
}

// The two lowest bits tell failure and the 14 bits above them hold the code. Status 6882 is 1720 *
// 4 + 2, so it failed with code 1720. The value 2, preset before the host calls, is a failure with
// code 0.
bool StatusFailed(DWORD status) { return (status & 3) != 0; }
uint32_t StatusCode(DWORD status) { return (status >> 2) & 0x3FFF; }

void DestroyBackupAreaWhenEmpty()
{
    if (g_backupArea && !GetWindow(g_backupArea, GW_CHILD)) {
        DestroyWindow(g_backupArea);
        g_backupArea = nullptr;
    }
}

// The item the preference host serves now, when it is live and its page registered; fills
// *failed with the answer the callback gives otherwise.
LinkItem* ServedItem()
{
    // An unknown or dead item is reported as an error, while a live item whose page is not
    // registered gives NULL silently. The callbacks turn NULL into their own refusal, 2 or 0.
    const uint32_t id = g_prefHost.GetCallbackID ? g_prefHost.GetCallbackID() : 0;
    LinkItem* item = id ? FindLinkItem(id) : nullptr;
    if (!IsLiveLinkItem(item)) {
        ReportLinkError(MSG_NoCurrentLinkItem);
        return nullptr;
    }
    return item->pageState == PS_Registered ? item : nullptr;
}

// Common end of a page for OK and Cancel. The link gets the button as a WM_COMMAND message and can
// refuse OK, in which case the controls and the parked state stay as they are.
uint32_t FinishPrefPage(HWND page, uint32_t button)
{
    LinkItem* item = ServedItem();
    if (!item)
        return 2;
    LinkItemCallSave save;
    EnterItemCall(&save, item);
    // The controls of a parked page are in the item's own window, so the button's control must be
    // looked for there and not in the host's page.
    HWND window = (item->state & LIS_PageParked) ? item->pageWindow : page;
    // Set before the message goes out: if the flag is gone afterwards, it was cleared during the
    // call, and that is how OK is refused.
    item->state |= LIS_OkAcknowledged;
    HWND control = window ? GetDlgItem(window, static_cast<int>(button)) : nullptr;
    CallItemDialogMessage(item, window, WM_COMMAND, button,
                          static_cast<LPARAM>(reinterpret_cast<UINT_PTR>(control) & 0xFFFF));
    uint32_t answer = 0;
    if (button == IDOK && !(item->state & LIS_OkAcknowledged)) {
        answer = kOkRefusedStatus;
    } else {
        if (item->pageWindow) {
            // The handles are gathered first, because destroying a window breaks the chain that
            // GW_HWNDNEXT follows. Only controls in the item's own window are destroyed here.
            std::vector<HWND> children;
            for (HWND c = GetWindow(item->pageWindow, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
                children.push_back(c);
            for (HWND c : children)
                DestroyWindow(c);
        }
        // With the flag gone, the next PrefPage_Show creates the controls anew from the link's
        // template.
        item->state &= ~LIS_PageParked;
    }
    if (button == IDOK)
        MarkLinkItemChanged(item->id, 0);
    LeaveItemCall(item, &save);
    return answer;
}

} // namespace

HWND BackupArea() { return g_backupArea; }

void ShutdownPrefPages()
{
    // The items forget their windows first, so nothing later works with a handle destroyed below.
    for (LinkRecord* rec = FirstLinkRecord(); rec; rec = NextLinkRecord(rec))
        for (LinkItem* item = FirstLinkItem(rec); item; item = NextLinkItem(rec, item))
            item->pageWindow = nullptr;
    std::vector<HWND> left;
    left.swap(g_pageWindows);
    // Page windows go before the backup area, their parent. Some may already have been destroyed,
    // hence the test.
    for (HWND w : left)
        if (IsWindow(w))
            DestroyWindow(w);
    if (g_backupArea) {
        DestroyWindow(g_backupArea);
        g_backupArea = nullptr;
    }
}

bool IsHostLinkItem(const LinkItem* item) { return item && IsHostLinkRecord(item->owner); }

LRESULT CallItemDialogMessage(LinkItem* item, HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!item)
        return 0;
    if (IsFakeItem(item))
        return LinkEntryFake_DialogMessage(item->id, item->data, window, message, wParam, lParam);
    LE_DialogMessageProc proc = item->owner ? item->owner->info.LE_DialogMessage : nullptr;
    if (!proc)
        return 0;
    LRESULT answer = 0;
    const uint32_t id = item->id, data = item->data;
    if (GuardedCall([&] { answer = proc(id, data, window, message, wParam, lParam); }))
        answer = 0;
    return answer;
}

void MoveChildWindows(HWND from, HWND to, bool repaint)
{
    if (!from || !to || !IsWindow(from) || !IsWindow(to))
        return;
    // SetParent takes a window out of the chain being walked, so the children are collected before
    // the first one is moved.
    std::vector<HWND> children;
    for (HWND c = GetWindow(from, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        if (GetParent(c) == from)
            children.push_back(c);
    for (HWND c : children) {
        const int id = GetDlgCtrlID(c);
        // Children with these four ids stay with their window, whichever way the others are moved.
        if (id >= 10651 && id <= 10654)
            continue;
        // The controls keep their handles and contents in the move, so what the user entered
        // survives hiding and showing a page.
        SetParent(c, to);
        if (repaint) {
            InvalidateRect(c, nullptr, TRUE);
            UpdateWindow(c);
        }
    }
}

// Can be called again after a failure: the window and name made by an earlier try are reused, and
// pageTries limits the attempts. Only the first failure is reported to the user, while each one
// marks the record with LRS_PagesPending. Items of the host's own link count as registered without
// a call.
void RegisterItemPage(LinkItem* item)
{
    if (!item)
        return;
    if (IsHostLinkItem(item)) {
        item->pageState = PS_Registered;
        return;
    }
    if (item->pageTries >= kMaxPageTries)
        return;
    const bool first = item->pageTries == 0;
    ++item->pageTries;
    LinkRecord* rec = item->owner;
    if (!item->pageWindow) {
        item->pageWindow = CreatePageWindow();
        if (!item->pageWindow) {
            if (first)
                ReportErrorForLink(rec, 4023);
            if (rec)
                rec->state |= LRS_PagesPending;
            return;
        }
    }
    // The name is what the page is registered, shown and unregistered by, so without one the
    // attempt ends here.
    if (!item->name) {
        wchar_t noun[kNounChars];
        LinkItemCallSave save;
        EnterItemCall(&save, item);
        GetItemTitle(item, LQ_NounTitle, noun, kNounChars);
        LeaveItemCall(item, &save);
        if (noun[0])
            item->name = _wcsdup(noun);   // freed with free() by the item's destruction
        if (!item->name) {
            if (first)
                ReportErrorForLink(rec, 4023);
            if (rec)
                rec->state |= LRS_PagesPending;
            return;
        }
    }
    if (item->button && IsWindow(item->button))
        SendMessageW(item->button, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(item->name));
    if (kPageWindowsInBackupArea) {
        if (!g_backupArea) {
            g_backupArea = CreatePageDialog();
            if (g_backupArea)
                SetWindowTextW(g_backupArea, kBackupAreaTitle);
        }
        // A retry finds the window already in place and skips this. The style must change from
        // popup to child before SetParent, which does not adjust it itself.
        if (g_backupArea && GetParent(item->pageWindow) != g_backupArea) {
            LONG style = GetWindowLongW(item->pageWindow, GWL_STYLE);
            SetWindowLongW(item->pageWindow, GWL_STYLE, (style & ~WS_POPUP) | WS_CHILD);
            SetParent(item->pageWindow, g_backupArea);
        }
        SetWindowTextW(item->pageWindow, item->name);
    }
    // Preset to failure, so a preference host without RegisterExt, or an item without a record, is
    // treated like a refused attempt.
    DWORD status = 2;
    if (g_prefHost.RegisterExt) {
        const void* callbacks = rec ? static_cast<const void*>(&rec->pages.Create) : nullptr;
        const wchar_t* name = item->name;
        const DWORD id = item->id;
        if (!callbacks || GuardedCall([&] { status = g_prefHost.RegisterExt(name, callbacks, id); }))
            status = 2;
    }
    if (!StatusFailed(status)) {
        item->pageState = PS_Registered;
        return;
    }
    const uint32_t code = StatusCode(status);
    // Using up the tries keeps later passes from asking again.
    if (IsFinalRegisterRefusal(code))
        item->pageTries = kMaxPageTries;
    if (first)
        ReportErrorForLink(rec, 4023);
    if (rec)
        rec->state |= LRS_PagesPending;
}

// A page never registered is dead at once. A registered one stays in PS_Unregistering until the
// host agrees, and a later call tries again; its name and window are kept until then, since the
// name is needed for that next attempt.
void UnregisterItemPage(LinkItem* item)
{
    if (!item)
        return;
    if (item->pageState == PS_None || item->pageState == PS_Pending) {
        item->pageState = PS_Dead;
    } else if (item->pageState == PS_Registered || item->pageState == PS_Unregistering) {
        item->pageState = PS_Unregistering;
        DWORD status = 2;
        if (IsHostLinkItem(item)) {
            status = 0;
        } else if (g_prefHost.Unregister && item->name) {
            const wchar_t* name = item->name;
            if (GuardedCall([&] { status = g_prefHost.Unregister(name); }))
                status = 2;
        }
        if (!StatusFailed(status) || kPageDeadAfterOneUnregisterAttempt)
            item->pageState = PS_Dead;
    }
    if (item->pageState != PS_Dead)
        return;
    // Reached only for a dead page. Both pointers are cleared, so a repeated call frees nothing
    // twice.
    free(item->name);
    item->name = nullptr;
    if (item->pageWindow) {
        DestroyPageWindow(item->pageWindow);
        item->pageWindow = nullptr;
    }
    DestroyBackupAreaWhenEmpty();
}

// Phase 0 queues the items that have no page yet, and phase 1 tries to register the queued ones.
// Both mark the record while items with tries left are waiting.
void RegisterPendingPages(LinkRecord* rec, int phase)
{
    if (!rec)
        return;
    if (phase == 1) {
        // Registration calls into the link and the preference host, which may lead back here. The
        // bit makes such a nested pass return at once.
        if (rec->state & kPagePassBit)
            return;
        rec->state |= kPagePassBit;
        // Cleared before the walk, so that only items still waiting after this pass set it again.
        rec->state &= ~LRS_PagesPending;
    }
    for (LinkItem* item = FirstLinkItem(rec); item; item = NextLinkItem(rec, item)) {
        if (item->state & LIS_Deleted)
            continue;
        if (phase == 0 && item->pageState == PS_None)
            item->pageState = PS_Pending;
        else if (phase == 1 && item->pageState == PS_Pending)
            RegisterItemPage(item);
        if ((item->pageState == PS_None || item->pageState == PS_Pending) && item->pageTries < kMaxPageTries)
            rec->state |= LRS_PagesPending;
    }
    if (phase == 1)
        rec->state &= ~kPagePassBit;
}

// Accepts only an item of the link that is calling now. The answer is 1 only when the preference
// host displayed the page; a page not registered, a missing name or a failed call gives 0.
extern "C" uint32_t __cdecl ShowLinkItemPreferences(uint32_t itemId)
{
    LinkItem* item = FindLinkItemOfCurrentLink(itemId);
    if (!item) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    wchar_t title[kPrefsTitleChars];
    LoadLibString(4082, title, sizeof title);
    // The active page is chosen before Display is called, and this happens even if the item's own
    // page cannot be shown.
    if (g_prefHost.SetActivePage)
        GuardedCall([&] { g_prefHost.SetActivePage(title); });
    if (item->pageState != PS_Registered || !item->name || !g_prefHost.Display)
        return 0;
    DWORD status = 2;
    HWND owner = Core().owner;
    const wchar_t* name = item->name;
    if (GuardedCall([&] { status = g_prefHost.Display(owner, name); }))
        status = 2;
    return StatusFailed(status) ? 0 : 1;
}

// ---- The callbacks -----------------------------------------------------------------------------

uint32_t WINAPI PrefPage_Create(uint32_t, void** out)
{
    LinkItem* item = ServedItem();
    if (!item)
        return 2;
    LinkItemCallSave save;
    EnterItemCall(&save, item);
    // A newly created page starts without parked controls, so the first PrefPage_Show takes them
    // from the template.
    item->state &= ~LIS_PageParked;
    if (out && IsWritableBuffer(out, sizeof *out))
        *out = g_createRecord;
    LeaveItemCall(item, &save);
    return 0;
}

uint32_t WINAPI PrefPage_GetImage(uint32_t, uint32_t type, uint32_t, void* out)
{
    LinkItem* item = ServedItem();
    if (!item)
        return 0;
    LinkItemCallSave save;
    EnterItemCall(&save, item);
    // Types 1 and 2 hand a bitmap over to the preference host, and type 4 gives its width and
    // height. Other types write nothing, yet the answer is the same.
    if ((type == 1 || type == 2) && out && IsWritableBuffer(out, sizeof(HBITMAP))) {
        *static_cast<HBITMAP*>(out) = GetLinkItemBitmap(item->button, item->name, type == 2 ? 1 : 0);
    } else if (type == 4 && out && IsWritableBuffer(out, 2 * sizeof(uint32_t))) {
        // Reported when there is no bitmap or it cannot be measured.
        uint32_t size[2] = {48, 48};
        if (HBITMAP b = GetLinkItemBitmap(item->button, item->name, 0)) {
            BITMAP info;
            if (GetObjectW(b, sizeof info, &info) == sizeof info) {
                size[0] = static_cast<uint32_t>(info.bmWidth);
                size[1] = static_cast<uint32_t>(info.bmHeight);
            }
            // This bitmap was fetched only to be measured and is not handed out, so it is deleted
            // here.
            DeleteObject(b);
        }
        memcpy(out, size, sizeof size);
    }
    LeaveItemCall(item, &save);
    return 7;
}

LRESULT WINAPI PrefPage_Message(uint32_t, HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    LinkItem* item = ServedItem();
    if (!item)
        return 0;
    LinkItemCallSave save;
    EnterItemCall(&save, item);
    LRESULT answer = CallItemDialogMessage(item, window, message, wParam, lParam);
    LeaveItemCall(item, &save);
    return answer;
}

// There are two ways to fill the page. Parked controls are moved back and the link gets
// WM_SHOWWINDOW; otherwise the preference host creates controls from the link's template and the
// link gets WM_INITDIALOG. Status 2 stays when neither works.
uint32_t WINAPI PrefPage_Show(uint32_t, HWND page)
{
    LinkItem* item = ServedItem();
    if (!item)
        return 2;
    LinkItemCallSave save;
    EnterItemCall(&save, item);
    LinkItem* served = item;
    uint32_t status = 2;
    if (IsFakeItem(item)) {
        // The template can only come from the real link, so a fake one is loaded first. The work
        // goes on with the loaded item, while LeaveItemCall still gets the item that was entered.
        LinkItem* real = ServiceLoadLink(item->id);
        if (!real || IsFakeItem(real) || (real->state & LIS_Deleted))
            served = nullptr;
        else
            served = real;
    }
    if (served && (served->state & LIS_PageParked)) {
        MoveChildWindows(served->pageWindow, page, true);
        served->state &= ~LIS_PageParked;
        CallItemDialogMessage(served, page, WM_SHOWWINDOW, 1, 0);
        status = 0;
    } else if (served) {
        LinkRecord* rec = served->owner;
        if (rec && rec->is16Bit) {
            void* tpl16 = FetchPageTemplate16(served->id, served->data,
                                              static_cast<uint32_t>(reinterpret_cast<UINT_PTR>(rec->module)));
            HGLOBAL block = tpl16 ? GlobalHandle(tpl16) : nullptr;
            const void* tpl = block ? GlobalLock(block) : nullptr;
            if (tpl && g_prefHost.DisplayDlgResourceControls &&
                GuardedCall([&] { status = g_prefHost.DisplayDlgResourceControls(page, tpl); }))
                status = 2;
            // The 16-bit template is a global memory block that ends here: unlocked after the
            // preference host has read it, then freed.
            if (tpl)
                GlobalUnlock(block);
            if (block)
                GlobalFree(block);
        } else if (rec) {
            HMODULE module = nullptr;
            void* tpl = nullptr;
            CallItemQuery(served, LQ_PrefTemplateModule, &module);
            CallItemQuery(served, LQ_PrefTemplate, &tpl);
            TemplateModule templateLibrary;
            // A link that names no module gets the one PageTemplateModule finds for its record. It
            // has to stay loaded until the controls are made and is released after that.
            if (!module) {
                templateLibrary = PageTemplateModule(rec);
                module = templateLibrary.module;
            }
            // The module value decides how tpl is read: with -1 it is the address of a template in
            // memory, with a real module it is a resource id.
            if (module == reinterpret_cast<HMODULE>(static_cast<INT_PTR>(-1))) {
                // A template in the link's memory: only a block that can be read is handed on.
                if (tpl && IsReadableRecord(tpl, 18) && g_prefHost.DisplayDlgResourceControls &&
                    GuardedCall([&] { status = g_prefHost.DisplayDlgResourceControls(page, tpl); }))
                    status = 2;
            } else if (module && g_prefHost.DisplayControls) {
                const DWORD id = static_cast<DWORD>(reinterpret_cast<UINT_PTR>(tpl));
                if (GuardedCall([&] { status = g_prefHost.DisplayControls(page, module, id); }))
                    status = 2;
            }
            ReleaseTemplateModule(templateLibrary);
        }
        if (!StatusFailed(status)) {
            HWND focus = GetFocus();
            // Sent only once the controls exist, because the link fills them in reply. The focus
            // window is passed as the low 16 bits of its handle.
            CallItemDialogMessage(served, page, WM_INITDIALOG,
                                  static_cast<WPARAM>(reinterpret_cast<UINT_PTR>(focus) & 0xFFFF), 0);
        }
    }
    LeaveItemCall(item, &save);
    return status;
}

uint32_t WINAPI PrefPage_Hide(uint32_t, HWND page)
{
    LinkItem* item = ServedItem();
    if (!item)
        return 2;
    LinkItemCallSave save;
    EnterItemCall(&save, item);
    // The link hears of the hiding while its controls are still in the page; only then are they
    // moved to the item's window, without repainting.
    CallItemDialogMessage(item, page, WM_SHOWWINDOW, 0, 0);
    item->state |= LIS_PageParked;
    MoveChildWindows(page, item->pageWindow, false);
    LeaveItemCall(item, &save);
    return 0;
}

uint32_t WINAPI PrefPage_Reserved(uint32_t, uint32_t) { return 2; }

uint32_t WINAPI PrefPage_OK(uint32_t, HWND page) { return FinishPrefPage(page, IDOK); }

uint32_t WINAPI PrefPage_Cancel(uint32_t, HWND page) { return FinishPrefPage(page, IDCANCEL); }

uint32_t WINAPI PrefPage_Draw(uint32_t, HDC dc, int x, int y, int width, int height, uint32_t highlighted)
{
    LinkItem* item = ServedItem();
    if (!item)
        return 0;
    LinkItemCallSave save;
    EnterItemCall(&save, item);
    uint32_t answer = DrawLinkItem(item->button, highlighted, dc, x, y, width, height);
    LeaveItemCall(item, &save);
    return answer;
}

} // namespace qiv

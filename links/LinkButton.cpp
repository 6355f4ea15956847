/*
 * Runs the child windows that stand for link items: it creates them, paints them and turns mouse
 * and menu input into calls to the link or the host. The window procedure looks up the item by its
 * window handle, and calls into a link are wrapped in EnterItemCall and LeaveItemCall. That pair
 * saves and restores the call state in the shared LinkContext, switches to the link's context,
 * counts the item as busy and can disable the owner window meanwhile. Enter and leave must be
 * paired, and liveness is tested again after calls that may delete the item.
 */
#include "links/LinkButton.h"
#include "links/IconMaker.h"
#include "links/ItemImages.h"
#include "links/LinkItems.h"
#include "core/Checks.h"
#include "core/CoreState.h"
#include "core/Errors.h"
#include "core/LinkContext.h"
#include "core/ServiceTable.h"
#include <initializer_list>
#include <windowsx.h>

namespace qiv {

const wchar_t kLinkButtonClass[] = L"ORLENDO$LINK";

namespace {

constexpr uint32_t MSG_NoButtonClass = 4056;
// Grey lies behind an icon in its normal state, the darker grey behind a highlighted one. The
// darker grey is also the shadow side of the normal frame, which turns black when highlighted.
constexpr COLORREF kNormalBack = RGB(0xC0, 0xC0, 0xC0);
constexpr COLORREF kHighlightBack = RGB(0x7F, 0x7F, 0x7F);
constexpr COLORREF kWhite = RGB(0xFF, 0xFF, 0xFF);

// A one-shot request: EnterItemCallKeepOwner sets it and the next EnterItemCall clears it, so it
// cannot leak into later, nested calls.
bool g_keepOwner;
ATOM g_buttonClass;

template <class Proc>
Proc Callback(HostCallbackProc p) { return reinterpret_cast<Proc>(p); }

HostCallbackTable* Host() { return Core().hostCallbacks; }

// Input counts as allowed when there is no host table or the host leaves this entry empty; only an
// answer of 0 blocks it.
bool InputAllowed()
{
    HostCallbackTable* host = Host();
    if (!host || !host->IsLinkInputAllowed)
        return true;
    return Callback<uint32_t(WINAPI*)(uint32_t)>(host->IsLinkInputAllowed)(0) != 0;
}

// The host also receives the address of FlashLinkButton, so that it can make the button blink
// itself.
void SendSelectionTo(HWND button)
{
    HostCallbackTable* host = Host();
    if (host && host->SendSelectionToButton)
        Callback<uint32_t(WINAPI*)(HWND, void*)>(host->SendSelectionToButton)(button,
                                                                            reinterpret_cast<void*>(&FlashLinkButton));
}

void GiveOwnerFocus()
{
    if (Core().owner)
        SetFocus(Core().owner);
}

// LineTo leaves out its end point, so x1 and y1 lie one past the last pixel drawn. The pen is
// deselected before deletion because a selected pen cannot be deleted.
void Line(HDC dc, COLORREF colour, int x0, int y0, int x1, int y1)
{
    HPEN pen = CreatePen(PS_SOLID, 1, colour);
    HGDIOBJ old = SelectObject(dc, pen);
    MoveToEx(dc, x0, y0, nullptr);
    LineTo(dc, x1, y1);
    SelectObject(dc, old);
    DeleteObject(pen);
}

// Empty or reversed rectangles are dropped, so DrawLinkItem can pass all four sides of the icon
// without testing which of them exist.
void FillPart(HDC dc, HBRUSH brush, int left, int top, int right, int bottom)
{
    if (right <= left || bottom <= top)
        return;
    RECT r = {left, top, right, bottom};
    FillRect(dc, &r, brush);
}

// Spins without handling messages, so the thread is blocked for the whole time. The unsigned
// difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it gives 32 ms.
void WaitPolling(DWORD ms)
{
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < ms) {
    }
}

} // namespace

// ---- Call guard ---------------------------------------------------------------------------------

uint32_t EnterContextOf(uint32_t linkId)
{
    // The call goes through the service table, not directly to a function; an empty entry answers
    // 0, as if no link had been current before.
    auto enter = reinterpret_cast<uint32_t(QIV_CDECL*)(uint32_t)>(GetLinkServiceTable()->entry[LS_EnterLinkContext]);
    return enter ? enter(linkId) : 0;
}

void LeaveContextOf(uint32_t linkId, uint32_t previousId)
{
    auto leave =
        reinterpret_cast<void(QIV_CDECL*)(uint32_t, uint32_t)>(GetLinkServiceTable()->entry[LS_LeaveLinkContext]);
    if (leave)
        leave(linkId, previousId);
}

// Opens a call into the item's link. Everything LeaveItemCall must put back is stored in save
// first, so the same save must be passed there and must not be shared between nested calls.
void EnterItemCall(LinkItemCallSave* save, LinkItem* item)
{
    LinkContext& c = Context();
    save->savedCallFlag = c.callInProgress;
    HWND owner = Core().owner;
    // Read before the window is disabled. In a nested call the owner is already disabled, so 0 is
    // stored, and the inner LeaveItemCall leaves it disabled; only the outermost one enables it
    // again.
    const bool enabled = owner && IsWindowEnabled(owner);
    save->ownerWasEnabled = enabled ? 1 : 0;
    if (!g_keepOwner && !c.loading && owner)
        EnableWindow(owner, FALSE);
    g_keepOwner = false;
    save->savedItemId = c.currentItemId;
    c.callInProgress = 1;
    // Must come before the next line, because currentRecord is read there as the record of the
    // newly entered link.
    save->previousLinkId = EnterContextOf(item->owner ? item->owner->id : 0);
    c.currentItemId = c.currentRecord ? item->id : 0;
    // Counts nested calls, so the item stays marked busy until the last of them has left.
    ++item->busy;
}

void EnterItemCallKeepOwner(LinkItemCallSave* save, LinkItem* item)
{
    g_keepOwner = true;
    EnterItemCall(save, item);
}

void LeaveItemCall(LinkItem* item, LinkItemCallSave* save)
{
    LinkContext& c = Context();
    if (item->busy > 0)
        --item->busy;
    // Read while the item is still valid; nothing below touches the item any more.
    const uint32_t linkId = item->owner ? item->owner->id : 0;
    LeaveContextOf(linkId, save->previousLinkId);   // the item may be gone after this
    c.currentItemId = 0;
    // The earlier item is looked up again by id because it may have been removed during the call.
    // If it is not found, no item is current.
    if (save->savedItemId && c.currentRecord && FindLinkItem(c.currentRecord, save->savedItemId))
        c.currentItemId = save->savedItemId;
    HWND owner = Core().owner;
    if (save->ownerWasEnabled && owner && !IsWindowEnabled(owner))
        EnableWindow(owner, TRUE);
    c.callInProgress = save->savedCallFlag;
}

// ---- The button window -------------------------------------------------------------------------

HWND CreateLinkButton(const wchar_t* title)
{
    CoreState& core = Core();
    // The class is registered with the first button and kept for the later ones; a failed
    // registration is reported and tried again by the next call.
    if (!g_buttonClass) {
        WNDCLASSW wc = {};
        wc.style = CS_DBLCLKS;
        wc.lpfnWndProc = LinkButtonWndProc;
        wc.hInstance = core.instance;
        wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));   // IDC_ARROW
        // The host's brush paints the background (WM_ERASEBKGND) but is not the class brush: the
        // system would delete a class brush when the class is unregistered at shut-down.
        wc.hbrBackground = nullptr;
        wc.lpszClassName = kLinkButtonClass;
        g_buttonClass = RegisterClassW(&wc);
        if (!g_buttonClass) {
            ReportLinkError(MSG_NoButtonClass);
            return nullptr;
        }
    }
    // Created tiny and without WS_VISIBLE, so nothing shows until the window is placed and shown.
    // Being a child window, it needs an owner window as its parent.
    return CreateWindowExW(0, kLinkButtonClass, title ? title : L"", WS_CHILD | WS_CLIPSIBLINGS, 1, 1, 2, 2,
                           core.owner, reinterpret_cast<HMENU>(1), core.instance, nullptr);
}

void UnregisterLinkButtonClass()
{
    // Windows refuses to unregister a class that still has windows. The atom is then kept, so that
    // CreateLinkButton does not try to register the class twice.
    if (g_buttonClass && UnregisterClassW(kLinkButtonClass, Core().instance))
        g_buttonClass = 0;
}

// Maps any width to 16, 32 or 48: 10 gives 16, 20 gives 32, and 40 or 60 gives 48.
int ButtonSizeClass(int width)
{
    if (width == 16 || width == 32 || width == 48)
        return width;
    if (width <= 16)
        return 16;
    return width > 32 ? 48 : 32;
}

// Draws a border two pixels wide, dark at the left and top, light at the bottom and right. With x
// = y = 0 and w = h = 48 the light rows are 46 and 47 and the light columns 46 and 47.
// DrawLinkItem relies on this width when it starts its filling at x + 2.
void DrawButtonFrame(HDC dc, int x, int y, int w, int h, COLORREF dark, COLORREF light)
{
    Line(dc, dark, x, y, x, y + h);
    Line(dc, dark, x, y, x + w - 2, y);
    Line(dc, dark, x + 1, y + 1, x + 1, y + h - 1);
    Line(dc, dark, x + 2, y + 1, x + w - 2, y + 1);
    Line(dc, light, x + 1, y + h - 1, x + w, y + h - 1);
    Line(dc, light, x + 2, y + h - 2, x + w, y + h - 2);
    Line(dc, light, x + w - 1, y, x + w - 1, y + h - 2);
    Line(dc, light, x + w - 2, y + 1, x + w - 2, y + h - 2);
}

void DrawBitmapFrame(HBITMAP bitmap, uint32_t highlighted)
{
    BITMAP bm;
    // A full-size answer proves that the handle is a bitmap and gives the size for the frame.
    if (!bitmap || GetObjectW(bitmap, sizeof bm, &bm) != sizeof bm)
        return;
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc)
        return;
    // The frame is drawn into the bitmap itself. A bitmap can be in only one DC at a time, so the
    // caller must not have it selected elsewhere, and it is deselected before the DC goes.
    HGDIOBJ old = SelectObject(dc, bitmap);
    DrawButtonFrame(dc, 0, 0, bm.bmWidth, bm.bmHeight, highlighted ? RGB(0, 0, 0) : kHighlightBack, kWhite);
    SelectObject(dc, old);
    DeleteDC(dc);
}

// Picks the image in a fixed order: a cached icon or bitmap, then an icon from the link, then the
// link's bitmap, turned into an icon where possible. Answers 1 when something was drawn, 0 when
// the item is not live, there is no DC or no image came.
extern "C" uint32_t __cdecl DrawLinkItem(HWND button, uint32_t highlighted, HDC dc, int x, int y, int w, int h)
{
    LinkItem* item = FindLiveLinkItemByWindow(button);
    if (!item || !dc)
        return 0;
    const int sizeClass = ButtonSizeClass(w);
    // Centres a 32-pixel icon in a wider button: width 48 gives 8, width 40 gives 4, width 32 or
    // less gives 0. The same offset is used downwards, so the icon is centred only in square
    // buttons.
    const int offset = (w > 32 && sizeClass >= 32) ? (w - 32) / 2 : 0;
    HICON icon = nullptr;
    HBITMAP bitmap = nullptr;
    bool cached = false, guarded = false;
    LinkItemCallSave save;
    // Cached images belong to the item, so they are drawn without calling the link and are not
    // destroyed below.
    if (item->cachedIcon || item->cachedBitmap) {
        cached = true;
        icon = item->cachedIcon;
        if (!icon)
            bitmap = item->cachedBitmap;
    } else {
        // Painting can happen at any moment, so the owner window is not disabled for it.
        EnterItemCallKeepOwner(&save, item);
        guarded = true;
        // A small button asks for the 16-pixel icon only; larger ones ask for 32 first and fall
        // back to 16. Liveness is tested before each further request, since a query runs link
        // code.
        icon = GetItemIcon(item, sizeClass == 16 ? LQ_Icon16 : LQ_Icon32);
        if (!icon && sizeClass != 16 && IsLiveLinkItem(item))
            icon = GetItemIcon(item, LQ_Icon16);
        if (!icon && IsLiveLinkItem(item)) {
            bitmap = highlighted ? GetItemHighlightBitmap(item) : GetItemNormalBitmap(item);
            // When an icon could be made from it, the bitmap is no longer needed and the icon path
            // below is taken; otherwise the bitmap is copied as it is.
            if (bitmap && MakeIconsFromBitmap(ResourceModule(), bitmap, sizeClass == 16 ? &icon : nullptr,
                                              sizeClass == 16 ? nullptr : &icon)) {
                DeleteObject(bitmap);
                bitmap = nullptr;
            }
        }
    }
    const int oldMode = SetMapMode(dc, MM_TEXT);
    uint32_t answer = 0;
    if (icon) {
        const int size = sizeClass == 16 ? 16 : 32;
        HBRUSH brush = CreateSolidBrush(highlighted ? kHighlightBack : kNormalBack);
        // Given a brush, DrawIconEx prepares icon and background off screen and copies them in one
        // go, which avoids flicker.
        DrawIconEx(dc, x + offset, y + offset, icon, 0, 0, 0, brush, DI_NORMAL);
        if (!cached)
            DestroyIcon(icon);
        DrawButtonFrame(dc, x, y, w, h, highlighted ? RGB(0, 0, 0) : kHighlightBack, kWhite);
        // Fills what lies between icon and frame. For a 48 x 48 button at 0, 0 the icon covers 8
        // to 40 and the inside 2 to 46, leaving strips six pixels wide. At 32 x 32 the icon covers
        // the inside completely and all four parts are empty.
        const int il = x + offset, it = y + offset, ir = il + size, ib = it + size;
        const int fl = x + 2, ft = y + 2, fr = x + w - 2, fb = y + h - 2;
        FillPart(dc, brush, fl, ft, fr, it);          // above
        FillPart(dc, brush, fl, ib, fr, fb);          // below
        FillPart(dc, brush, fl, it, il, ib < fb ? ib : fb);   // left
        FillPart(dc, brush, ir, it, fr, ib < fb ? ib : fb);   // right
        DeleteObject(brush);
        answer = 1;
    } else if (bitmap) {
        HDC mem = CreateCompatibleDC(dc);
        if (mem) {
            HGDIOBJ old = SelectObject(mem, bitmap);
            // Copied without scaling from the top left corner, so a bitmap larger than the button
            // is cut off.
            answer = BitBlt(dc, x, y, w, h, mem, 0, 0, SRCCOPY) ? 1 : 0;
            SelectObject(mem, old);
            DeleteDC(mem);
        }
        if (!cached)
            DeleteObject(bitmap);
    }
    if (oldMode)
        SetMapMode(dc, oldMode);
    // save is filled only when the guard was entered, which the cached path does not do.
    if (guarded)
        LeaveItemCall(item, &save);
    return answer;
}

// Paints at once through the window's own DC instead of invalidating it, so a highlight appears
// even while no messages are handled, as in FlashLinkButton.
void RedrawLinkButton(HWND button, uint32_t highlighted)
{
    HDC dc = GetDC(button);
    if (!dc)
        return;
    RECT rc;
    GetClientRect(button, &rc);
    DrawLinkItem(button, highlighted, dc, 0, 0, rc.right - rc.left, rc.bottom - rc.top);
    ReleaseDC(button, dc);
}

// Each round takes about 200 ms, so a count of 3 holds the calling thread for some 600 ms. It ends
// with the normal look; a count of 0 does nothing.
extern "C" void __cdecl FlashLinkButton(HWND button, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        RedrawLinkButton(button, 1);
        WaitPolling(100);
        RedrawLinkButton(button, 0);
        WaitPolling(100);
    }
}

extern "C" uint32_t __cdecl QueryLinkItem(HWND button, uint32_t code, void* out)
{
    // A null out is allowed when only the caps are wanted. A given one is cleared before the item
    // is looked up, so a failed query leaves null in it, not an old value.
    if (out && !IsWritableBuffer(out, sizeof(void*)))
        return 0;
    if (out)
        *static_cast<void**>(out) = nullptr;
    LinkItem* item = FindLiveLinkItemByWindow(button);
    if (!item)
        return 0;
    LinkItemCallSave save;
    EnterItemCallKeepOwner(&save, item);
    const uint32_t caps = CallItemQuery(item, code, out);
    LeaveItemCall(item, &save);
    return caps;
}

extern "C" void __cdecl GetLinkItemBitmapSize(HWND button, SIZE* a, SIZE* b)
{
    // Stays the answer when there is no live item, no bitmap or no readable bitmap size. Both
    // outputs receive the same size, and either may be null.
    SIZE size = {48, 48};
    if (LinkItem* item = FindLiveLinkItemByWindow(button)) {
        LinkItemCallSave save;
        EnterItemCallKeepOwner(&save, item);
        if (HBITMAP bitmap = GetItemNormalBitmap(item)) {
            BITMAP bm;
            if (GetObjectW(bitmap, sizeof bm, &bm) == sizeof bm)
                size = SIZE{bm.bmWidth, bm.bmHeight};
            DeleteObject(bitmap);
        }
        LeaveItemCall(item, &save);
    }
    for (SIZE* out : {a, b})
        if (out && IsWritableBuffer(out, sizeof *out))
            *out = size;
}

extern "C" uint32_t __cdecl DropOnLinkItem(HWND button, const void* refs, uint32_t count, uint32_t, uint32_t flags)
{
    // The limit keeps the size multiplication from overflowing, and it is tested before the
    // product is formed. With count 0 the pointer is not examined.
    if (count > 0x10000 || (count && !IsReadableRecord(refs, size_t(count) * sizeof(ItemRef)))) {
        ReportLinkError(MSG_BadArgument);
        return 2;
    }
    LinkItem* item = FindLiveLinkItemByWindow(button);
    if (!item)
        return 2;
    LinkItemCallSave save;
    EnterItemCall(&save, item);
    // Only the lowest flag bit reaches the link. An item that died while the context was entered
    // is answered with 2, like an unknown button.
    const uint32_t answer = IsLiveLinkItem(item) ? CallItemDrop(item, refs, count, flags & 1) : 2;
    LeaveItemCall(item, &save);
    return answer;
}

// ---- Window procedure --------------------------------------------------------------------------

namespace {

LRESULT OnLeftButtonDown(HWND button, WPARAM wParam, LPARAM lParam)
{
    // Clicks with Shift or Control get the system's default treatment and never reach the host or
    // the link.
    if (wParam & (MK_SHIFT | MK_CONTROL))
        return DefWindowProcW(button, WM_LBUTTONDOWN, wParam, lParam);
    // These macros keep the sign, which LOWORD and HIWORD would lose for negative coordinates.
    POINT pt = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    POINT screen = pt;
    ClientToScreen(button, &screen);
    // True when the window under the click belongs to another process; such a click does not send
    // the selection.
    bool foreign = false;
    if (HWND under = WindowFromPoint(screen)) {
        DWORD pid = 0;
        GetWindowThreadProcessId(under, &pid);
        foreign = pid != GetCurrentProcessId();
    }
    if (!InputAllowed())
        return 0;
    LinkItem* item = FindLiveLinkItemByWindow(button);
    // A negative key state means that Alt is held down, which starts moving the button instead of
    // using it. Without an item or a host entry for that, only a beep is heard.
    if (GetKeyState(VK_MENU) < 0) {
        HostCallbackTable* host = Host();
        if (item && host && host->BeginButtonMove)
            Callback<uint32_t(WINAPI*)(HWND, int, int)>(host->BeginButtonMove)(button, pt.x, pt.y);
        else
            MessageBeep(0);
    } else if (item && !foreign) {
        LinkItemCallSave save;
        EnterItemCall(&save, item);
        // The caps are asked for on each click, and the deleted flag is tested afterwards because
        // the query itself runs link code.
        uint32_t caps = IsLiveLinkItem(item) ? CallItemQuery(item, LQ_Caps, nullptr) : 0;
        if (!(item->state & LIS_Deleted) && (caps & LC_AcceptsDocuments))
            SendSelectionTo(button);
        LeaveItemCall(item, &save);
    }
    return DefWindowProcW(button, WM_LBUTTONDOWN, wParam, lParam);
}

LRESULT OnRightButtonDown(HWND button, LPARAM lParam)
{
    if (!InputAllowed())
        return 0;
    LinkItem* item = FindLiveLinkItemByWindow(button);
    if (!item)
        return 0;
    LinkItemCallSave save;
    EnterItemCall(&save, item);
    // The link is told first, so that it can bring its menu up to date; only then are the menu
    // handle and the Send entry examined.
    if (IsLiveLinkItem(item))
        CallItemCommand(item, LCMD_MenuAboutToShow);
    uint32_t caps = !(item->state & LIS_Deleted) ? CallItemQuery(item, LQ_Caps, nullptr) : 0;
    if (!(item->state & LIS_Deleted) && item->contextMenu && IsMenu(item->contextMenu)) {
        uint32_t canSend = 0;
        HostCallbackTable* host = Host();
        if (host && host->QueryState)
            Callback<uint32_t(WINAPI*)(uint32_t, uint32_t*, uint32_t)>(host->QueryState)(1, &canSend, 4);
        if (!(caps & LC_AcceptsDocuments))
            canSend = 0;
        EnableMenuItem(item->contextMenu, LCMD_Send, MF_BYCOMMAND | (canSend ? MF_ENABLED : (MF_GRAYED | MF_DISABLED)));
        POINT pt = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        ClientToScreen(button, &pt);
        // The guard stays entered while the menu is open. The chosen entry arrives as WM_COMMAND
        // at the button and is handled in OnCommand.
        TrackPopupMenu(item->contextMenu, TPM_CENTERALIGN | TPM_RIGHTBUTTON, pt.x, pt.y, 0, button, nullptr);
    }
    LeaveItemCall(item, &save);
    return 0;
}

LRESULT OnCommand(HWND button, WPARAM wParam)
{
    LinkItem* item = FindLiveLinkItemByWindow(button);
    if (!item)
        return 0;
    const uint32_t id = LOWORD(wParam);
    // Preferences and Send are handled here and are not passed to the link as commands.
    if (id == LCMD_Preferences) {
        LinkItemCallSave save;
        EnterItemCall(&save, item);
        auto show = reinterpret_cast<uint32_t(QIV_CDECL*)(uint32_t)>(
            GetLinkServiceTable()->entry[LS_ShowLinkItemPreferences]);
        if (show)
            show(item->id);
        LeaveItemCall(item, &save);
        GiveOwnerFocus();
        return 0;
    }
    if (id == LCMD_Send) {
        SendSelectionTo(button);
        return 0;
    }
    LinkItemCallSave save;
    EnterItemCall(&save, item);
    // Ids from LCMD_MenuAboutToShow upwards are dropped, so a menu command cannot pose as a notice
    // that only this library gives.
    if (IsLiveLinkItem(item) && id < LCMD_MenuAboutToShow)
        CallItemCommand(item, id);
    // Asked inside the guard but used after it, when the item may be gone. An item that did not
    // survive its command gives 0, so the focus returns to the owner.
    const uint32_t caps = IsLiveLinkItem(item) ? CallItemQuery(item, LQ_Caps, nullptr) : 0;
    LeaveItemCall(item, &save);
    if (!(caps & LC_KeepFocus))
        GiveOwnerFocus();
    return 0;
}

LRESULT OnMouseMove(HWND button, WPARAM wParam, LPARAM lParam)
{
    if (LinkItem* item = FindLiveLinkItemByWindow(button)) {
        wchar_t title[100];
        LinkItemCallSave save;
        // Mouse moves come in quick succession, so the owner window is not disabled and enabled
        // for each one. The title is copied into a local buffer, which lets the host be called
        // after the guard has been left.
        EnterItemCallKeepOwner(&save, item);
        GetItemTitle(item, LQ_NounTitle, title, 100);
        LeaveItemCall(item, &save);
        HostCallbackTable* host = Host();
        if (host && host->ShowButtonText)
            Callback<uint32_t(WINAPI*)(HWND, const wchar_t*, int, int)>(host->ShowButtonText)(
                button, title, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
    }
    return DefWindowProcW(button, WM_MOUSEMOVE, wParam, lParam);
}

} // namespace

LRESULT CALLBACK LinkButtonWndProc(HWND button, UINT message, WPARAM wParam, LPARAM lParam)
{
    const CoreState& core = Core();
    // These two numbers are known only at run time and cannot be case labels. The test against 0
    // keeps an unset one from matching WM_NULL.
    if (core.buttonMessage1 && message == core.buttonMessage1)
        return 1;
    if (core.buttonMessage2 && message == core.buttonMessage2) {
        RedrawLinkButton(button, uint32_t(wParam));
        return 0;
    }
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        // BeginPaint and EndPaint must both run even when nothing is drawn; otherwise the area
        // stays invalid and WM_PAINT comes again and again.
        HDC dc = BeginPaint(button, &ps);
        RECT rc;
        GetClientRect(button, &rc);
        if (dc)
            DrawLinkItem(button, 0, dc, 0, 0, rc.right - rc.left, rc.bottom - rc.top);
        EndPaint(button, &ps);
        return 0;
    }
    case WM_ERASEBKGND: {
        RECT rc;
        GetClientRect(button, &rc);
        // The type is tested because the brush handle may have been deleted meanwhile. The answer
        // is 1 in either case, which tells Windows that no further erasing is needed.
        if (core.buttonBrush && GetObjectType(core.buttonBrush) == OBJ_BRUSH)
            FillRect(reinterpret_cast<HDC>(wParam), &rc, core.buttonBrush);
        return 1;
    }
    case WM_DESTROY:
        // The lookup takes items that are no longer live too, so that these also learn that their
        // window is gone.
        if (LinkItem* item = FindLinkItemByWindow(button))
            item->state |= LIS_WindowDestroyed;
        // Window properties must be removed before the window is gone.
        RemovePropW(button, L"CAPSCHANGED");
        return DefWindowProcW(button, message, wParam, lParam);
    case WM_LBUTTONDOWN: return OnLeftButtonDown(button, wParam, lParam);
    case WM_RBUTTONDOWN: return OnRightButtonDown(button, lParam);
    case WM_MOUSEMOVE: return OnMouseMove(button, wParam, lParam);
    case WM_COMMAND: return OnCommand(button, wParam);
    default: return DefWindowProcW(button, message, wParam, lParam);
    }
}

} // namespace qiv

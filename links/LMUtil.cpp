// The LMUtil_ exports and the link preferences dialog.
#include "links/bridge16/Companion16.h"
#include "links/LMUtil.h"
#include "links/ItemImages.h"
#include "links/LinkButton.h"
#include "links/LinkItems.h"
#include "links/PrefPages.h"
#include "links/TemplateModules.h"
#include "core/Checks.h"
#include "core/CoreState.h"
#include "core/Guard.h"
#include "core/InterimEntries.h"
#include "core/LinkRecord.h"
#include "core/XQivUtil.h"
#include "readers/DialogTemplate.h"
#include <string.h>
#include <wchar.h>
#include <string>

namespace qiv {

// Window messages registered under the same text get the same number in every process of the
// session, so a host that registers this string recognises what PostLMUtilNotify posts.
const wchar_t kLMUtilNotifyMessage[] = L"Tessarine$LMUtilNotifyMsg";

namespace {

// Kept as given by LMUtil_SetNotifyWindow and tested with IsWindow only at the time of posting,
// since the window may be destroyed in between.
HWND g_notifyWindow;
UINT g_notifyMessage;
// Set in WM_INITDIALOG. LMUtil_ShowLinkPreferences puts the previous value back after its dialog
// ends, so a dialog opened from within another one does not leave the outer one with a dead
// pointer.
LinkPrefsDialogParam* g_prefsParam;   // of the open preferences dialog

// The host table holds untyped entries. The caller names the real signature, and a wrong one would
// break the call at run time without any compiler error.
template <class Proc>
Proc Callback(HostCallbackProc p) { return reinterpret_cast<Proc>(p); }

// An 8-bit text of a 16-bit template, converted from the system code page.
std::wstring FromCodePage(const std::string& s)
{
    // Works in two passes: the first call only counts, the second fills. Because the length is
    // passed explicitly, no ending 0 is counted: "OK" gives n = 2. An empty text is kept away from
    // MultiByteToWideChar, which fails for length 0, and a failed conversion gives an empty
    // string.
    std::wstring out;
    if (!s.empty()) {
        int n = MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
        if (n > 0) {
            out.resize(static_cast<size_t>(n));
            MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), &out[0], n);
        }
    }
    return out;
}

// wchar_t has 16 bits on Windows, so the units are copied one for one and surrogate pairs stay
// intact.
std::wstring FromUtf16(const std::u16string& s) { return std::wstring(s.begin(), s.end()); }

// The area of the placeholder in the dialog's client coordinates and the font's metrics.
struct BuildArea {
    TemplateArea place;
    HFONT font = nullptr;
};

// Measures once per template, before any control is made, so that all controls are placed with the
// same area and font metrics. Without a placeholder the rectangle keeps the defaults of
// TemplateArea.
BuildArea PrepareArea(HWND dialog)
{
    BuildArea b;
    if (HWND placeholder = GetDlgItem(dialog, kPrefsPlaceholderId)) {
        RECT area = {};
        GetWindowRect(placeholder, &area);
        // A RECT is laid out as two POINTs, so one call with count 2 turns both corners from
        // screen into client coordinates.
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&area), 2);
        b.place.left = area.left;
        b.place.top = area.top;
        b.place.right = area.right;
        b.place.bottom = area.bottom;
    }
    // A dialog answers 0 when it uses the system font; the stock font then stands in. Neither font
    // is owned here, so neither is deleted.
    b.font = reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0));
    if (!b.font)
        b.font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    if (HDC dc = GetDC(dialog)) {
        // The metrics belong to the font selected in the DC, so the dialog's font must be selected
        // first, and the old one put back before the DC is released.
        HGDIOBJ old = SelectObject(dc, b.font);
        TEXTMETRICW tm = {};
        if (GetTextMetricsW(dc, &tm)) {
            b.place.averageWidth = tm.tmAveCharWidth;
            b.place.height = tm.tmHeight;
        }
        SelectObject(dc, old);
        ReleaseDC(dialog, dc);
    }
    return b;
}

// Makes one child control and gives it the dialog's font. The font handle is only lent to the
// control, which does not delete it.
bool CreateControl(HWND dialog, const BuildArea& b, DWORD exStyle, const wchar_t* cls, const wchar_t* title,
                   DWORD style, int x, int y, int w, int h, uint32_t id, const void* data)
{
    // For a child window the menu argument carries the control id. The creation data reaches the
    // control's window procedure through CREATESTRUCT while this call runs.
    HWND control = CreateWindowExW(exStyle, cls, title, style, x, y, w, h, dialog,
                                   reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), Core().instance,
                                   const_cast<void*>(data));
    if (!control)
        return false;
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(b.font), TRUE);
    return true;
}

// Finds the item even when it is no longer live, so the exports that go on to call the link test
// IsLiveLinkItem for themselves.
LinkItem* ItemOfButton(HWND button) { return button ? FindLinkItemByWindow(button) : nullptr; }

} // namespace

// ---- Building controls from a template ---------------------------------------------------------

uint32_t CreateControlsFromTemplateBytes(HWND dialog, const void* bytes, size_t size)
{
    // Strict about class names: the first control whose class cannot be resolved or whose window
    // cannot be made ends the build with 2. Controls made before it stay in the dialog and are not
    // taken back.
    if (!dialog || !bytes)
        return 2;
    const DialogTemplate t = ReadDialogTemplate(static_cast<const uint8_t*>(bytes), size);
    if (!t.headerOk)
        return 2;
    const BuildArea b = PrepareArea(dialog);
    // Controls read before one that does not fit are made; the answer then says the template failed.
    for (const TemplateControl& c : t.controls) {
        std::wstring cls = FromUtf16(c.className);
        // A class given as a number is first looked up among the predefined dialog classes; any
        // other number is taken as a global atom, whose registered name is then used. An atom
        // without a name ends the build.
        if (c.classAtom) {
            if (const char16_t* name = PredefinedControlClass(c.classAtom)) {
                cls = FromUtf16(name);
            } else {
                wchar_t atomName[256];
                UINT n = GlobalGetAtomNameW(c.classAtom, atomName, 256);
                if (n == 0)
                    return 2;
                cls.assign(atomName, n);
            }
        }
        if (cls.empty())
            return 2;
        // These two classes get a sunken edge whatever the template says. The comparison ignores
        // case, so "Edit" and "EDIT" count too.
        DWORD exStyle = c.exStyle;
        if (_wcsicmp(cls.c_str(), L"edit") == 0 || _wcsicmp(cls.c_str(), L"listbox") == 0)
            exStyle |= WS_EX_CLIENTEDGE;
        const ControlPlace p = PlaceControl(b.place, t.width, c);
        // Offset 0 means that the control has no creation data. Otherwise the pointer leads into
        // the template itself, which must therefore stay in memory until the controls are made.
        const void* data = c.dataOffset ? static_cast<const uint8_t*>(bytes) + c.dataOffset : nullptr;
        if (!CreateControl(dialog, b, exStyle, cls.c_str(), FromUtf16(c.title).c_str(), c.style, p.x, p.y, p.cx,
                           p.cy, c.id, data))
            return 2;
    }
    return t.complete ? 0 : 2;
}

uint32_t CreateControlsFromTemplate(HWND dialog, HMODULE module, uint32_t templateId)
{
    if (!dialog || !module || !templateId)
        return 2;
    HRSRC found = nullptr;
    HGLOBAL loaded = nullptr;
    const void* bytes = nullptr;
    DWORD size = 0;
    // The module handle comes from outside and may be stale, so the resource calls run under the
    // guard. A fault is answered like a missing template, with kTemplateNotFound.
    bool faulted = GuardedCall([&] {
        found = FindResourceW(module, MAKEINTRESOURCEW(templateId), reinterpret_cast<LPCWSTR>(RT_DIALOG));
        if (found) {
            loaded = LoadResource(module, found);
            size = SizeofResource(module, found);
            if (loaded)
                bytes = LockResource(loaded);
        }
    });
    if (faulted || !found || !loaded)
        return kTemplateNotFound;
    if (!bytes)
        return 2;
    uint32_t answer = CreateControlsFromTemplateBytes(dialog, bytes, size);
    FreeResource(loaded);
    return answer;
}

// More lenient than the 32-bit builder: a control with an unknown or empty class is skipped, and a
// control that cannot be created does not stop the rest. Only an unreadable header or an
// incomplete template gives 2. Creation data and extended styles are not passed on.
uint32_t CreateControlsFromTemplate16(HWND dialog, const void* bytes, size_t size)
{
    if (!dialog || !bytes)
        return 2;
    const DialogTemplate t = ReadDialogTemplate16(static_cast<const uint8_t*>(bytes), size);
    if (!t.headerOk)
        return 2;
    const BuildArea b = PrepareArea(dialog);
    for (const TemplateControl& c : t.controls) {
        std::wstring cls;
        if (c.predefined16) {
            const char16_t* name = PredefinedControlClass(c.predefined16);
            if (!name)
                continue;
            cls = FromUtf16(name);
        } else {
            cls = FromCodePage(c.className8);
        }
        if (cls.empty())
            continue;
        const ControlPlace p = PlaceControl16(b.place, c);
        CreateControl(dialog, b, 0, cls.c_str(), FromCodePage(c.text8).c_str(), c.style, p.x, p.y, p.cx, p.cy, c.id,
                      nullptr);
    }
    return t.complete ? 0 : 2;
}

// ---- The preferences dialog --------------------------------------------------------------------

INT_PTR CALLBACK LinkPrefsDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The controls are built first, so that they already exist when the link receives
    // WM_INITDIALOG at the end of this branch and can fill them in.
    if (message == WM_INITDIALOG) {
        g_prefsParam = reinterpret_cast<LinkPrefsDialogParam*>(lParam);
        LinkPrefsDialogParam* p = g_prefsParam;
        if (!p || !p->item)
            return TRUE;
        if (p->templateId) {
            CreateControlsFromTemplate(dialog, p->module, p->templateId);
        } else if (p->block16) {
            if (const void* bytes = GlobalLock(p->block16)) {
                CreateControlsFromTemplate16(dialog, bytes, GlobalSize(p->block16));
                GlobalUnlock(p->block16);
            }
            // The block is freed once its controls exist, and the field is cleared because
            // LMUtil_ShowLinkPreferences frees whatever is still in it after the dialog.
            GlobalFree(p->block16);
            p->block16 = nullptr;
        }
        SendDlgItemMessageW(dialog, kPrefsIconId, STM_SETICON, reinterpret_cast<WPARAM>(p->icon), 0);
        wchar_t title[100];
        GetItemTitle(p->item, LQ_NounTitle, title, 100);
        // With an empty title the dialog keeps the caption of its own template.
        if (title[0])
            SetWindowTextW(dialog, title);
        CallItemDialogMessage(p->item, dialog, message, wParam, lParam);
        return TRUE;
    }
    LinkPrefsDialogParam* p = g_prefsParam;
    if (message != WM_COMMAND || !p || !p->item)
        return FALSE;
    // The whole wParam is compared, so only a notification code of 0 matches. A click on OK is
    // BN_CLICKED (0) with id 1, giving wParam 1; the same id with another code goes to the link as
    // an ordinary command.
    if (wParam == IDOK || wParam == IDCANCEL) {
        // The flag is set before the link is called and tested afterwards. A link that clears it
        // during the call keeps the dialog open, for example when an entry is not acceptable;
        // otherwise the dialog ends with the button's id.
        p->item->state |= LIS_OkAcknowledged;
        CallItemDialogMessage(p->item, dialog, message, wParam, lParam);
        if (p->item->state & LIS_OkAcknowledged)
            EndDialog(dialog, static_cast<INT_PTR>(wParam));
        return TRUE;
    }
    return static_cast<INT_PTR>(CallItemDialogMessage(p->item, dialog, message, wParam, lParam));
}

// ---- The exports -------------------------------------------------------------------------------

void PostLMUtilNotify()
{
    // Posted, not sent, so the caller never waits for the receiver.
    if (g_notifyWindow && IsWindow(g_notifyWindow) && g_notifyMessage)
        PostMessageW(g_notifyWindow, g_notifyMessage, 0, 0);
}

extern "C" HWND WINAPI LMUtil_SetNotifyWindow(HWND window)
{
    // Registered on first use. Should registration fail, the number stays 0, PostLMUtilNotify
    // stays silent and the next call here tries again.
    if (!g_notifyMessage)
        g_notifyMessage = RegisterWindowMessageW(kLMUtilNotifyMessage);
    g_notifyWindow = window;
    return window;
}

extern "C" HWND WINAPI LMUtil_SetOwnerWindow(HWND window)
{
    // The whole library works with the owner window: a handle that is not a window is refused.
    if (!window || !IsWindow(window))
        return nullptr;
    HWND previous = Core().owner;
    Core().owner = window;
    return previous;
}

extern "C" LRESULT WINAPI LMUtil_LinkMenuCommand(HWND button, WPARAM wParam, HWND owner)
{
    if (!ItemOfButton(button) || !IsWindow(button) || !owner || !IsWindow(owner))
        return 0;
    // The owner is changed only for the length of this command. SendMessageW returns after the
    // button's OnCommand has finished, so the focus it hands back goes to the given owner before
    // the old one is restored.
    HWND previous = Core().owner;
    Core().owner = owner;
    LRESULT answer = SendMessageW(button, WM_COMMAND, wParam, 0);
    Core().owner = previous;
    return answer;
}

extern "C" void WINAPI LMUtil_LinkLeftClicked(HWND button)
{
    LinkItem* item = ItemOfButton(button);
    if (!item)
        return;
    LinkItemCallSave save;
    EnterItemCall(&save, item);
    // Tested again inside the guard, because entering the link's context runs other code after the
    // first lookup.
    if (IsLiveLinkItem(item))
        CallItemCommand(item, LCMD_LeftClick);
    LeaveItemCall(item, &save);
}

extern "C" HMENU WINAPI LMUtil_GetLinkMenu(HWND button)
{
    LinkItem* item = ItemOfButton(button);
    if (!item || !item->contextMenu || !IsMenu(item->contextMenu))
        return nullptr;
    HMENU answer = nullptr;
    LinkItemCallSave save;
    EnterItemCall(&save, item);
    // The link hears of the menu before it is handed out and may change it or delete the item.
    // That is why the state and the menu handle are tested again below.
    if (IsLiveLinkItem(item))
        CallItemCommand(item, LCMD_MenuAboutToShow);
    const uint32_t caps = !(item->state & LIS_Deleted) ? CallItemQuery(item, LQ_Caps, nullptr) : 0;
    if (!(item->state & LIS_Deleted) && item->contextMenu && IsMenu(item->contextMenu)) {
        // Send is enabled only when both sides agree: the host reports something to send and the
        // link accepts documents. A host answer of 1 with LC_AcceptsDocuments missing becomes 0,
        // and the entry is greyed. Without a host callback it is greyed as well.
        uint32_t canSend = 0;
        HostCallbackTable* host = Core().hostCallbacks;
        if (host && host->QueryState)
            Callback<uint32_t(WINAPI*)(uint32_t, uint32_t*, uint32_t)>(host->QueryState)(1, &canSend, 4);
        if (!(caps & LC_AcceptsDocuments))
            canSend = 0;
        EnableMenuItem(item->contextMenu, LCMD_Send,
                       MF_BYCOMMAND | (canSend ? MF_ENABLED : (MF_GRAYED | MF_DISABLED)));
        answer = item->contextMenu;
    }
    LeaveItemCall(item, &save);
    return answer;
}

extern "C" uint32_t WINAPI LMUtil_ShowLinkPreferences(HWND owner, HWND button, uint32_t pageFlag)
{
    LinkItem* item = ItemOfButton(button);
    if (!item)
        return 0;
    if (owner && !IsWindow(owner))
        return 0;
    // Entered before the owner is exchanged, so the guard disables and remembers the old owner,
    // not the new one.
    LinkItemCallSave save;
    EnterItemCall(&save, item);
    HWND previous = Core().owner;
    if (owner)
        Core().owner = owner;
    uint32_t answer = 0;
    // A nonzero flag leaves everything to the link item's own preferences call; zero opens the
    // built-in dialog, whose template source is worked out first.
    if (pageFlag) {
        answer = ShowLinkItemPreferences(item->id);
        if (Core().owner)
            SetFocus(Core().owner);
    } else {
        LinkPrefsDialogParam param = {};
        TemplateModule templateLibrary;
        param.item = item;
        param.icon = GetLinkItemIcon(button, nullptr, 32);
        LinkRecord* rec = item->owner;
        if (rec && rec->is16Bit) {
            void* tpl16 = FetchPageTemplate16(item->id, item->data,
                                              static_cast<uint32_t>(reinterpret_cast<UINT_PTR>(rec->module)));
            // The fetched template is a pointer, while the dialog wants the handle of its global
            // block to lock, measure and free it.
            param.block16 = tpl16 ? GlobalHandle(tpl16) : nullptr;
        } else if (rec) {
            HMODULE module = nullptr;
            const uint32_t caps = CallItemQuery(item, LQ_PrefTemplateModule, &module);
            // Without this bit the link has not named a module, so one is found for its record.
            // templateLibrary keeps hold of it until the dialog is closed.
            if (!(caps & LC_TemplateModuleNamed)) {
                templateLibrary = DialogTemplateModule(rec);
                module = templateLibrary.module;
            }
            void* tpl = nullptr;
            CallItemQuery(item, LQ_PrefTemplate, &tpl);
            // A template in the link's memory (module -1) gets no controls in this dialog.
            if (module != reinterpret_cast<HMODULE>(static_cast<INT_PTR>(-1))) {
                param.module = module;
                param.templateId = static_cast<uint32_t>(reinterpret_cast<UINT_PTR>(tpl));
            }
        }
        LinkPrefsDialogParam* outer = g_prefsParam;
        const INT_PTR end = VEZODOD_DialogBoxParam(ResourceModule(), kPrefsDialogId, Core().owner, LinkPrefsDlgProc,
                                                   reinterpret_cast<LPARAM>(&param));
        // The dialog has set the global to the local param, which dies with this block.
        g_prefsParam = outer;
        // Still set only when WM_INITDIALOG did not consume the block, for instance because the
        // dialog could not be created.
        if (param.block16)
            GlobalFree(param.block16);
        if (param.icon)
            DestroyIcon(param.icon);
        // Released only now because the dialog reads its template out of this module.
        ReleaseTemplateModule(templateLibrary);
        answer = end == IDOK ? 1 : 0;
    }
    // Must come before LeaveItemCall, which re-enables whatever window is the owner at that
    // moment: it has to be the one that EnterItemCall disabled.
    Core().owner = previous;
    LeaveItemCall(item, &save);
    return answer;
}

} // namespace qiv

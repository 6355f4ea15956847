// The LMUtil_ exports and the link preferences dialog.
#include "links/bridge16/Companion16.h"
#include "links/LMUtil.h"
#include "links/ItemImages.h"
#include "links/LinkButton.h"
#include "links/LinkItems.h"
#include "links/PrefPages.h"
#include "core/Checks.h"
#include "core/CoreState.h"
#include "core/Guard.h"
#include "core/InterimEntries.h"
#include "core/LinkRecord.h"
#include "core/XQivUtil.h"
#include <string.h>
#include <wchar.h>
#include <string>

namespace qiv {

const wchar_t kLMUtilNotifyMessage[] = L"Tessarine$LMUtilNotifyMsg";

namespace {

HWND g_notifyWindow;
UINT g_notifyMessage;
LinkPrefsDialogParam* g_prefsParam;   // of the open preferences dialog

template <class Proc>
Proc Callback(HostCallbackProc p) { return reinterpret_cast<Proc>(p); }

// Bounded reading of a template: every read checks that it lies within the block.
class Reader {
public:
    Reader(const uint8_t* base, size_t size) : base_(base), size_(size) {}
    bool ok() const { return ok_; }
    size_t offset() const { return pos_; }
    const uint8_t* here() const { return base_ + pos_; }
    bool Has(size_t n) const { return ok_ && pos_ <= size_ && n <= size_ - pos_; }
    uint8_t Byte() { return Has(1) ? base_[pos_++] : Fail8(); }
    uint16_t Word()
    {
        if (!Has(2))
            return static_cast<uint16_t>(Fail8());
        uint16_t v;
        memcpy(&v, base_ + pos_, 2);
        pos_ += 2;
        return v;
    }
    uint32_t Dword()
    {
        uint32_t lo = Word();
        uint32_t hi = Word();
        return lo | (hi << 16);
    }
    void Skip(size_t n)
    {
        if (Has(n))
            pos_ += n;
        else
            ok_ = false;
    }
    void AlignDword()
    {
        size_t aligned = (pos_ + 3) & ~static_cast<size_t>(3);
        if (aligned > size_)
            ok_ = false;
        else
            pos_ = aligned;
    }
    // A UTF-16 text ended by 0, copied into out.
    void Text(std::wstring* out)
    {
        for (;;) {
            uint16_t c = Word();
            if (!ok_ || c == 0)
                return;
            if (out)
                out->push_back(static_cast<wchar_t>(c));
        }
    }
    // A name or ordinal: 0 none, 0xFFFF and an ordinal, else a text.
    void NameOrOrdinal(std::wstring* text, uint16_t* ordinal)
    {
        if (ordinal)
            *ordinal = 0;
        if (!Has(2)) {
            ok_ = false;
            return;
        }
        uint16_t first;
        memcpy(&first, base_ + pos_, 2);
        if (first == 0) {
            pos_ += 2;
        } else if (first == 0xFFFF) {
            pos_ += 2;
            uint16_t o = Word();
            if (ordinal)
                *ordinal = o;
        } else {
            Text(text);
        }
    }
    // An 8-bit text ended by 0, converted from the system code page.
    void TextA(std::wstring* out)
    {
        std::string s;
        for (;;) {
            uint8_t c = Byte();
            if (!ok_ || c == 0)
                break;
            s.push_back(static_cast<char>(c));
        }
        if (out && !s.empty()) {
            int n = MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
            if (n > 0) {
                out->resize(static_cast<size_t>(n));
                MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), &(*out)[0], n);
            }
        }
    }

private:
    uint8_t Fail8()
    {
        ok_ = false;
        return 0;
    }
    const uint8_t* base_;
    size_t size_;
    size_t pos_ = 0;
    bool ok_ = true;
};

const wchar_t* PredefinedClass(unsigned atom)
{
    switch (atom) {
    case 0x80: return L"button";
    case 0x81: return L"edit";
    case 0x82: return L"static";
    case 0x83: return L"listbox";
    case 0x84: return L"scrollbar";
    case 0x85: return L"combobox";
    default: return nullptr;
    }
}

// The area of the placeholder in the dialog's client coordinates and the font's metrics.
struct BuildArea {
    RECT area = {};
    HFONT font = nullptr;
    int averageWidth = 0;
    int height = 0;
};

BuildArea PrepareArea(HWND dialog)
{
    BuildArea b;
    if (HWND placeholder = GetDlgItem(dialog, kPrefsPlaceholderId)) {
        GetWindowRect(placeholder, &b.area);
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&b.area), 2);
    }
    b.font = reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0));
    if (!b.font)
        b.font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    if (HDC dc = GetDC(dialog)) {
        HGDIOBJ old = SelectObject(dc, b.font);
        TEXTMETRICW tm = {};
        if (GetTextMetricsW(dc, &tm)) {
            b.averageWidth = tm.tmAveCharWidth;
            b.height = tm.tmHeight;
        }
        SelectObject(dc, old);
        ReleaseDC(dialog, dc);
    }
    return b;
}

int Clamp(long long v)
{
    if (v > 0x7FFFFFFF)
        return 0x7FFFFFFF;
    if (v < -0x7FFFFFFF)
        return -0x7FFFFFFF;
    return static_cast<int>(v);
}

bool CreateControl(HWND dialog, const BuildArea& b, DWORD exStyle, const wchar_t* cls, const wchar_t* title,
                   DWORD style, int x, int y, int w, int h, uint32_t id, const void* data)
{
    HWND control = CreateWindowExW(exStyle, cls, title, style, x, y, w, h, dialog,
                                   reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), Core().instance,
                                   const_cast<void*>(data));
    if (!control)
        return false;
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(b.font), TRUE);
    return true;
}

LinkItem* ItemOfButton(HWND button) { return button ? FindLinkItemByWindow(button) : nullptr; }

} // namespace

// ---- Building controls from a template ---------------------------------------------------------

uint32_t CreateControlsFromTemplateBytes(HWND dialog, const void* bytes, size_t size)
{
    if (!dialog || !bytes)
        return 2;
    Reader r(static_cast<const uint8_t*>(bytes), size);
    const bool extended = size >= 4 && r.Word() == 1 && r.Word() == 0xFFFF;
    if (!extended)
        r = Reader(static_cast<const uint8_t*>(bytes), size);
    DWORD style;
    if (extended) {
        r.Skip(4);   // help id
        r.Skip(4);   // extended style
        style = r.Dword();
    } else {
        style = r.Dword();
        r.Skip(4);   // extended style
    }
    const unsigned count = r.Word();
    r.Skip(4);                           // x, y
    const uint16_t templateWidth = r.Word();
    r.Skip(2);                           // cy
    r.NameOrOrdinal(nullptr, nullptr);   // menu
    r.NameOrOrdinal(nullptr, nullptr);   // class
    r.Text(nullptr);                     // title
    if (style & DS_SETFONT) {
        r.Skip(2);                       // point size
        if (extended)
            r.Skip(4);                   // weight, italic, character set
        r.Text(nullptr);                 // face name
    }
    if (!r.ok())
        return 2;

    const BuildArea b = PrepareArea(dialog);
    // Horizontal scale: the template's width fits the placeholder's width; 1:1 when the template
    // gives no width to scale from.
    long long numerator = b.area.right - b.area.left;
    long long denominator = static_cast<long long>(b.averageWidth) * templateWidth / 4;
    if (denominator == 0)
        numerator = denominator = 1;

    for (unsigned i = 0; i < count; ++i) {
        r.AlignDword();
        DWORD exStyle, itemStyle;
        uint32_t id;
        if (extended) {
            r.Skip(4);   // help id
            exStyle = r.Dword();
            itemStyle = r.Dword();
        } else {
            itemStyle = r.Dword();
            exStyle = r.Dword();
        }
        const int16_t x = static_cast<int16_t>(r.Word());
        const int16_t y = static_cast<int16_t>(r.Word());
        const int16_t cx = static_cast<int16_t>(r.Word());
        const int16_t cy = static_cast<int16_t>(r.Word());
        id = extended ? r.Dword() : r.Word();
        std::wstring cls, title;
        uint16_t classAtom = 0, titleOrdinal = 0;
        r.NameOrOrdinal(&cls, &classAtom);
        r.NameOrOrdinal(&title, &titleOrdinal);
        const uint16_t extra = r.Word();
        const void* data = nullptr;
        if (extra) {
            data = r.here() - 2;   // the creation data with its size word
            r.Skip(extra);
        }
        if (!r.ok())
            return 2;
        if (classAtom) {
            if (const wchar_t* name = PredefinedClass(classAtom)) {
                cls = name;
            } else {
                wchar_t atomName[256];
                UINT n = GlobalGetAtomNameW(classAtom, atomName, 256);
                if (n == 0)
                    return 2;
                cls.assign(atomName, n);
            }
        }
        if (cls.empty())
            return 2;
        if (_wcsicmp(cls.c_str(), L"edit") == 0 || _wcsicmp(cls.c_str(), L"listbox") == 0)
            exStyle |= WS_EX_CLIENTEDGE;
        if (titleOrdinal)
            title.clear();
        const long long aw = b.averageWidth, ht = b.height;
        const int px = Clamp((x * aw / 4) * numerator / denominator + b.area.left);
        const int pw = Clamp((cx * aw / 4) * numerator / denominator);
        long long py = y * ht / 8 + b.area.top;
        if (py < 11)
            py = 11;
        const int ph = Clamp(cy * ht / 8);
        if (!CreateControl(dialog, b, exStyle, cls.c_str(), title.c_str(), itemStyle, px, Clamp(py), pw, ph, id, data))
            return 2;
    }
    return 0;
}

uint32_t CreateControlsFromTemplate(HWND dialog, HMODULE module, uint32_t templateId)
{
    if (!dialog || !module || !templateId)
        return 2;
    HRSRC found = nullptr;
    HGLOBAL loaded = nullptr;
    const void* bytes = nullptr;
    DWORD size = 0;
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

uint32_t CreateControlsFromTemplate16(HWND dialog, const void* bytes, size_t size)
{
    if (!dialog || !bytes)
        return 2;
    Reader r(static_cast<const uint8_t*>(bytes), size);
    const DWORD style = r.Dword();
    const unsigned count = r.Byte();
    r.Skip(8);                           // x, y, cx, cy
    if (r.Has(1) && *r.here() == 0xFF)
        r.Skip(3);                       // menu by id
    else
        r.TextA(nullptr);                // menu by name
    r.TextA(nullptr);                    // class
    r.TextA(nullptr);                    // caption
    if (style & DS_SETFONT) {
        r.Skip(2);
        r.TextA(nullptr);
    }
    if (!r.ok())
        return 2;
    const BuildArea b = PrepareArea(dialog);
    const long long aw = b.averageWidth, ht = b.height;
    for (unsigned i = 0; i < count; ++i) {
        const int16_t x = static_cast<int16_t>(r.Word());
        const int16_t y = static_cast<int16_t>(r.Word());
        const int16_t cx = static_cast<int16_t>(r.Word());
        const int16_t cy = static_cast<int16_t>(r.Word());
        const uint16_t id = r.Word();
        const DWORD itemStyle = r.Dword();
        std::wstring cls, text;
        bool hasClass = true;
        if (r.Has(1) && *r.here() >= 0x80) {
            const wchar_t* name = PredefinedClass(r.Byte());
            if (name)
                cls = name;
            else
                hasClass = false;
        } else {
            r.TextA(&cls);
        }
        r.TextA(&text);
        const unsigned extra = r.Byte();
        r.Skip(extra);
        if (!r.ok())
            return 2;
        if (!hasClass || cls.empty())
            continue;
        CreateControl(dialog, b, 0, cls.c_str(), text.c_str(), itemStyle, Clamp(x * aw / 4 + b.area.left),
                      Clamp(y * ht / 8 + b.area.top), Clamp(cx * aw / 4), Clamp(cy * ht / 8), id, nullptr);
    }
    return 0;
}

// ---- The preferences dialog --------------------------------------------------------------------

INT_PTR CALLBACK LinkPrefsDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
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
            GlobalFree(p->block16);
            p->block16 = nullptr;
        }
        SendDlgItemMessageW(dialog, kPrefsIconId, STM_SETICON, reinterpret_cast<WPARAM>(p->icon), 0);
        wchar_t title[100];
        GetItemTitle(p->item, LQ_NounTitle, title, 100);
        if (title[0])
            SetWindowTextW(dialog, title);
        CallItemDialogMessage(p->item, dialog, message, wParam, lParam);
        return TRUE;
    }
    LinkPrefsDialogParam* p = g_prefsParam;
    if (message != WM_COMMAND || !p || !p->item)
        return FALSE;
    if (wParam == IDOK || wParam == IDCANCEL) {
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
    if (g_notifyWindow && IsWindow(g_notifyWindow) && g_notifyMessage)
        PostMessageW(g_notifyWindow, g_notifyMessage, 0, 0);
}

extern "C" HWND WINAPI LMUtil_SetNotifyWindow(HWND window)
{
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
    if (IsLiveLinkItem(item))
        CallItemCommand(item, LCMD_MenuAboutToShow);
    const uint32_t caps = !(item->state & LIS_Deleted) ? CallItemQuery(item, LQ_Caps, nullptr) : 0;
    if (!(item->state & LIS_Deleted) && item->contextMenu && IsMenu(item->contextMenu)) {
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
    LinkItemCallSave save;
    EnterItemCall(&save, item);
    HWND previous = Core().owner;
    if (owner)
        Core().owner = owner;
    uint32_t answer = 0;
    if (pageFlag) {
        answer = ShowLinkItemPreferences(item->id);
        if (Core().owner)
            SetFocus(Core().owner);
    } else {
        LinkPrefsDialogParam param = {};
        param.item = item;
        param.icon = GetLinkItemIcon(button, nullptr, 32);
        LinkRecord* rec = item->owner;
        if (rec && rec->is16Bit) {
            void* tpl16 = FetchPageTemplate16(item->id, item->data,
                                              static_cast<uint32_t>(reinterpret_cast<UINT_PTR>(rec->module)));
            param.block16 = tpl16 ? GlobalHandle(tpl16) : nullptr;
        } else if (rec) {
            HMODULE module = nullptr;
            const uint32_t caps = CallItemQuery(item, LQ_PrefTemplateModule, &module);
            if (!(caps & LC_TemplateModuleNamed))
                module = rec->module;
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
        g_prefsParam = outer;
        if (param.block16)
            GlobalFree(param.block16);
        if (param.icon)
            DestroyIcon(param.icon);
        answer = end == IDOK ? 1 : 0;
    }
    Core().owner = previous;
    LeaveItemCall(item, &save);
    return answer;
}

} // namespace qiv

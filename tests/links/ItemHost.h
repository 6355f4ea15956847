// What the item tests share: the kit's host, hand-shaken with a HostCallbackTable whose entries
// record what the library tells the host, and TESTLINK.G32 copies whose answers each test
// sets by file name.
#pragma once
#include <windows.h>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include "tests/support/testlink/TestLinkApi.h"
#include "Drawing.h"
#include "HostKit.h"
#include "QivTest.h"

namespace itemtest {

struct HostLog {
    std::vector<HWND> added;
    std::vector<uint32_t> addedPrinter, addedMail;
    std::vector<HWND> removed;
    std::vector<HWND> selectionSent;
    std::vector<uint32_t> changed;        // the dirty argument of every LinkItemChanged
    std::vector<std::wstring> buttonTexts;
    int moves = 0;
    int loadingNotices = 0;
    uint32_t inputAllowed = 1;
    uint32_t canSend = 1;
};
HostLog& Log();

// One link module copy, by upper-case file name.
struct LinkSide {
    uint32_t caps = qiv::LC_ShowButton;
    std::vector<std::wstring> nouns;      // noun of item data n is nouns[n - 1] (else "Item n")
    std::wstring verb;
    uint32_t verbId = 0;                  // answered instead of the verb text when not 0
    uint32_t nounId = 0;                  // answered instead of the noun text when not 0
    int items = 1;
    int initAnswer = 0;                   // answer of LE_Initialize(Ex), after the items are made
    int dropAnswer = 0;
    // A new handle for codes 8, 16, 2048 and 4096 (NULL: none).
    std::function<HANDLE(uint32_t code)> image;
    std::function<void(uint32_t itemId, uint32_t command)> onCommand;

    // What the link saw.
    uint32_t linkId = 0;
    qiv::LinkServiceTable* services = nullptr;
    std::vector<uint32_t> ids;
    std::vector<HMENU> menus;             // context menus of the items (link service 77)
    std::map<uint32_t, int> queries;      // per code
    std::vector<uint32_t> commands;
    int ownerEnabledAtCommand = -1, ownerEnabledAtQuery = -1, ownerEnabledAtDrop = -1;   // at the last call
    int drops = 0;
    uint32_t dropCount = 0, dropFlags = 0;
    const void* dropRefs = nullptr;
    int uninits = 0;
};
LinkSide& Side(const std::wstring& fileName);
void ResetSides();

// The library's services and host entries, typed.
template <class F>
F Service(qiv::LinkServiceTable* t, int n) { return reinterpret_cast<F>(t->entry[n]); }

using qivtest::Upper;

// The kit's host with links in a fresh utilities folder, hand-shaken with the recording
// HostCallbackTable.
class ItemHost : public qivtest::LinkFolderHost {
public:
    ItemHost();
    ~ItemHost() override;
    // A copy of TESTLINK.G32 in the utilities folder; its full path.
    std::wstring AddLink(const std::wstring& fileName);
    uint32_t CreateAll(uint32_t slots = 20, uint32_t force = 1)
    {
        return LinkFolderHost::CreateAll(slots, nullptr, nullptr, force);
    }
    // A new hand-shake after Finish (same registry, same folder).
    bool Rehandshake() { return Handshake(); }

    void IdleNotifications() { Entry<void(__cdecl*)()>(qiv::HE_ProcessLinkItemNotifications)(); }
    uint32_t QueryItem(HWND button, uint32_t code, void* out)
    {
        return Entry<uint32_t(__cdecl*)(HWND, uint32_t, void*)>(qiv::HE_QueryLinkItem)(button, code, out);
    }
    uint32_t Draw(HWND button, uint32_t highlighted, HDC dc, int w, int h)
    {
        return Entry<uint32_t(__cdecl*)(HWND, uint32_t, HDC, int, int, int, int)>(qiv::HE_DrawLinkItem)(
            button, highlighted, dc, 0, 0, w, h);
    }
    uint32_t Drop(HWND button, const qiv::ItemRef* refs, uint32_t count, uint32_t flags)
    {
        return Entry<uint32_t(__cdecl*)(HWND, const qiv::ItemRef*, uint32_t, uint32_t, uint32_t)>(
            qiv::HE_DropOnLinkItem)(button, refs, count, 0, flags);
    }
    uint32_t TrueLoadNext() { return Entry<uint32_t(__cdecl*)()>(qiv::HE_TrueLoadNextLink)(); }
    HBITMAP ItemBitmap(HWND button, uint32_t highlighted)
    {
        return Entry<HBITMAP(__cdecl*)(HWND, const wchar_t*, uint32_t)>(qiv::HE_GetLinkItemBitmap)(button, nullptr,
                                                                                                highlighted);
    }
    HICON ItemIcon(HWND button, uint32_t size)
    {
        return Entry<HICON(__cdecl*)(HWND, const wchar_t*, uint32_t)>(qiv::HE_GetLinkItemIcon)(button, nullptr, size);
    }
};

// GDI helpers.
using qivtest::FillBitmapRect;
using qivtest::SolidBitmap;
HICON SolidIcon(int size, COLORREF colour);
// Packed DIB in moveable global memory: `bits` 1, 4 or 8, every pixel index 1, colour 1 = `colour`.
HGLOBAL MakeDib(int bits, uint32_t clrUsed, COLORREF colour);
using qivtest::PixelOf;
// A memory DC with a bitmap of w x h selected (screen-compatible).
struct Canvas {
    Canvas(int w, int h);
    ~Canvas();
    COLORREF At(int x, int y) const { return GetPixel(dc, x, y); }
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ old = nullptr;
};

} // namespace itemtest

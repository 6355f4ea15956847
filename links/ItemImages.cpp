/*
 * Obtains titles, icons and bitmaps from link items and puts them into a form the program can own.
 * Each answer comes from CallItemQuery and is checked before use, and a missing picture is
 * replaced step by step: an icon by one derived from the bitmap, a bitmap by a plain white one.
 * The exported functions find the item, bracket the queries with an enter and a leave call, and
 * test again that the item is live before asking it more. CacheLinkItemImages stores one picture
 * for each button, and FreeLinkItemImages gives them back.
 */
#include "core/ResourceIds.h"
#include "links/ItemImages.h"
#include "links/IconMaker.h"
#include "links/LinkButton.h"
#include "links/LinkItems.h"
#include "core/Checks.h"
#include "core/CoreState.h"
#include "core/Errors.h"
#include "core/Guard.h"
#include "core/LinkContext.h"
#include "core/LinkRecord.h"
#include "core/SmallServices.h"
#include "readers/DibChecks.h"
#include <stdlib.h>
#include <string.h>
#include <vector>

namespace qiv {
namespace {

// Asking for the object type first tells a bitmap from other values, which lets AskBitmap
// distinguish the two kinds of answer. A width of zero is refused.
bool IsBitmapHandle(HBITMAP bitmap)
{
    BITMAP bm;
    return bitmap && GetObjectType(bitmap) == OBJ_BITMAP && GetObjectW(bitmap, sizeof bm, &bm) == sizeof bm &&
           bm.bmWidth != 0;
}

} // namespace

bool IsUsablePackedDib(const void* p, size_t bytes)
{
    // The order matters: length and readability are settled before the format check looks at the
    // bytes.
    return p && bytes >= 12 && IsReadableRecord(p, bytes) &&
           IsUsablePackedDibBytes(static_cast<const uint8_t*>(p), bytes);
}

// Takes over the memory block: once it has been locked it is released whether or not a bitmap
// results. If locking fails, the handle is left as it was.
HBITMAP DIBToDDB(HGLOBAL handle)
{
    if (!handle)
        return nullptr;
    // The handle comes from a link or the registry: every step that touches it is guarded.
    HGLOBAL h = nullptr;
    SIZE_T bytes = 0;
    void* p = nullptr;
    if (GuardedCall([&] {
            // Accepts a pointer to the block as well as its handle; when no handle can be found
            // for the value, it is used as it stands.
            h = GlobalHandle(handle);
            if (!h)
                h = handle;
            bytes = GlobalSize(h);
            p = bytes ? GlobalLock(h) : nullptr;
        }) ||
        !p)
        return nullptr;

    HBITMAP result = nullptr;
    PackedDibLayout layout;
    // The offsets and counts used below are meaningful only after this check has passed.
    if (IsReadableRecord(p, bytes) && IsUsablePackedDibBytes(static_cast<const uint8_t*>(p), bytes, &layout)) {
        const uint32_t colours = layout.colours, entry = layout.entryBytes;
        const uint8_t* table = static_cast<const uint8_t*>(p) + layout.tableOffset;
        const uint8_t* rows = static_cast<const uint8_t*>(p) + layout.rowsOffset;

        HPALETTE palette = nullptr;
        LOGPALETTE* lp = nullptr;
        bool ok = true;
        if (colours) {
            // LOGPALETTE already contains one entry, so this leaves room for one more than is
            // needed.
            lp = static_cast<LOGPALETTE*>(calloc(1, sizeof(LOGPALETTE) + colours * sizeof(PALETTEENTRY)));
            ok = lp != nullptr;
            if (ok) {
                lp->palVersion = 0x300;
                lp->palNumEntries = WORD(colours);
                for (uint32_t i = 0; i < colours; ++i) {
                    // Table entries may differ in size, hence the stride taken from the layout;
                    // their bytes stand in the order blue, green, red.
                    const uint8_t* e = table + size_t(i) * entry;
                    lp->palPalEntry[i].peRed = e[2];
                    lp->palPalEntry[i].peGreen = e[1];
                    lp->palPalEntry[i].peBlue = e[0];
                    lp->palPalEntry[i].peFlags = 0;
                }
                palette = CreatePalette(lp);
                ok = palette != nullptr;
            }
        }
        if (ok) {
            // A new memory context holds a monochrome bitmap, so a picture of one or two colours
            // becomes a monochrome bitmap too. Others take the format of the screen.
            const bool mono = colours == 1 || colours == 2;
            HDC screen = GetDC(nullptr);
            HDC dc = mono ? CreateCompatibleDC(screen) : screen;
            if (mono)
                ReleaseDC(nullptr, screen);
            if (dc) {
                HPALETTE old = palette ? SelectPalette(dc, palette, FALSE) : nullptr;
                if (palette)
                    RealizePalette(dc);
                result = CreateDIBitmap(dc, static_cast<const BITMAPINFOHEADER*>(p), CBM_INIT, rows,
                                        static_cast<const BITMAPINFO*>(p), DIB_RGB_COLORS);
                if (palette) {
                    // The old palette goes back first, because the new one is deleted further down
                    // and must not be selected then.
                    SelectPalette(dc, old, FALSE);
                    RealizePalette(dc);
                }
                if (mono)
                    DeleteDC(dc);
                else
                    ReleaseDC(nullptr, dc);
            }
        }
        if (palette)
            DeleteObject(palette);
        free(lp);
    }
    GuardedCall([&] {
        GlobalUnlock(h);
        // The block is freed only when no lock remains, so another holder's lock keeps it alive.
        if ((GlobalFlags(h) & GMEM_LOCKCOUNT) == 0)
            GlobalFree(h);
    });
    return result;
}

// Takes ownership: the same handle comes back with its pixels inverted, or the bitmap is destroyed
// and null returned. A caller can therefore pass a fresh bitmap straight in and has nothing to
// delete on failure.
HBITMAP InvertBitmap(HBITMAP bitmap)
{
    BITMAP bm;
    if (!bitmap || GetObjectW(bitmap, sizeof bm, &bm) != sizeof bm) {
        if (bitmap)
            DeleteObject(bitmap);
        return nullptr;
    }
    HDC dc = CreateCompatibleDC(nullptr);
    bool ok = false;
    if (dc) {
        // Selecting fails for a bitmap that is held by another context, and this then counts as a
        // failed inversion.
        HGDIOBJ old = SelectObject(dc, bitmap);
        ok = old && PatBlt(dc, 0, 0, bm.bmWidth, bm.bmHeight, DSTINVERT);
        if (old)
            SelectObject(dc, old);
        DeleteDC(dc);
    }
    if (!ok) {
        DeleteObject(bitmap);
        return nullptr;
    }
    return bitmap;
}

HBITMAP MakeWhiteBitmap48()
{
    // Six bytes a row are already an even number, so the picture itself takes 288 bytes. Set bits
    // are white in a monochrome bitmap.
    uint8_t bits[48 / 8 * 48 + 48];   // word-aligned rows of 6 bytes
    memset(bits, 0xFF, sizeof bits);
    return CreateBitmap(48, 48, 1, 1, bits);
}

// The item answers with either a string pointer or a string resource number. The buffer's length
// is in characters and includes the terminator.
void GetItemTitle(LinkItem* item, uint32_t code, wchar_t* buffer, uint32_t chars)
{
    if (!buffer || chars == 0)
        return;
    // Set first, so that each early return below leaves an empty title.
    buffer[0] = 0;
    if (!item)
        return;
    const wchar_t* answer = nullptr;
    CallItemQuery(item, code, &answer);
    const uintptr_t value = reinterpret_cast<uintptr_t>(answer);
    if (value == 0)
        return;
    // Windows keeps the lowest 64 KB of addresses unmapped, so a small value must be a number:
    // 0x65 loads string 101.
    if (value < 0x10000) {
        LinkRecord* rec = item->owner;
        // The link's resource library names the strings, except in the compatibility build, which
        // loads titles from the link module only.
        constexpr bool kTitlesFromLinkResources = !kCompatBuild;
        HMODULE from = rec ? ((kTitlesFromLinkResources && rec->resourceModule) ? rec->resourceModule : rec->module)
                           : nullptr;
        if (!from)
            return;
        int got = 0;
        // A fault during loading and a string that is not found end the same way, with an empty
        // title.
        if (GuardedCall([&] { got = LoadStringW(from, UINT(value), buffer, int(chars)); }) || got <= 0)
            buffer[0] = 0;
        buffer[chars - 1] = 0;
        return;
    }
    // An unreadable pointer is ignored and the title stays empty; a long text is limited by the
    // buffer length passed on.
    if (IsReadableString(answer, kMaxCheckedStringChars))
        CopyWideText(buffer, answer, chars);
}

HICON GetItemIcon(LinkItem* item, uint32_t code)
{
    if (!item)
        return nullptr;
    // The item is asked for an icon only if its capabilities announce one of that size.
    const uint32_t caps = CallItemQuery(item, LQ_Caps, nullptr);
    const uint32_t bit = code == LQ_Icon16 ? LC_HasIcon16 : LC_HasIcon32;
    if (!(caps & bit))
        return nullptr;
    HICON icon = nullptr;
    CallItemQuery(item, code, &icon);
    ICONINFO info;
    // Serves as the test that the answer really is an icon. It also creates two bitmaps, which are
    // of no use here and would leak if they were not deleted.
    if (!icon || !GetIconInfo(icon, &info))
        return nullptr;
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
    return icon;
}

namespace {
// An item may answer with a bitmap or with a global block holding a DIB. The bitmap test comes
// first, because DIBToDDB would treat the value as memory and release it. Either way the caller
// gets a bitmap to delete.
HBITMAP AskBitmap(LinkItem* item, uint32_t code)
{
    void* answer = nullptr;
    CallItemQuery(item, code, &answer);
    if (!answer)
        return nullptr;
    HBITMAP asBitmap = static_cast<HBITMAP>(answer);
    if (IsBitmapHandle(asBitmap))
        return asBitmap;
    return DIBToDDB(static_cast<HGLOBAL>(answer));
}
} // namespace

HBITMAP GetItemNormalBitmap(LinkItem* item)
{
    if (!item)
        return nullptr;
    if (HBITMAP b = AskBitmap(item, LQ_Bitmap))
        return b;
    // A live answer is not required: the white picture makes null unlikely for an existing item,
    // though it is still possible when GDI cannot create one.
    return MakeWhiteBitmap48();
}

HBITMAP GetItemHighlightBitmap(LinkItem* item)
{
    if (!item)
        return nullptr;
    if (HBITMAP b = AskBitmap(item, LQ_BitmapHighlight))
        return b;
    // InvertBitmap consumes the normal bitmap, so nothing is left over when it fails.
    return InvertBitmap(GetItemNormalBitmap(item));
}

extern uint32_t g_lastItemCaps;

// Codes 8 and 16 fetch a title, 64 and 128 a bitmap, and other codes only the capabilities. The
// size is in bytes, so titles get half as many characters. Zero means failure; a success has at
// least the bits 0xDC.
extern "C" uint32_t __cdecl QueryLinkFirstItem(uint32_t linkId, uint32_t code, void* buffer, uint32_t size)
{
    const bool needsBuffer = code == 8 || code == 16 || code == 64 || code == 128;
    if (needsBuffer && (size < ((code == 64 || code == 128) ? 4u : 2u) || !IsWritableBuffer(buffer, size))) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    LinkContext& c = Context();
    // Saved and put back at the end, so that a call made within another one leaves the outer state
    // intact.
    const uint32_t savedFlag = c.callInProgress;
    c.callInProgress = 1;
    HWND owner = Core().owner;
    bool wasEnabled = owner && IsWindowEnabled(owner);
    // The owner window takes no input while the link's code runs, except during loading, when its
    // state is left alone.
    if (owner && !c.loading)
        EnableWindow(owner, FALSE);
    const uint32_t previous = EnterContextOf(linkId);

    uint32_t answer = 0;
    LinkRecord* rec = FindLinkRecord(linkId);
    LinkItem* item = rec ? FirstLinkItem(rec) : nullptr;
    if (!IsLiveLinkItem(item)) {
        ReportLinkError(MSG_NoCurrentLinkItem);
    } else {
        // Cleared before the queries and read after them, so that a value left from an earlier
        // item cannot enter this answer.
        g_lastItemCaps = 0;
        switch (code) {
        case 8: GetItemTitle(item, LQ_VerbTitle, static_cast<wchar_t*>(buffer), size / 2); break;
        case 16: GetItemTitle(item, LQ_NounTitle, static_cast<wchar_t*>(buffer), size / 2); break;
        case 64: *static_cast<HBITMAP*>(buffer) = GetItemNormalBitmap(item); break;
        case 128: *static_cast<HBITMAP*>(buffer) = GetItemHighlightBitmap(item); break;
        default: CallItemQuery(item, LQ_Caps, nullptr); break;
        }
        const uint32_t caps = g_lastItemCaps;
        // Capabilities of 0x21 give 0xDC with 2 and 0x800 added, which is 0x8DE.
        answer = 0xDC | ((caps & 0x1) ? 2 : 0) | ((caps & 0x20) ? 0x800 : 0) | ((caps & 0x40) ? 0x1000 : 0);
    }
    LeaveContextOf(linkId, previous);
    // Enables the window only if it was enabled on entry, so one that was disabled before stays
    // so.
    if (owner && wasEnabled && !IsWindowEnabled(owner))
        EnableWindow(owner, TRUE);
    c.callInProgress = savedFlag;
    return answer;
}

namespace {
// A readable name decides alone: if no item bears it, the window is not tried as a second choice.
LinkItem* FindForImage(HWND button, const wchar_t* name)
{
    if (name && IsReadableString(name, kMaxCheckedStringChars))
        return FindLiveLinkItemByName(name);
    return FindLiveLinkItemByWindow(button);
}

// The icon of a size class (16: the 16 x 16 icon, else the 32 x 32 one), made from the normal
// bitmap when the link has none.
HICON IconForClass(LinkItem* item, int sizeClass)
{
    HICON icon = GetItemIcon(item, sizeClass == 16 ? LQ_Icon16 : LQ_Icon32);
    if (icon)
        return icon;
    // The query ran the link's code, so the item is tested again before it is asked for its
    // bitmap.
    if (!IsLiveLinkItem(item))
        return nullptr;
    HBITMAP bitmap = GetItemNormalBitmap(item);
    if (bitmap) {
        MakeIconsFromBitmap(ResourceModule(), bitmap, sizeClass == 16 ? &icon : nullptr,
                            sizeClass == 16 ? nullptr : &icon);
        // The icon does not depend on the bitmap it was made from, and on failure the icon is
        // still null.
        DeleteObject(bitmap);
    }
    return icon;
}
} // namespace

// Only 16 selects the small class. A size of 48 starts from the 32 x 32 icon and enlarges it, and
// any other value returns that icon unenlarged.
extern "C" HICON __cdecl GetLinkItemIcon(HWND button, const wchar_t* name, uint32_t size)
{
    LinkItem* item = FindForImage(button, name);
    if (!item)
        return nullptr;
    LinkItemCallSave save;
    EnterItemCallKeepOwner(&save, item);
    HICON icon = IconForClass(item, size == 16 ? 16 : 32);
    if (icon && size == 48)
        icon = EnlargeIconTo48(icon);
    LeaveItemCall(item, &save);
    return icon;
}

// Tries the item's large icon on a grey ground first, then its bitmap, and last a picture from the
// program's own resources. An unknown item gets null, not the resource picture.
extern "C" HBITMAP __cdecl GetLinkItemBitmap(HWND button, const wchar_t* name, uint32_t highlighted)
{
    LinkItem* item = FindForImage(button, name);
    if (!item)
        return nullptr;
    LinkItemCallSave save;
    EnterItemCallKeepOwner(&save, item);
    HBITMAP result = nullptr;
    const uint32_t caps = CallItemQuery(item, LQ_Caps, nullptr);
    const COLORREF colour = highlighted ? RGB(0x7F, 0x7F, 0x7F) : RGB(0xC0, 0xC0, 0xC0);
    if (caps & LC_HasIcon32) {
        if (HICON icon = GetItemIcon(item, LQ_Icon32)) {
            if (HBITMAP small = MakeIconBitmapOnColor(icon, colour)) {
                // Makes a new bitmap, so the small one and the icon are both released here.
                result = Bitmap32To48(small, TRUE, colour);
                DeleteObject(small);
            }
            DestroyIcon(icon);
            if (result)
                DrawBitmapFrame(result, highlighted);
        }
    }
    // Also reached when an announced icon could not be fetched or converted; only icon-based
    // pictures get the frame.
    if (!result && IsLiveLinkItem(item))
        result = highlighted ? GetItemHighlightBitmap(item) : GetItemNormalBitmap(item);
    LeaveItemCall(item, &save);
    if (!result)
        result = static_cast<HBITMAP>(LoadImageW(ResourceModule(), MAKEINTRESOURCEW(BuildResourceId(highlighted ? 4163 : 4162)),
                                                 IMAGE_BITMAP, 0, 0, 0));
    return result;
}

extern "C" void __cdecl FreeLinkItemImages()
{
    for (LinkRecord* rec = FirstLinkRecord(); rec; rec = NextLinkRecord(rec))
        for (LinkItem* item = FirstLinkItem(rec); item; item = NextLinkItem(rec, item)) {
            if (item->cachedIcon)
                DestroyIcon(item->cachedIcon);
            if (item->cachedBitmap)
                DeleteObject(item->cachedBitmap);
            // Cleared after release, so that a second call does not free the same handles again.
            item->cachedIcon = nullptr;
            item->cachedBitmap = nullptr;
        }
}

// Afterwards an item holds an icon, or the bitmap from which none could be made, or neither, but
// not both.
extern "C" void __cdecl CacheLinkItemImages()
{
    FreeLinkItemImages();
    // Leaving an item's guard may destroy items marked for it: walk a list of ids.
    std::vector<uint32_t> ids;
    for (LinkRecord* rec = FirstLinkRecord(); rec; rec = NextLinkRecord(rec))
        for (LinkItem* item = FirstLinkItem(rec); item; item = NextLinkItem(rec, item))
            if (item->button && IsLiveLinkItem(item))
                ids.push_back(item->id);
    for (uint32_t id : ids) {
        // Looked up afresh in each round, because handling an earlier item may have removed this
        // one or its button.
        LinkItem* item = FindLinkItem(id);
        if (!IsLiveLinkItem(item) || !item->button || !IsWindow(item->button))
            continue;
        RECT rc;
        GetClientRect(item->button, &rc);
        // The width of the button alone picks the icon size.
        const int sizeClass = ButtonSizeClass(rc.right - rc.left);
        LinkItemCallSave save;
        EnterItemCallKeepOwner(&save, item);
        HICON icon = GetItemIcon(item, sizeClass == 16 ? LQ_Icon16 : LQ_Icon32);
        HBITMAP bitmap = nullptr;
        if (!icon && IsLiveLinkItem(item)) {
            bitmap = GetItemNormalBitmap(item);
            // When no icon can be made, the bitmap is kept and cached in its place.
            if (bitmap && MakeIconsFromBitmap(ResourceModule(), bitmap, sizeClass == 16 ? &icon : nullptr,
                                              sizeClass == 16 ? nullptr : &icon)) {
                DeleteObject(bitmap);
                bitmap = nullptr;
            }
        }
        // Stored before leaving, since the item may be gone once LeaveItemCall returns.
        item->cachedIcon = icon;
        item->cachedBitmap = bitmap;
        LeaveItemCall(item, &save);
    }
}

} // namespace qiv

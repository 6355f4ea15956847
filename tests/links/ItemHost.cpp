/*
 * Plays both partners of the library under test: the host whose callbacks it calls and the link
 * modules it loads. The callbacks append to one global log, while the link hooks take their
 * answers from a LinkSide, found by the module's file name, and record there what they saw. These
 * are globals because callbacks and hooks are plain functions with no object to reach. The
 * ItemHost constructor empties them, installs hooks and callbacks and only then hand-shakes, so
 * tests use one host at a time.
 */
#include "ItemHost.h"
#include <fstream>
#include <iterator>

using namespace qiv;

namespace itemtest {
namespace {

HostLog g_log;
// Entries of a std::map stay in place when others are added, so a LinkSide reference held by a
// hook survives new links, but not ResetSides.
std::map<std::wstring, LinkSide> g_sides;

// Turns the full path a hook receives into a key of g_sides: a path ending in \one.g32 gives
// ONE.G32, and a null path gives an empty key.
std::wstring FileOf(const wchar_t* path)
{
    std::wstring p = path ? path : L"";
    size_t slash = p.find_last_of(L'\\');
    return Upper(slash == std::wstring::npos ? p : p.substr(slash + 1));
}

HWND g_owner;
// Answers 1 for enabled, 0 for disabled and -1 without an owner. The LinkSide fields also start at
// -1, so that value can equally mean that the call never came.
int OwnerEnabled() { return g_owner ? (IsWindowEnabled(g_owner) ? 1 : 0) : -1; }

// ---- The host's callbacks (standard Windows convention, exact argument lists) -----------------
uint32_t WINAPI CbAddLinkButton(HWND b, uint32_t printer, uint32_t mail)
{
    g_log.added.push_back(b);
    g_log.addedPrinter.push_back(printer);
    g_log.addedMail.push_back(mail);
    return 1;
}
uint32_t WINAPI CbRemoveLinkButton(HWND b) { g_log.removed.push_back(b); return 1; }
uint32_t WINAPI CbSendSelectionToButton(HWND b, void*) { g_log.selectionSent.push_back(b); return 0; }
uint32_t WINAPI CbShowButtonText(HWND, const wchar_t* t, int, int) { g_log.buttonTexts.push_back(t ? t : L""); return 0; }
uint32_t WINAPI CbQueryState(uint32_t, uint32_t* w, uint32_t) { if (w) *w = g_log.canSend; return 1; }
uint32_t WINAPI CbLinkItemChanged(uint32_t dirty) { g_log.changed.push_back(dirty); return 0; }
uint32_t WINAPI CbIsLinkInputAllowed(uint32_t) { return g_log.inputAllowed; }
uint32_t WINAPI CbBeginButtonMove(HWND, int, int) { ++g_log.moves; return 0; }
uint32_t WINAPI CbLinkLoadingNotice() { ++g_log.loadingNotices; return 0; }

template <class F>
HostCallbackProc Cb(F f) { return reinterpret_cast<HostCallbackProc>(f); }

// The entries the tests look at record; the others are the kit's typed default stubs.
void FillCallbacks(HostCallbackTable& t)
{
    t.AddLinkButton = Cb(CbAddLinkButton);
    t.RemoveLinkButton = Cb(CbRemoveLinkButton);
    t.SendSelectionToButton = Cb(CbSendSelectionToButton);
    t.ShowButtonText = Cb(CbShowButtonText);
    t.QueryState = Cb(CbQueryState);
    t.LinkItemChanged = Cb(CbLinkItemChanged);
    t.IsLinkInputAllowed = Cb(CbIsLinkInputAllowed);
    t.BeginButtonMove = Cb(CbBeginButtonMove);
    t.LinkLoadingNotice = Cb(CbLinkLoadingNotice);
}

// ---- The link's hooks (C convention) ------------------------------------------------------------
int __cdecl HookInit(const wchar_t* path, HINSTANCE, LinkServiceTable* services, uint32_t linkId)
{
    // A file that no test has set up gets a side with the defaults, which make one item. A second
    // initialisation appends to ids and menus and does not replace them.
    LinkSide& s = Side(FileOf(path));
    s.services = services;
    s.linkId = linkId;
    auto create = Service<uint32_t(__cdecl*)(uint32_t)>(services, LS_CreateService);
    auto menu = Service<HMENU(__cdecl*)(uint32_t)>(services, LS_GetLinkItemMenu);
    // Item data counts from 1, to match the noun lookup in HookQuery. When no item is made both
    // lists still get an entry, so they stay in step.
    for (int i = 0; i < s.items; ++i) {
        s.ids.push_back(create(uint32_t(i + 1)));
        s.menus.push_back(s.ids.back() ? menu(s.ids.back()) : nullptr);
    }
    return s.initAnswer;
}

uint32_t __cdecl HookQuery(const wchar_t* path, uint32_t, uint32_t data, uint32_t code, void* out)
{
    LinkSide& s = Side(FileOf(path));
    ++s.queries[code];
    s.ownerEnabledAtQuery = OwnerEnabled();
    if (code == LQ_NounTitle && out) {
        // The slot behind out takes either an id or a text pointer, and a set nounId goes before
        // any text. With two nouns, data 2 gives nouns[1] and data 3 falls through to "Item 3".
        if (s.nounId) {
            *static_cast<uintptr_t*>(out) = s.nounId;
        } else if (data >= 1 && data <= s.nouns.size()) {
            *static_cast<const wchar_t**>(out) = s.nouns[data - 1].c_str();
        } else {
            // Static so that the text outlives the return; the next query for an unnamed item
            // overwrites it.
            static wchar_t name[32];
            wsprintfW(name, L"Item %u", data);
            *static_cast<const wchar_t**>(out) = name;
        }
    }
    if (code == LQ_VerbTitle && out) {
        if (s.verbId)
            *static_cast<uintptr_t*>(out) = s.verbId;
        else if (!s.verb.empty())
            *static_cast<const wchar_t**>(out) = s.verb.c_str();
    }
    if ((code == LQ_Bitmap || code == LQ_BitmapHighlight || code == LQ_Icon16 || code == LQ_Icon32) && out &&
        s.image)
        *static_cast<HANDLE*>(out) = s.image(code);
    return s.caps;
}

int __cdecl HookDrop(const wchar_t* path, uint32_t, uint32_t, const void* refs, uint32_t count, uint32_t flags)
{
    LinkSide& s = Side(FileOf(path));
    ++s.drops;
    // Just the address is kept, so what it points to may be gone once the call is over.
    s.dropRefs = refs;
    s.dropCount = count;
    s.dropFlags = flags;
    s.ownerEnabledAtDrop = OwnerEnabled();
    return s.dropAnswer;
}

int __cdecl HookCommand(const wchar_t* path, uint32_t id, uint32_t, const LinkCommand* command)
{
    LinkSide& s = Side(FileOf(path));
    // Recorded before onCommand runs, so the test's function already finds this command in the
    // list, and nothing it does to the owner window alters the state noted here.
    s.commands.push_back(command->id);
    s.ownerEnabledAtCommand = OwnerEnabled();
    if (s.onCommand)
        s.onCommand(id, command->id);
    return 0;
}

int __cdecl HookUninit(const wchar_t* path)
{
    ++Side(FileOf(path)).uninits;
    return 0;
}

testlink::Hooks g_hooks;

std::vector<char> ItemLinkBytes()
{
    std::ifstream in((qivtest::ExeDir() + L"\\testlinks\\TESTLINK.G32").c_str(), std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

HostLog& Log() { return g_log; }
LinkSide& Side(const std::wstring& fileName) { return g_sides[Upper(fileName)]; }
void ResetSides() { g_sides.clear(); }

ItemHost::ItemHost()
{
    g_log = HostLog();
    ResetSides();
    g_hooks = testlink::Hooks();
    g_hooks.init = HookInit;
    g_hooks.query = HookQuery;
    g_hooks.drop = HookDrop;
    g_hooks.command = HookCommand;
    g_hooks.uninit = HookUninit;
    FillCallbacks(*Callbacks());
    g_owner = Owner();
    Handshake();
}

// The log and the sides outlive the host, so a test can still read them, uninits included, after
// this.
ItemHost::~ItemHost() { Finish(); }

std::wstring ItemHost::AddLink(const std::wstring& fileName)
{
    Side(fileName);
    std::wstring path = Folder() + L"\\" + fileName;
    std::vector<char> bytes = ItemLinkBytes();
    std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// ---- GDI helpers -------------------------------------------------------------------------------

HICON SolidIcon(int size, COLORREF colour)
{
    HBITMAP colourBits = SolidBitmap(size, size, colour);
    std::vector<uint8_t> zeros(size * size / 8 + 64, 0);
    HBITMAP mask = CreateBitmap(size, size, 1, 1, zeros.data());   // all opaque
    ICONINFO info = {TRUE, 0, 0, mask, colourBits};
    HICON icon = CreateIconIndirect(&info);
    // CreateIconIndirect copies both bitmaps, so the originals go here and the caller owns just
    // the icon.
    DeleteObject(colourBits);
    DeleteObject(mask);
    return icon;
}

HGLOBAL MakeDib(int bits, uint32_t clrUsed, COLORREF colour)
{
    const int w = 48, h = 48;
    const uint32_t colours = 1u << bits;
    const uint32_t stride = ((w * bits + 31) / 32) * 4;
    // The table has its full length whatever clrUsed says: 4 bits take 40 + 4 * 16 + 24 * 48 =
    // 1256 bytes.
    const uint32_t size = 40 + 4 * colours + stride * h;
    // GHND clears the memory. The |= writes below rely on that, and it leaves every colour but
    // entry 1 black.
    HGLOBAL g = GlobalAlloc(GHND, size);
    auto* p = static_cast<BITMAPINFOHEADER*>(GlobalLock(g));
    p->biSize = 40;
    p->biWidth = w;
    p->biHeight = h;
    p->biPlanes = 1;
    p->biBitCount = WORD(bits);
    p->biCompression = BI_RGB;
    p->biClrUsed = clrUsed;
    RGBQUAD* table = reinterpret_cast<RGBQUAD*>(reinterpret_cast<uint8_t*>(p) + 40);
    table[1].rgbRed = GetRValue(colour);
    table[1].rgbGreen = GetGValue(colour);
    table[1].rgbBlue = GetBValue(colour);
    uint8_t* rows = reinterpret_cast<uint8_t*>(table + colours);
    for (uint32_t y = 0; y < uint32_t(h); ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* row = rows + y * stride;
            if (bits == 8) row[x] = 1;
            else if (bits == 4) row[x / 2] |= uint8_t((x & 1) ? 0x01 : 0x10);
            else row[x / 8] |= uint8_t(0x80 >> (x % 8));
        }
    GlobalUnlock(g);
    return g;
}

Canvas::Canvas(int w, int h)
{
    HDC screen = GetDC(nullptr);
    dc = CreateCompatibleDC(screen);
    // Made from the screen DC because a new memory DC holds a one-bit bitmap, and a bitmap
    // compatible with that would be monochrome.
    bitmap = CreateCompatibleBitmap(screen, w, h);
    ReleaseDC(nullptr, screen);
    old = SelectObject(dc, bitmap);
}

Canvas::~Canvas()
{
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

} // namespace itemtest

// Every copy of the test link module answers through the hooks; HookInit makes the items.
extern "C" __declspec(dllexport) int __cdecl QivTestLink_Behaviour(const wchar_t*, testlink::Behaviour* behaviour)
{
    behaviour->items = 0;
    // Copied by value, so a later change to g_hooks does not reach a module that has already
    // asked.
    behaviour->hooks = itemtest::g_hooks;
    return 1;
}

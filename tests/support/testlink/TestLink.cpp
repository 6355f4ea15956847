// TESTLINK.G32, the test link module (see TestLinkApi.h).
#include "TestLinkApi.h"
#include <stdio.h>

using namespace qiv;
using namespace testlink;

namespace {

HINSTANCE g_instance = nullptr;
State g_own;
// Where the entries record what they see. It points to the module's own State until
// VODUZAV_Initialize puts the test's State here, so code below must go through S and not g_own.
State* S = &g_own;
LinkInfo g_info;
// Static because LE_Query hands out the address of this buffer, not a copy of the text.
wchar_t g_title[MAX_PATH];
wchar_t g_file[MAX_PATH];   // the copy's file name in upper case, for the hooks

// The look of the sample copies the stand-in host shows (SAMPLE1.G32 a printer, SAMPLE2.G32 a mail
// link): titles, 32 x 32 and 16 x 16 icons and a 48 x 48 bitmap, all drawn here. Other copies show
// only the title "Sample <file>" and no images.
enum class Look { Plain, Printer, Mail };
Look g_look = Look::Plain;

Look LookOf(const wchar_t* file)
{
    if (lstrcmpiW(file, L"SAMPLE1.G32") == 0)
        return Look::Printer;
    if (lstrcmpiW(file, L"SAMPLE2.G32") == 0)
        return Look::Mail;
    return Look::Plain;
}

void Box(HDC dc, int l, int t, int r, int b, COLORREF fill)
{
    // The old brush and pen go back into the DC before the brush is deleted, since GDI does not
    // delete an object that is still selected. The pen is a stock object and needs no delete.
    HBRUSH brush = CreateSolidBrush(fill);
    HGDIOBJ oldBrush = SelectObject(dc, brush);
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
    Rectangle(dc, l, t, r, b);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteObject(brush);
}

// Draws the link's pictogram in a side x side square of `dc`: a printer with its sheet, or an
// envelope with its flap, on a light background.
void DrawPictogram(HDC dc, int side)
{
    RECT all = {0, 0, side, side};
    HBRUSH back = CreateSolidBrush(RGB(236, 240, 248));
    FillRect(dc, &all, back);
    DeleteObject(back);
    // Coordinates are given on a 32 x 32 grid and scaled with integer division: 9 becomes 4 at
    // side 16, 9 at side 32 and 13 at side 48.
    auto at = [side](int v32) { return v32 * side / 32; };
    if (g_look == Look::Printer) {
        Box(dc, at(9), at(3), at(23), at(14), RGB(255, 255, 255));    // the sheet going in
        Box(dc, at(3), at(12), at(29), at(25), RGB(70, 80, 110));     // the body
        Box(dc, at(8), at(21), at(24), at(30), RGB(255, 255, 255));   // the sheet coming out
        Box(dc, at(24), at(15), at(27), at(18), RGB(60, 200, 90));    // the lamp
    } else {
        Box(dc, at(2), at(7), at(30), at(26), RGB(255, 236, 160));    // the envelope
        HPEN pen = CreatePen(PS_SOLID, side >= 32 ? 2 : 1, RGB(150, 90, 20));
        HGDIOBJ old = SelectObject(dc, pen);
        MoveToEx(dc, at(2), at(7), nullptr);
        LineTo(dc, at(16), at(18));
        // Rectangle leaves out its right edge, so the envelope's border column is at(30) - 1 and
        // the flap has to end there.
        LineTo(dc, at(30) - 1, at(7));
        SelectObject(dc, old);
        DeleteObject(pen);
    }
}

// A new bitmap of the pictogram, compatible with the screen; the caller owns it.
HBITMAP MakePictogram(int side)
{
    HDC screen = GetDC(nullptr);
    // Made from the screen DC, because a new memory DC holds a monochrome bitmap and a bitmap
    // compatible with that would have no colours.
    HBITMAP bitmap = CreateCompatibleBitmap(screen, side, side);
    HDC dc = CreateCompatibleDC(screen);
    ReleaseDC(nullptr, screen);
    if (!bitmap || !dc) {
        if (bitmap) DeleteObject(bitmap);
        if (dc) DeleteDC(dc);
        return nullptr;
    }
    HGDIOBJ old = SelectObject(dc, bitmap);
    DrawPictogram(dc, side);
    // The bitmap must be out of the DC before it is handed on: a bitmap can be selected into one
    // DC at a time, and MakeIcon passes it to CreateIconIndirect.
    SelectObject(dc, old);
    DeleteDC(dc);
    return bitmap;
}

// A new icon of the pictogram (opaque everywhere); the library destroys the icons it is given.
HICON MakeIcon(int side)
{
    ICONINFO info = {};
    info.fIcon = TRUE;
    info.hbmColor = MakePictogram(side);
    // Without initial bits the mask's content is undefined, so it is filled below before use.
    info.hbmMask = CreateBitmap(side, side, 1, 1, nullptr);
    if (info.hbmMask) {
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(dc, info.hbmMask);
        PatBlt(dc, 0, 0, side, side, BLACKNESS);   // mask 0: the colour pixel shows
        SelectObject(dc, old);
        DeleteDC(dc);
    }
    HICON icon = info.hbmColor && info.hbmMask ? CreateIconIndirect(&info) : nullptr;
    // CreateIconIndirect copies both bitmaps, so they are freed here whether or not the icon was
    // made.
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
    return icon;
}

// Fetches link service n from the table as a function of type F. The answer is null while the
// State holds no table, so callers test it before the call. F must match the service's real
// signature and calling convention, as the cast checks nothing.
template <class F>
F Service(int n) { return S->services ? reinterpret_cast<F>(S->services->entry[n]) : nullptr; }

HWND Owner()
{
    auto get = Service<HWND(__cdecl*)(void)>(LS_GetOwnerWindow);
    return get ? get() : nullptr;
}

// Common first step of the LE_ entries. The hook runs last, so it finds the count and the owner's
// state already updated, and as the entries read S->b after this call, a hook can still change the
// answer of the very call it is watching.
void Enter(int event)
{
    ++S->counts[event];
    HWND owner = Owner();
    S->ownerEnabled[event] = owner ? (IsWindowEnabled(owner) ? 1 : 0) : -1;
    if (S->b.hook)
        S->b.hook(S, event);
}

const Hooks& H() { return S->b.hooks; }

// LE_Initialize and LE_InitializeEx: the items, then the test's own start if it has one.
int Start()
{
    auto create = Service<uint32_t(__cdecl*)(uint32_t)>(LS_CreateService);
    // Makes no items when the service is missing. Item data counts from 1; with 6 items, the ids
    // for data 1 to 4 are kept in itemIds, while those for 5 and 6 reach the created hook alone.
    for (int i = 0; create && i < S->b.items; ++i) {
        const uint32_t data = static_cast<uint32_t>(i + 1);
        const uint32_t id = create(data);
        if (i < 4)
            S->itemIds[i] = id;
        if (H().created)
            H().created(g_file, data, id, S->services);
    }
    if (auto level = Service<uint32_t(__cdecl*)(uint32_t)>(LS_QueryInterfaceLevel))
        S->levelSeen = level(0);
    // An init hook replaces initAnswer altogether; the items above are made in either case.
    return H().init ? H().init(g_file, g_instance, S->services, S->linkId) : S->b.initAnswer;
}

int __cdecl LE_Initialize(HINSTANCE)
{
    Enter(EvInitialize);
    return Start();
}

int __cdecl LE_InitializeEx(HINSTANCE, HMODULE* resources)
{
    Enter(EvInitializeEx);
    if (resources)
        *resources = g_instance;
    return Start();
}

int __cdecl LE_Uninitialize()
{
    Enter(EvUninitialize);
    return H().uninit ? H().uninit(g_file) : 0;
}

uint32_t __cdecl LE_Query(uint32_t id, uint32_t data, uint32_t code, void* out)
{
    Enter(EvQuery);
    // A query hook takes over the whole answer, so neither the title nor the images below are
    // filled in.
    if (H().query)
        return H().query(g_file, id, data, code, out);
    // Sets the title and goes on, since the capability flags are the return value for title
    // queries too.
    if ((code == LQ_VerbTitle || code == LQ_NounTitle) && out)
        *static_cast<const wchar_t**>(out) = g_title;
    if (g_look == Look::Plain)
        return S->b.caps;
    // Each such query makes a new icon or bitmap, which then belongs to the caller; the module
    // keeps no handle to it.
    if (code == LQ_Icon32 && out)
        *static_cast<HICON*>(out) = MakeIcon(32);
    if (code == LQ_Icon16 && out)
        *static_cast<HICON*>(out) = MakeIcon(16);
    if (code == LQ_Bitmap && out)
        *static_cast<HBITMAP*>(out) = MakePictogram(48);
    return LC_ShowButton | LC_AcceptsDocuments | LC_HasBitmap | LC_HasIcon32 | LC_HasIcon16;
}

int __cdecl LE_Drop(uint32_t id, uint32_t data, const void* refs, uint32_t count, uint32_t flags)
{
    Enter(EvDrop);
    return H().drop ? H().drop(g_file, id, data, refs, count, flags) : S->b.dropAnswer;
}

int __cdecl LE_Command(uint32_t id, uint32_t data, const LinkCommand* command)
{
    Enter(EvCommand);
    return H().command ? H().command(g_file, id, data, command) : 0;
}

LRESULT __cdecl LE_DialogMessage(uint32_t id, uint32_t data, HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    Enter(EvDialogMessage);
    return H().dialog ? H().dialog(g_file, id, data, window, message, wParam, lParam) : 0;
}

} // namespace

extern "C" State* __cdecl TestLink_State(void) { return S; }

// Picks the behaviour and the State, fills the LinkInfo, registers through the gate, then
// optionally starts the link. The order matters: the services and the link id exist only after a
// registration that answered 0, and the start, the hooks and Owner depend on them.
extern "C" DWORD WINAPI VODUZAV_Initialize(void)
{
    Behaviour b;
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(g_instance, path, MAX_PATH);
    // Without the export in the .exe, b keeps the defaults of Behaviour, which describe the plain
    // sample link.
    if (auto ask = reinterpret_cast<BehaviourProc>(GetProcAddress(GetModuleHandleW(nullptr), kBehaviourExport)))
        ask(path, &b);
    // S is switched before anything is recorded, and the behaviour is copied into it because the
    // LE_ entries read S->b long after the local b is gone.
    S = b.state ? b.state : &g_own;
    S->b = b;
    S->instance = g_instance;
    lstrcpynW(S->path, path, MAX_PATH);
    const wchar_t* slash = wcsrchr(path, L'\\');
    const wchar_t* file = slash ? slash + 1 : path;
    lstrcpynW(g_file, file, MAX_PATH);
    CharUpperW(g_file);
    g_look = LookOf(file);
    if (g_look == Look::Printer)
        lstrcpynW(g_title, L"Printer", MAX_PATH);
    else if (g_look == Look::Mail)
        lstrcpynW(g_title, L"Mail", MAX_PATH);
    else
        _snwprintf(g_title, MAX_PATH, L"Sample %s", file);
    // _snwprintf writes no terminator when the text fills the buffer.
    g_title[MAX_PATH - 1] = 0;

    g_info = LinkInfo{};
    g_info.level = b.level;
    g_info.size = b.infoSize;
    g_info.LE_Initialize = LE_Initialize;
    g_info.LE_Uninitialize = LE_Uninitialize;
    g_info.LE_Query = LE_Query;
    g_info.LE_Drop = LE_Drop;
    g_info.LE_Command = LE_Command;
    g_info.LE_DialogMessage = LE_DialogMessage;
    g_info.LE_InitializeEx = b.nullInitializeEx ? nullptr : LE_InitializeEx;

    auto gate = reinterpret_cast<QivLink_Entry_Gate_Proc>(
        GetProcAddress(GetModuleHandleW(L"QIVLINK3.DLL"), "QivLink_Entry_Gate"));
    // Counted by hand instead of through Enter, which would run the hook before the registration.
    ++S->counts[EvVoduzav];
    for (int r = 0; gate && r < b.registrations; ++r) {
        LinkServiceTable* services = nullptr;
        uint32_t id = 0;
        const int answer = gate(g_instance, &g_info, &services, &id);
        if (r < 4)
            S->gateAnswer[r] = answer;
        // A refused registration leaves the table and id of an earlier accepted one in place. With
        // two registrations of which the second is refused, gateAnswer holds both answers, and
        // sizeWord[1] is still read from the first table.
        if (answer == 0) {
            S->services = services;
            S->linkId = id;
        }
        if (r < 4 && S->services)
            S->sizeWord[r] = S->services->size;
    }
    // Copied by value, so that the test can later see what the flags were at this moment.
    if (S->services && S->services->loadFlags) {
        S->loadFlagsAtVoduzav[0] = S->services->loadFlags->IsPrinterLink;
        S->loadFlagsAtVoduzav[1] = S->services->loadFlags->IsMailLink;
    }
    // When the start is skipped, startAnswer keeps what the State held, 0xFFFFFFFF in a fresh one.
    if (S->linkId && b.startItself)
        if (auto start = Service<uint32_t(__cdecl*)(uint32_t)>(LS_InitializeLink))
            S->startAnswer = start(S->linkId);
    if (S->services && b.hooks.registered)
        b.hooks.registered(g_file, g_instance, S->services, S->linkId);
    HWND owner = Owner();
    S->ownerEnabled[EvVoduzav] = owner ? (IsWindowEnabled(owner) ? 1 : 0) : -1;
    if (b.hook)
        b.hook(S, EvVoduzav);
    return S->b.voduzavStatus;   // the hook may have changed it
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    // The instance is kept here because VODUZAV_Initialize takes no arguments and needs it for its
    // path and for the gate.
    if (reason == DLL_PROCESS_ATTACH)
        g_instance = instance;
    return TRUE;
}

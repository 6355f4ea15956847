// Note presentation and drawing of the note-manager stand-in: notes are drawn with GDI from the
// note header the library passes (type, rectangle and colour as the image store keeps them) and
// the note's text (pointer at offset 82 of a note that VUZUZUR__ReadNote handed out).
//
// What is drawn, in the target the draw record names:
//   type 1 (sticky note)   the rectangle filled with the note's colour (white on a one-bit target),
//                          a black frame and the text in black;
//   type 2 (embedded text) the text alone, in the note's colour, on a transparent background;
//   type 3 (bitmap) and 4 (picture)  the rectangle filled with the note's colour.
// The rectangle: in page strips (draw-record flags 0x180) the header's rectangle less the page
// origin; otherwise the rectangle the library set in the note (offsets 102 to 117, device units).
// The "Orlendo Image" form is the note's picture: a bilevel image of the image store (ink white)
// of the size the note's rectangle holds (the header's when it holds none): a frame for a sticky
// note, a bar across the middle for embedded text, all ink for the others. It stays valid until
// the next picture is asked for.
#include <windows.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include "items/KernelApi.h"

namespace {

constexpr DWORD Failure(DWORD code) { return ((code & 0x3FFF) << 2) | 2; }
constexpr DWORD kNotSupported = 50;
constexpr DWORD kBadArgument = 87;
constexpr DWORD kNoteMagic = 0x45544F4E;

#pragma pack(push, 1)
struct DrawRecord {            // the library's 52-byte note draw record
    HWND owner;
    HDC dc;
    int32_t left, top, right, bottom;
    int32_t originX, originY;
    uint32_t resolution, scale, storageCode, outputResolution, flags;
};
#pragma pack(pop)
static_assert(sizeof(DrawRecord) == 52, "draw record");

// The presentation handed out: what the drawing needs of the header.
struct Presentation {
    DWORD magic;
    uint16_t type;
    COLORREF colour;
    RECT pageRect;
};
constexpr DWORD kPresentationMagic = 0x50455250;   // "PREP"
Presentation g_presentation;                        // one at a time, on the caller's thread

const wchar_t* NoteText(const void* note)
{
    const uint8_t* n = static_cast<const uint8_t*>(note);
    DWORD magic = 0;
    memcpy(&magic, n, sizeof magic);
    if (magic != kNoteMagic)
        return nullptr;
    const wchar_t* text = nullptr;
    memcpy(&text, n + 82, sizeof text);
    return text;
}

// The picture presentation: the image object pointed to at offset 78.
#pragma pack(push, 1)
struct PicturePresentation {
    uint8_t reserved[78];
    ImageObject* picture;
};
#pragma pack(pop)
static_assert(offsetof(PicturePresentation, picture) == 78, "picture at 78");
PicturePresentation g_picturePresentation;
ImageObject g_picture;
bool g_pictureMade = false;

template <class F>
F StoreEntry(const wchar_t* module, int ordinal)
{
    HMODULE m = GetModuleHandleW(module);
    return m ? reinterpret_cast<F>(GetProcAddress(m, MAKEINTRESOURCEA(ordinal))) : nullptr;
}

void FreePicture()
{
    typedef int32_t(WINAPI * ReleaseFn)(ImageObject*, int32_t);
    if (g_pictureMade)
        if (auto release = StoreEntry<ReleaseFn>(L"REVUDIVU.DLL", 51))
            release(&g_picture, kReleaseAll);
    g_pictureMade = false;
    memset(&g_picture, 0, sizeof g_picture);
}

DWORD MakePicture(void* note, const NoteHeader* h, void** presentation)
{
    typedef int32_t(WINAPI * InitFn)(ImageObject*);
    typedef int32_t(WINAPI * CreateFn)(ImageObject*, uint16_t, uint16_t, int32_t, int32_t, int32_t);
    typedef int32_t(WINAPI * WriteFn)(ImageObject*, const RasterRect*, int32_t, uint16_t, uint16_t, const void*);
    auto init = StoreEntry<InitFn>(L"REVUDIVU.DLL", 17);
    auto create = StoreEntry<CreateFn>(L"REVUDIVU.DLL", 312);
    auto write = StoreEntry<WriteFn>(L"DARUDIR.DLL", 113);
    if (!init || !create || !write)
        return Failure(kNotSupported);
    int32_t at[4];
    memcpy(at, static_cast<const uint8_t*>(note) + 102, sizeof at);
    const int32_t w = at[2] > 0 ? at[2] : h->width, ht = at[3] > 0 ? at[3] : h->height;
    if (w <= 0 || ht <= 0 || w > 4096 || ht > 4096)
        return Failure(kBadArgument);
    FreePicture();
    const uint32_t stride = ((uint32_t(w) + 31) / 32) * 4;
    HANDLE heap = GetProcessHeap();
    uint8_t* rows = static_cast<uint8_t*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, size_t(stride) * ht));
    if (!rows)
        return Failure(kNotSupported);
    // The picture is light on dark: ink is white (0), the rest black (1), so that the ink comes out
    // at colour index 1 of a DIB with black first.
    memset(rows, 0xFF, size_t(stride) * ht);
    auto ink = [&](int x, int y) { rows[size_t(y) * stride + x / 8] &= uint8_t(~(0x80 >> (x % 8))); };
    for (int y = 0; y < ht; ++y)
        for (int x = 0; x < w; ++x) {
            const bool edge = x == 0 || y == 0 || x == w - 1 || y == ht - 1;
            if (h->type == 1 ? edge : h->type == 2 ? y == ht / 2 : true)
                ink(x, y);
        }
    bool ok = KernelOk(init(&g_picture)) && KernelOk(create(&g_picture, uint16_t(w), uint16_t(ht), 200, 200, kCodeBilevel));
    g_pictureMade = ok;
    const RasterRect band{0, 0, w, ht};
    ok = ok && write(&g_picture, &band, -1, 0, kCodeBilevel, rows) == 0;
    HeapFree(heap, 0, rows);
    if (!ok) {
        FreePicture();
        return Failure(kNotSupported);
    }
    g_picturePresentation.picture = &g_picture;
    *presentation = &g_picturePresentation;
    return 0;
}

} // namespace

extern "C" DWORD WINAPI VUZUZUR__GetPresentationData(void* note, void* header, void*, void* drawRecord,
                                                     const wchar_t* form, void** presentation)
{
    if (!presentation || IsBadWritePtr(presentation, sizeof(*presentation)))
        return Failure(kBadArgument);
    *presentation = nullptr;
    if (!note || !header || IsBadReadPtr(header, sizeof(NoteHeader)) || !drawRecord ||
        IsBadReadPtr(drawRecord, sizeof(DrawRecord)) || !form || IsBadStringPtrW(form, 64))
        return Failure(kBadArgument);
    const NoteHeader* h = static_cast<const NoteHeader*>(header);
    if (lstrcmpW(form, L"Orlendo Image") == 0)
        return MakePicture(note, h, presentation);
    if (lstrcmpW(form, L"Proprietary") != 0)
        return Failure(kNotSupported);
    g_presentation.magic = kPresentationMagic;
    g_presentation.type = h->type;
    g_presentation.colour = h->colour;
    g_presentation.pageRect = RECT{h->left, h->top, LONG(h->left + h->width), LONG(h->top + h->height)};
    *presentation = &g_presentation;
    return 0;
}

extern "C" DWORD WINAPI VUZUZUR__DisplayPresentationData(void* note, void* drawRecord, DWORD, void* presentation)
{
    if (!note || !drawRecord || IsBadReadPtr(drawRecord, sizeof(DrawRecord)) || presentation != &g_presentation ||
        g_presentation.magic != kPresentationMagic)
        return Failure(kBadArgument);
    const DrawRecord* r = static_cast<const DrawRecord*>(drawRecord);
    RECT box;
    if ((r->flags & 0x180) == 0x180) {
        box = g_presentation.pageRect;
        OffsetRect(&box, -r->originX, -r->originY);
    } else {
        int32_t at[4];
        memcpy(at, static_cast<const uint8_t*>(note) + 102, sizeof at);
        box = RECT{at[0], at[1], at[0] + at[2], at[1] + at[3]};
    }
    HDC dc = r->dc;
    if (GetObjectType(dc) == 0)
        return Failure(kBadArgument);
    const bool mono = (r->flags & 0x40) != 0;
    const wchar_t* text = NoteText(note);
    bool ok = true;
    switch (g_presentation.type) {
    case 1: {
        HBRUSH fill = CreateSolidBrush(mono ? RGB(255, 255, 255) : g_presentation.colour);
        ok = fill && FillRect(dc, &box, fill);
        if (fill)
            DeleteObject(fill);
        ok = ok && FrameRect(dc, &box, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        if (ok && text && *text) {
            RECT inner = box;
            InflateRect(&inner, -2, -2);
            const int oldMode = SetBkMode(dc, TRANSPARENT);
            const COLORREF oldColour = SetTextColor(dc, RGB(0, 0, 0));
            DrawTextW(dc, text, -1, &inner, DT_WORDBREAK | DT_NOPREFIX);
            SetTextColor(dc, oldColour);
            SetBkMode(dc, oldMode);
        }
        break;
    }
    case 2:
        if (text && *text) {
            const int oldMode = SetBkMode(dc, TRANSPARENT);
            const COLORREF oldColour = SetTextColor(dc, g_presentation.colour);
            DrawTextW(dc, text, -1, &box, DT_WORDBREAK | DT_NOPREFIX);
            SetTextColor(dc, oldColour);
            SetBkMode(dc, oldMode);
        }
        break;
    default: {
        HBRUSH fill = CreateSolidBrush(g_presentation.colour);
        ok = fill && FillRect(dc, &box, fill);
        if (fill)
            DeleteObject(fill);
        break;
    }
    }
    GdiFlush();
    return ok ? 0 : Failure(kNotSupported);
}

// Notes carry no state marks in the stand-in: nothing to draw.
extern "C" DWORD WINAPI VUZUZUR__DrawStateMarks(void* note, void* drawRecord)
{
    return note && drawRecord && !IsBadReadPtr(drawRecord, sizeof(DrawRecord)) ? 0 : Failure(kBadArgument);
}

extern "C" DWORD WINAPI VUZUZUR__GetNoteFont(void* note, DWORD, void*, void*, COLORREF* textColour, DWORD*)
{
    if (!note || !textColour || IsBadWritePtr(textColour, sizeof(*textColour)))
        return Failure(kBadArgument);
    *textColour = RGB(0, 0, 0);
    return 0;
}

extern "C" DWORD WINAPI VUZUZUR__GetNoteColor(void* note, DWORD, COLORREF* background)
{
    if (!note || !background || IsBadWritePtr(background, sizeof(*background)))
        return Failure(kBadArgument);
    *background = RGB(255, 255, 160);
    return 0;
}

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
// Only the "Proprietary" form is presented; "Orlendo Image" (a note's picture) answers code 50.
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
    if (lstrcmpW(form, L"Proprietary") != 0)
        return Failure(kNotSupported);
    const NoteHeader* h = static_cast<const NoteHeader*>(header);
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

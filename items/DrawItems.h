// Drawing items and notes: a region of a page drawn onto a device context for a link (link
// services 34 and 88) with the visible notes drawn on top by the note manager, notes burned into
// a page's pixels in strips (for the reads and the item conversions), the count of a page's notes
// and the picture of one note as a packed DIB.
#pragma once
#include <windows.h>
#include <stddef.h>
#include <stdint.h>
#include "core/QivLinkTypes.h"
#include "items/ImgTypes.h"
#include "items/KernelApi.h"

namespace qiv {

constexpr uint32_t MSG_BurnModeRefused = 4030;

// Burn modes: the low three bits of a burn request; 0x400 and 0x800 go to the note manager.
enum : uint32_t {
    BURN_NONE = 1,
    BURN_REFUSED = 2,
    BURN_ALL_VISIBLE = 3,
    BURN_TYPE3_ONLY = 4,
    BURN_MONO_OUTPUT = 0x400,
    BURN_FOR_DISPLAY = 0x800,
};

// Draw flags of DrawOptions.
enum : uint32_t {
    DRAW_NEVER_DIRECT = 1,        // always stretch, never copy a device bitmap
    DRAW_BURN_ALL = 8,            // burn every visible note into the pixels
    DRAW_STRETCH_FIRST = 0x20,
    DRAW_BURN_TYPE3 = 0x40,       // burn only notes of type 3 (ignored with 8)
    DRAW_MONO_AS_COLOUR = 0x80,
    DRAW_NO_BLIT_WITH_NOTES = 0x100,
};

// Flags of the note draw record.
enum : uint32_t {
    NDR_ALWAYS = 1,
    NDR_NOT_DISPLAY = 2,
    NDR_ROT90 = 4,
    NDR_ROT180 = 8,
    NDR_ROT270 = 0x10,
    NDR_BODY_DRAWN = 0x20,
    NDR_MONO = 0x40,
    NDR_STRIPS = 0x180,
    NDR_BURN_DISPLAY = 0x200,
    NDR_MONO_OUTPUT = 0x400,
};

// The caller's blit (C convention): non-zero for success.
typedef int(__cdecl* DrawBlitFn)(void* data, HDC dc, int dx, int dy, int dw, int dh, int sx, int sy, int sw, int sh,
                                 const void* rows, const BITMAPINFO* info, UINT usage, DWORD rop, uint32_t drawFlags);

// DrawOptions: at least 12 readable bytes; the blit callback and its data with option bit 2.
struct DrawOptions {
    uint32_t size;
    uint32_t bits;          // 1: drawFlags valid; 2: blit and blitData valid
    uint32_t drawFlags;
    DrawBlitFn blit;
    void* blitData;
};

// The record the note manager draws from (52 bytes, zero-filled before use).
struct NoteDrawRecord {
    HWND owner;
    HDC dc;
    int32_t left, top, right, bottom;   // target rectangle
    int32_t originX, originY;           // where the page's origin lies in the target
    uint32_t resolution;                // of the page
    uint32_t scale;                     // 1
    uint32_t storageCode;               // kernel type code of the page's storage type (0: a note picture)
    uint32_t outputResolution;          // burn-in only
    uint32_t flags;
};
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(NoteDrawRecord) == 52, "NoteDrawRecord is 52 bytes");
static_assert(offsetof(NoteDrawRecord, originX) == 24 && offsetof(NoteDrawRecord, flags) == 48, "NoteDrawRecord");
#endif

// Words of the note manager's note object and presentation the drawing uses.
constexpr size_t kNoteObjectFlagsAt = 78;       // 0x8000 | 0x10000: not drawn rotated by the library
constexpr size_t kNoteObjectPresentAt = 98;     // set to 1 before a presentation is asked for
constexpr size_t kNoteObjectRectAt = 102;       // x, y, width, height (32 bits each)
constexpr size_t kPresentationImageAt = 78;     // "Orlendo Image": the note's picture

// The notes a read or a burn with this mode burns: *visible every visible note, *selected those
// the mode picks (mode 1 none, 4 only type 3, else every visible note); either may be NULL.
// A page without a document has none. 1 counted, 0 failed.
uint32_t CountPageNotes(void* image, void* document, uint32_t mode, uint32_t* visible, uint32_t* selected);
// The same, answering only the selected count (the reads of items/ItemRows.cpp).
uint32_t CountPageNotes(void* image, void* document, uint32_t noteMode, uint32_t* count);
// *present = 1 when the page item has a visible note; 1 answered, 0 failed.
uint32_t HasVisibleNotes(const ItemRef& ref, uint32_t* present);

// The visible notes of `page` (of `document`) selected by the mode burned into the pixels of the
// loaded `target`, strip by strip. *pageLoaded (when given and set): the page's raster was loaded
// for this burn and is released once its last strip was read. `progress` (NULL: the default
// progress) is called with 0 ... 100; an answer of 0 stops the burn with 0.
typedef int(__cdecl* BurnProgressFn)(void* data, int percent);
uint32_t BurnNotes(ImageObject* target, ImageObject* source, DocumentObject* document, ImageObject* page,
                   int* pageLoaded, uint32_t mode, BurnProgressFn progress, void* data);
// The form the reads call: the notes of `source` burned into `target` with the default progress.
uint32_t BurnNotes(void* target, void* source, void* document, uint32_t noteMode);

// The picture of note `index` as a packed DIB (an unlocked global handle), or NULL; *present is 1
// when the note has a picture (also when the note manager does not deliver it).
HGLOBAL GetNotePictureDIB(DocumentObject* document, ImageObject* page, uint32_t index, uint32_t* present);

// The output resolution a burn uses instead of the page's while DrawItemEx prepares a page (0: none).
uint32_t NoteOutputResolutionOverride();

extern "C" {
uint32_t __cdecl DrawItem(uint32_t kind, void* image, void* document, uint32_t callFlags, uint32_t sx, uint32_t sy,
                          uint32_t sw, uint32_t sh, HDC dc, int32_t dx, int32_t dy, int32_t dw, int32_t dh);      // 34
uint32_t __cdecl DrawItemEx(uint32_t kind, void* image, void* document, uint32_t callFlags, uint32_t sx, uint32_t sy,
                            uint32_t sw, uint32_t sh, HDC dc, int32_t dx, int32_t dy, int32_t dw, int32_t dh,
                            const DrawOptions* options);                                                       // 88
// The kernel's progress callback while a page is prepared for a link: refreshes a shown progress
// dialog at most every 250 ms; 1 goes on.
int32_t WINAPI RefreshProgressDialog(int32_t done, int32_t total);
}

// The progress function of conversions made for a link (a page read, a page inserted): while
// the progress dialog is shown, one that reports through RefreshProgressDialog; NULL otherwise,
// so that the conversion pumps as it does without a caller's callback.
ImgProgressFn ShownDialogProgress();

} // namespace qiv

// Pages and item information: the kind of a reference, the page count of a document, the 72-byte
// information record of a page, and opening and closing page n of a document as an item of its
// own (an entry of the link item's open-item table).
#pragma once
#include <windows.h>
#include <stdint.h>
#include "core/Checks.h"
#include "core/QivLinkTypes.h"
#include "items/KernelApi.h"

namespace qiv {

// ItemInfo: the answer of link service 22; every field 32 bits.
struct ItemInfo {
    uint32_t width;             // 0: as the link sees the page (swapped for 90 and 270 degrees)
    uint32_t height;            // 4
    uint32_t resolution;        // 8: dots per inch, from the kernel's image information
    uint32_t storedRotation;    // 12: 0, 90, 180 or 270
    uint32_t linkRotation;      // 16: link-side rotation, 0 when the link set none
    uint32_t zero20;            // 20
    uint32_t imgType;           // 24: ImgType bit of the page
    uint32_t visibleNotes;      // 28: 1 when at least one visible note exists
    uint32_t zero32[10];        // 32-71
};

// Degrees of a stored rotation code: 1, 2, 3 -> 90, 180, 270; anything else 0.
uint32_t RotationDegrees(uint8_t code);

// A note header without the hidden flag 0x40 at offset 22.
bool IsVisibleNoteHeader(const NoteHeader& header);
// Counts the visible notes of a page (and among them those of type 3, when typeThree is given)
// through the kernel's count and the note manager's header reads; 0 on success.
uint32_t CountVisibleNotes(DocumentObject* document, ImageObject* image, uint32_t* count, uint32_t* typeThree);

// The page objects of a reference, checked as link service 22 checks them: the kind (a page),
// the image and, when one is given, the document. 0 on failure (reported).
// `regions`: the regions this call has already checked, or NULL.
uint32_t CheckPageObjects(uint32_t kind, void* image, void* document, ImageObject** img, DocumentObject** doc,
                          CheckedRegions* regions = nullptr);
// Link service 22's answer into a record of the library's own, with the page's checked objects:
// the same checks and answer as GetItemInfo, less the check of the caller's record.
uint32_t QueryItemInfo(uint32_t kind, void* image, void* document, ItemInfo* answer, ImageObject** img,
                       DocumentObject** doc, CheckedRegions* regions = nullptr);

// The last character of a zero-terminated wide string, 0 for an empty one.
wchar_t StrLastChar(const wchar_t* text);

extern "C" {
uint32_t __cdecl GetItemKind(uint32_t kind, void* image, void* document);                      // 16
int32_t __cdecl GetItemPageCount(uint32_t kind, void* image, void* document);                  // 17
ItemRef* __cdecl OpenItemPage(ItemRef* out, uint32_t kind, void* image, void* document,
                              uint32_t pageIndex);                                             // 18
uint32_t __cdecl CloseItemPage(uint32_t kind, void* image, void* document);                    // 19
uint32_t __cdecl GetItemInfo(uint32_t kind, void* image, void* document, ItemInfo* info);      // 22
}

} // namespace qiv

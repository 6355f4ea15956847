// Rows and DIB reads: a link reads a page as bilevel rows into its own buffer or as a packed DIB,
// turned by the rotation it set for the page and in a type it accepts. The view is built by
// GetLinkImage and kept in the link's image cache (items/ImageCache.h), so that reading a page in
// bands converts and turns it once.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "core/QivLinkTypes.h"
#include "items/KernelApi.h"

namespace qiv {

// Note modes of the reads: the low three bits choose the notes burned into the view.
enum NoteMode : uint32_t {
    NOTES_NONE = 1,         // no notes
    NOTES_TYPE3_ONLY = 4,   // only notes of type 3
    // any other value: every visible note
};
constexpr uint32_t kRelativeAngle = 0x400;   // SetItemRotation: add to the rotation set before

// The link-side rotation of a page: word 12 of its record in the current link item, 0 without.
uint32_t GetItemRotation(const ItemRef& ref);

// The mask of types a DIB read accepts: from the options (flag 0x20 and a type mask not 0), else
// from the current link item's image mode (6: bilevel, 7: any type). 0 on failure (4001 for
// options that are not readable for 68 bytes); *mask is 0 first.
int GetRequestedImageTypes(uint32_t* mask, const ImageReadOptions* options);

// The view of a page for the current link: the image itself when it can be read as it is, else
// a converted and turned copy kept in the link's cache. *mask in: the acceptable types; out: the
// view's type. NULL on failure (4026 wrong kind, 4028 a raster that cannot be loaded).
ImageObject* GetLinkImage(const ItemRef& ref, uint32_t noteMode, uint32_t rotation, uint32_t* mask);
// The same for page objects the caller has checked (CheckPageObjects).
ImageObject* GetLinkImageOf(ImageObject* image, DocumentObject* document, uint32_t noteMode, uint32_t rotation,
                            uint32_t* mask);
// A view of the (loaded) image in a type of *mask with the notes of the mode burned in: the image
// itself only when nothing is to change and alwaysCopy is 0. A raster loaded by the caller
// (*loadedHere) is released as soon as it is no longer needed (and *loadedHere cleared).
ImageObject* ConvertImageForLink(ImageObject* image, DocumentObject* document, uint32_t noteMode, uint32_t* mask,
                                 uint32_t flags, int alwaysCopy, int* loadedHere);
// Rows [first, first + count) of a loaded image as a locked packed DIB of the type (the progress
// of the options when they carry flag 0x200); bilevel DIBs have black at index 0. NULL on failure,
// with nothing left allocated.
BITMAPINFOHEADER* ImageRowsToDIB(ImageObject* image, uint32_t type, uint32_t flags, uint32_t first, uint32_t count,
                                 const ImageReadOptions* options);

// Link services (C convention).
extern "C" {
uint32_t __cdecl SetItemRotation(uint32_t kind, void* image, void* document, uint32_t angle);       // 23
uint32_t __cdecl ReadItemRows(uint32_t kind, void* image, void* document, uint32_t first, uint32_t count,
                              uint32_t stride, void* buffer, uint32_t size, uint32_t noteMode);      // 32
HGLOBAL __cdecl GetItemDIB(uint32_t kind, void* image, void* document, uint32_t first, uint32_t count,
                           uint32_t noteMode);                                                       // 33
HGLOBAL __cdecl GetItemDIBEx(uint32_t kind, void* image, void* document, uint32_t first, uint32_t count,
                             uint32_t noteMode, const ImageReadOptions* options);                    // 89
}

} // namespace qiv

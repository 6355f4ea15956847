// Native multi-page documents assembled by links: a page (a free-standing image or a page of
// another document) inserted into a document the link opened or created, a new document file
// made of a list of pages, and closing such a document. The common insertion step can also carry
// or remove notes.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "core/QivLinkTypes.h"
#include "items/KernelApi.h"

namespace qiv {

constexpr uint32_t kNewDocumentPathChars = 260;   // the new-document path buffer
constexpr uint16_t kNoteTypeNine = 9;

// What InsertPageIntoDocument does, in the order of its arguments.
struct InsertPageRequest {
    DocumentObject* target;          // receives the page
    uint32_t position;               // 16-bit page index in the target; 0xFFFF appends
    uint32_t mode;                   // bits 0-1 equal to 1: kernel insert mode 5, else mode 7
    uint32_t typeMask;               // ImgType mask a free-standing image is converted to (0 keeps)
    uint32_t conversionFlags;        // flag 8 is removed when the mask lacks bilevel
    ItemRef page;                    // the page to insert (kind 0)
    uint32_t closeAfter;             // close the link's record of the page after a good insert
    uint32_t hiddenNotes;            // mode 5: 0 copies the source's hidden notes, else none;
                                     // mode 7: non-zero removes the hidden notes
    uint32_t typeNine;               // non-zero (or hiddenNotes) removes notes of type 9
    uint32_t unused;
};

// 1 inserted, 0 failed (4026 wrong kind, 4028 a raster that cannot be loaded).
uint32_t InsertPageIntoDocument(const InsertPageRequest& request);
// Deletes every note of the page whose header flags hold 0x40; 1 or 0.
uint32_t StripHiddenNotes(DocumentObject* document, ImageObject* image);
// Deletes every note of type 9, unless both switches are 0 (then 1 at once); 1 or 0.
uint32_t StripTypeNineNotes(DocumentObject* document, ImageObject* image, uint32_t a, uint32_t b);
// StripTypeNineNotes on every page of the document, each opened for writing; 1 or 0.
uint32_t StripDocumentNotes(DocumentObject* document, uint32_t a, uint32_t b);
// Writes the file name of the path (behind its last backslash, cut before its first ".") as the
// document's only property, its title; 1 or 0.
uint32_t SetDocumentTitleFromPath(DocumentObject* document, const wchar_t* path);
// The host's file name for a new document (HostCallbackTable.GetNewDocumentPath); 0 without a
// host table or without that entry.
uint32_t HostGetNewDocumentPath(wchar_t* buffer, uint32_t size);
// The path of the last new document (the caller's or the host's); kept after the call.
const wchar_t* NewDocumentPath();

// Link services (C convention).
extern "C" {
uint32_t __cdecl InsertItemPage(uint32_t docKind, void* docImage, void* document, uint32_t position,
                                uint32_t pageKind, void* pageImage, void* pageDocument, uint32_t closeAfter);  // 80
ItemRef* __cdecl CreateDocumentFromPages(ItemRef* out, const wchar_t* path, const ItemRef* pages, int32_t count,
                                         uint32_t closePages);                                               // 81
uint32_t __cdecl CloseDocumentItem(uint32_t kind, void* image, void* document);                            // 82
}

} // namespace qiv

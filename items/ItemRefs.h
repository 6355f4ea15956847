// Item references {kind, image, document}: the checks every item service runs on a reference
// before it touches anything, and the link services that forward a request to the host through
// its HostCallbackTable (the host's items, paths, name parts, item commands, path queries, the
// host's exchange records, and replacing a host item by one the link made).
#pragma once
#include <windows.h>
#include <stdint.h>
#include "core/Checks.h"
#include "core/QivLinkTypes.h"
#include "items/KernelApi.h"

namespace qiv {

enum ItemMessage : uint32_t {
    MSG_HostHasNoItem = 4002,
    MSG_NoHostTable = 4007,
    MSG_KindNotAllowed = 4026,
    MSG_OpenItemTableFull = 4033,
    MSG_NotOwnItem = 4046,
    MSG_FreeImageNotTaken = 4047,
    MSG_HostFoundNothing = 4058,
    MSG_TargetReadOnly = 4066,
    MSG_DocumentWithoutPages = 4073,
};

constexpr size_t kDocumentObjectBytes = sizeof(DocumentObject);   // 1322
constexpr size_t kImageObjectBytes = sizeof(ImageObject);         // 1159
constexpr uint32_t kHostPathChars = 276;        // the internal path buffer of HostGetItemPath
constexpr uint32_t kHostExchangeRecordBytes = 7176;

// ---- Reference checks (message 4025 on failure) --------------------------------------------
// 0, 1 and 2 as they are; any other kind records 4025 and answers 2.
uint32_t CheckItemKind(uint32_t kind);
// The object when its bytes are readable and its check word is set; otherwise 4025 and NULL.
// `regions`: the regions this call has already checked (core/Checks.h), or NULL.
DocumentObject* CheckDocumentObject(void* document, CheckedRegions* regions = nullptr);
ImageObject* CheckImageObject(void* image, CheckedRegions* regions = nullptr);
// The objects of a reference of kind 0 or 1: kind 1 needs a valid document, kind 0 a valid image
// and, when one is given, a valid document. Records 4025 and answers false otherwise (kind 2 and
// every other kind answer false without a message).
bool CheckItemRefObjects(uint32_t kind, void* image, void* document);

bool IsNoItemRef(const ItemRef& ref);
bool ItemRefEquals(const ItemRef& a, const ItemRef& b);
ItemRef* MakeItemRef(ItemRef* out, uint32_t kind, void* document, void* image);
// Writes {2, NULL, NULL} into a writable record and answers the record.
ItemRef* SetNoItem(ItemRef* out);
inline ItemRef Ref(uint32_t kind, void* image, void* document) { return ItemRef{kind, image, document}; }

// A caller buffer of `count` elements of `stride` bytes is writable (the product is taken without
// wrap-around; a NULL buffer fails).
bool IsWritableArray(void* buffer, uint32_t count, uint32_t stride);
// A buffer whose size is given in characters: writable for 2 x chars bytes.
inline bool IsWritableChars(wchar_t* buffer, uint32_t chars) { return IsWritableArray(buffer, chars, sizeof(wchar_t)); }

// ---- Host callbacks (standard Windows convention) --------------------------------------------
typedef ItemRef*(WINAPI* HostGetItemRefListProc)(uint32_t selection);
typedef uint32_t(WINAPI* HostFindItemByPathProc)(const wchar_t* path, ItemRef* out);
typedef uint32_t(WINAPI* HostGetItemPathProc)(void* image, void* document, wchar_t* buffer, uint32_t chars);
typedef uint32_t(WINAPI* HostGetItemNamePartProc)(const wchar_t* path, uint32_t part, wchar_t* buffer,
                                                  uint32_t chars, uint32_t* found);
typedef uint32_t(WINAPI* HostGetPageNamePartProc)(void* document, void* image, wchar_t* buffer, uint32_t chars);
typedef uint32_t(WINAPI* HostItemCommandProc)(const wchar_t* path, uint32_t a, uint32_t b, uint32_t c, uint32_t d);
typedef uint32_t(WINAPI* HostPathQueryProc)(const wchar_t* path, uint32_t value, uint32_t* found);
typedef uint32_t(WINAPI* HostIsHostDocumentProc)(void* document, void* image);
typedef uint32_t(WINAPI* HostGetPathStateProc)(const wchar_t* path, uint32_t* exists, uint32_t* readOnly);
typedef uint32_t(WINAPI* HostReplaceItemProc)(const wchar_t* path, void* document, void* image, uint32_t fileOpened);
typedef uint32_t(WINAPI* HostReplaceItemPageProc)(const wchar_t* path, void* document, void* image,
                                                  uint32_t fileOpened, uint32_t pageIndex);
typedef uint32_t(WINAPI* HostPathRecordProc)(const wchar_t* path, void* record);
typedef uint32_t(WINAPI* HostRecordProc)(void* record);
typedef uint32_t(WINAPI* HostPathNotifyProc)(const wchar_t* path);
typedef uint32_t(WINAPI* HostPlainCallProc)(void);

// ---- Host-forwarding link services (C convention) --------------------------------------------
extern "C" {
ItemRef* __cdecl HostGetItemRefList(uint32_t selection);                                          // 67
ItemRef* __cdecl HostFindItemByPath(ItemRef* out, const wchar_t* path);                           // 68
wchar_t* __cdecl HostGetItemPath(uint32_t kind, void* image, void* document, wchar_t* buffer,
                                 uint32_t chars);                                                 // 69
uint32_t __cdecl HostGetItemNamePart(uint32_t kind, void* image, void* document, const wchar_t* path,
                                     uint32_t part, wchar_t* buffer, uint32_t chars);             // 70
uint32_t __cdecl HostItemCommand(uint32_t kind, void* image, void* document, const wchar_t* path,
                                 uint32_t flags);                                                 // 71
uint32_t __cdecl HostPathQuery(uint32_t kind, void* image, void* document, const wchar_t* path,
                               uint32_t value);                                                   // 74
uint32_t __cdecl ReplaceHostItem(uint32_t hostKind, void* hostImage, void* hostDocument, const wchar_t* path,
                                 uint32_t kind, void* image, void* document);                     // 95
uint32_t __cdecl ReplaceHostItemEx(uint32_t hostKind, void* hostImage, void* hostDocument, const wchar_t* path,
                                   uint32_t pageIndex, uint32_t kind, void* image, void* document);  // 96
uint32_t __cdecl HostPathRecordQuery(const wchar_t* path, void* record, uint32_t zero);          // 103
uint32_t __cdecl HostRecordQuery(void* record, uint32_t zero);                                    // 104
uint32_t __cdecl HostPathNotify(const wchar_t* path, uint32_t zero);                              // 105
uint32_t __cdecl HostPathRecordQuery2(const wchar_t* path, void* record, uint32_t zero);         // 106
uint32_t __cdecl HostRecordQuery2(void* record, uint32_t zero);                                   // 107
uint32_t __cdecl HostPlainCall(void);                                                             // 109
}

} // namespace qiv

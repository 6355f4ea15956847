// Moving data across the 16-bit bridge: 16:16 addresses mapped to flat pointers for the length of
// one call, handles narrowed and widened, blocks of 16-bit memory from the companion, strings and
// string lists copied in both directions (never shared), item references in their 10-byte form,
// and the stand-in for a 16-bit caller's progress callback. All of it goes through Port16().
#pragma once
#include <windows.h>
#include <stdint.h>
#include "core/QivLinkTypes.h"

namespace qiv {

// Message shown when a non-zero 16:16 address cannot be mapped.
constexpr uint32_t kMsgAddress16NotMapped = 4077;
// Longest stretch of a segment that a 16-bit string is looked for in: the clamped limit + 1.
constexpr uint32_t kString16LimitClamp = 10240;

// ItemRef16: an ItemRef as 16-bit links hold it, 10 bytes without padding.
#pragma pack(push, 1)
struct ItemRef16 {
    uint16_t kind;             // 0: the ItemKind, narrowed
    uint32_t image;            // 2
    uint32_t document;         // 6
};
#pragma pack(pop)
static_assert(sizeof(ItemRef16) == 10, "ItemRef16 is 10 bytes");
static_assert(offsetof(ItemRef16, image) == 2 && offsetof(ItemRef16, document) == 6, "ItemRef16 layout");

ItemRef16 ItemRefTo16(const ItemRef& ref);
ItemRef ItemRefFrom16(const ItemRef16& ref);

// The 16:16 address `delta` bytes further into the same segment; 0 when that leaves the 64 KB
// offset range (the selector is never changed by a carry).
uint32_t Offset16(uint32_t address, uint32_t delta);

// Handles. A NULL 32-bit handle goes out as 0; a 0 16-bit handle comes in as NULL.
uint16_t QIV_CDECL Hwnd32To16(HWND window);              // type 0
uint16_t QIV_CDECL Hmenu32To16(HMENU menu);              // type 1
HWND QIV_CDECL Hwnd16To32(uint16_t window);              // type 14
HDC QIV_CDECL Hdc16To32(uint16_t dc);                    // type 4
HBITMAP QIV_CDECL Hbitmap16To32(uint16_t bitmap);        // type 8

// size bytes at the address, mapped until Unfix16BitPointer. NULL silently for a 0 address or
// size; NULL after message 4077 when the size reaches past the segment's limit (checked here:
// the system's mapping checks nothing) or the system cannot map it.
void* QIV_CDECL Fix16BitPointer(uint32_t address, uint32_t size);
// Releases a mapping (nothing when the pointer or the address is 0).
void QIV_CDECL Unfix16BitPointer(const void* flat, uint32_t address);
inline void Unfix16BitBlock(const void* flat, uint32_t address) { Unfix16BitPointer(flat, address); }
inline void Unfix16BitResult(const void* flat, uint32_t address) { Unfix16BitPointer(flat, address); }

// Maps a 16-bit string of unknown length: the rest of its segment from the address, at most
// kString16LimitClamp + 1 bytes. NULL without a message for a 0 address, an unreadable selector
// or an offset past the segment's end. chars (when given) receives the characters before the
// terminator, or every whole character of the mapping when it holds no terminator (terminated,
// when given, tells which); a reader must stop there, so a string longer than the mapping is seen
// cut at its end.
const wchar_t* QIV_CDECL Fix16BitString(uint32_t address, uint32_t* chars = nullptr, bool* terminated = nullptr);

// Blocks of 16-bit memory from the companion, mapped for size bytes; the address goes to *address
// (0 when none). A block that cannot be mapped is given back at once: NULL and address 0.
void* QIV_CDECL Alloc16BitMemory(uint32_t size, uint32_t* address);        // code 2, zero-filled
void QIV_CDECL Free16BitMemory(uint32_t address);                         // code 3; 0 sends nothing
void* QIV_CDECL Alloc16BitGlobal(uint32_t size, uint32_t* address);       // code 17 (size, 0), zero-filled
void* QIV_CDECL Alloc16BitGlobalLarge(uint32_t size, uint32_t* address);  // code 17 (size, 1)
void QIV_CDECL Free16BitGlobal(uint32_t address);                         // code 18; 0 sends nothing

// A heap copy (AllocHeapZeroed) of size bytes of 16-bit data; NULL when it cannot be mapped or
// the heap block cannot be had.
void* QIV_CDECL Copy16BitData(uint32_t address, uint32_t size);
// A heap copy of a 16-bit string, cut as Fix16BitString sees it and always terminated; NULL for
// a 0 address or on failure. Freed with FreeHeap.
wchar_t* QIV_CDECL Copy16BitString(uint32_t address);

// A new 16-bit block holding the whole string and its terminator; 0 for NULL or no block.
uint32_t QIV_CDECL CopyStringTo16Bit(const wchar_t* text);
// A new StringList16: n + 1 addresses, each of the first n naming a block of its own; 0 on
// failure, after every block made for it was freed.
uint32_t QIV_CDECL CopyStringListTo16Bit(wchar_t* const* list);
// A 32-bit string list (heap array of heap strings, NULL-ended) copied from a StringList16; NULL
// for a 0 address or on failure, after everything made for it was freed.
wchar_t** QIV_CDECL CopyStringListFrom16Bit(uint32_t address);
// Frees each string up to the NULL entry, then the array; NULL is ignored.
void QIV_CDECL FreeStringList(wchar_t** list);

// The ItemRef16 at the address. False (and {2, NULL, NULL} in *out) when it cannot be mapped.
bool QIV_CDECL Read16BitItemRef(uint32_t address, ItemRef* out);
// Stores the kind's low 16 bits, the image and the document; false when it cannot be mapped
// (nothing written).
bool QIV_CDECL Write16BitItemRef(uint32_t address, const ItemRef& ref);

// The 16-bit progress callback of the running service call: SwapCallback16 makes the address
// current and answers the one it replaces, which the caller puts back when its call ends.
uint32_t QIV_CDECL SwapCallback16(uint32_t callback);
uint32_t Current16BitCallback();

// The 32-bit progress callback that stands in for the current 16-bit callback: 1 (go on) when
// there is none; otherwise the texts are copied into 16-bit memory, the companion calls the
// callback (code 4) and the texts are freed again; the callback's answer.
uint32_t QIV_CDECL Callback16Bridge(uint32_t value1, uint32_t value2, uint32_t value3, uint32_t value4,
                                    uint32_t value5, const wchar_t* text1, const wchar_t* text2, HWND window);

} // namespace qiv

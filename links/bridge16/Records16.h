// The 16-bit forms of the records that 16-bit links pass to the services, and their conversions:
// the item information record, the blank-item request, the option records of the export, import,
// DIB write, drawing and DIB read services, arrays of item references, id lists and small output
// words. A conversion that reads a 16-bit record maps it for the call only and never writes into
// 16-bit memory unless it is an output.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "core/QivLinkTypes.h"
#include "items/Pages.h"

namespace qiv {

#pragma pack(push, 1)
// ItemInfo16: the 68-byte item information of a 16-bit link.
struct ItemInfo16 {
    uint32_t width;            // 0
    uint32_t height;           // 4
    uint16_t resolution;       // 8
    uint16_t storedRotation;   // 10
    uint16_t linkRotation;     // 12
    uint8_t zero14[4];         // 14
    uint32_t imgType;          // 18
    uint8_t zero22[46];        // 22-67
};
// BlankItem16: the blank-item request of a 16-bit link (read for 68 bytes).
struct BlankItem16 {
    uint32_t width;            // 0
    uint32_t height;           // 4
    uint16_t resolution;       // 8
    uint16_t rotation;         // 10
    uint16_t word5;            // 12: the request's fifth word
    uint32_t header;           // 14: 16:16 address of a BITMAPINFOHEADER and colour table, or 0
    uint32_t word7;            // 18: the request's seventh word
    uint8_t rest[46];          // 22-67
};
#pragma pack(pop)
static_assert(sizeof(ItemInfo16) == 68, "ItemInfo16 is 68 bytes");
static_assert(offsetof(ItemInfo16, resolution) == 8 && offsetof(ItemInfo16, linkRotation) == 12 &&
                  offsetof(ItemInfo16, imgType) == 18,
              "ItemInfo16 layout");
static_assert(sizeof(BlankItem16) == 68, "BlankItem16 is read for 68 bytes");
static_assert(offsetof(BlankItem16, word5) == 12 && offsetof(BlankItem16, header) == 14 &&
                  offsetof(BlankItem16, word7) == 18,
              "BlankItem16 layout");

// Sizes of the 16-bit option records as they are mapped, and of the 32-bit records made of them.
constexpr uint32_t kOptions16ReadSize = 74;       // export, import and DIB read options
constexpr uint32_t kWriteDibOptions16Size = 10;
constexpr uint32_t kDrawOptions16Size = 82;
constexpr uint32_t kImportOptionsSize = 64;
constexpr uint32_t kWriteDibOptionsSize = 88;
constexpr uint32_t kDrawOptionsSize = 84;
constexpr uint32_t kBlankItemRequestSize = 72;
constexpr uint32_t kWriteDibPointerFlag = 0x40;   // the DIB is given as a pointer

// Item information: maps the 68 bytes, zero-fills them and stores what crosses (the visible-notes
// flag does not); false when the record cannot be mapped (nothing written).
bool WriteItemInfo16(uint32_t address, const ItemInfo& info);

// The 72-byte request of the blank-item service made from a BlankItem16, with its own copy of the
// header and at most 256 colour-table entries (a header that claims more keeps its claim, so the
// service refuses it). words[5] points into header when a header was given.
struct BlankRequestFrom16 {
    uint32_t words[kBlankItemRequestSize / 4];
    alignas(4) uint8_t header[40 + 4 * 256];
};
// False when the record, or a header it names, cannot be mapped.
bool BlankItemFrom16(uint32_t address, BlankRequestFrom16* out);

// Option records. The conversions zero-fill the 32-bit record first. Those answering bool give
// false when there is no 16-bit record (address 0, or one that cannot be mapped: the service then
// gets none); the others always make their record.
bool ExportOptionsFrom16(uint32_t address, ImageReadOptions* out);                // ExportItemEx
bool ImportOptionsFrom16(uint32_t address, uint32_t out[kImportOptionsSize / 4]);  // ImportItemEx, ImportFileToHostEx
void WriteDibOptionsFrom16(uint32_t address, uint32_t out[kWriteDibOptionsSize / 4]);   // WriteItemDIB
bool DrawOptionsFrom16(uint32_t address, uint32_t out[kDrawOptionsSize / 4]);     // DrawItemEx
void DibReadOptionsFrom16(uint32_t address, ImageReadOptions* out);               // GetItemDIBEx

// Arrays of item references. ItemRefsTo16: a new 16-bit block of n ItemRef16 records, 0 for n = 0
// or no block. ItemRefsFrom16: a heap array (AllocHeapZeroed) of the n records at the address,
// NULL for n = 0, an array larger than a segment or on failure. CountHostItemRefs: the references
// of a host list up to and including its end mark (the first of kind 2).
uint32_t ItemRefsTo16(const ItemRef* refs, uint32_t n);
ItemRef* ItemRefsFrom16(uint32_t address, uint32_t n);
uint32_t CountHostItemRefs(const ItemRef* list);

// A zero-ended id list copied into a new 16-bit block of (n + 1) words; 0 when none.
uint32_t IdListTo16(const uint32_t* ids);

// Small output and in-out words of 16-bit callers (each maps its own bytes for the access only).
bool Read16BitWord16(uint32_t address, uint32_t* value);    // zero-extended
bool Write16BitWord16(uint32_t address, uint16_t value);
bool Read16BitWord32(uint32_t address, uint32_t* value);
bool Write16BitWord32(uint32_t address, uint32_t value);

} // namespace qiv

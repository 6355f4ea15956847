// Conversions of the 16-bit records of the bridge.
#include "links/bridge16/Records16.h"
#include "links/bridge16/Marshal16.h"
#include "core/Memory.h"
#include "readers/Bridge16Records.h"
#include <string.h>

namespace qiv {

namespace {

// Goes through memcpy because the records are byte-packed: the option readers use offsets 2 and 6,
// which are not multiples of four. There is no range check, so the caller must own at least offset
// + 4 bytes.
uint32_t U32At(const uint8_t* p, size_t offset)
{
    uint32_t v;
    memcpy(&v, p + offset, 4);
    return v;
}

uint16_t U16At(const uint8_t* p, size_t offset)
{
    uint16_t v;
    memcpy(&v, p + offset, 2);
    return v;
}

// Copies `size` bytes of the 16-bit record into `local`; false for address 0 or no mapping.
bool ReadRecord16(uint32_t address, void* local, uint32_t size)
{
    // The mapping lasts only for the copy, so callers decode their own local bytes and have
    // nothing to release. On failure local is left as it was.
    const void* flat = Fix16BitPointer(address, size);
    if (!flat)
        return false;
    memcpy(local, flat, size);
    Unfix16BitPointer(flat, address);
    return true;
}

} // namespace

bool WriteItemInfo16(uint32_t address, const ItemInfo& info)
{
    void* flat = Fix16BitPointer(address, sizeof(ItemInfo16));
    if (!flat)
        return false;
    // The record is built locally and stored in one copy, so the two filler areas reach the caller
    // as zeros. The resolution and both rotations keep only their low 16 bits: 65537 would arrive
    // as 1.
    ItemInfo16 r;
    memset(&r, 0, sizeof r);
    r.width = info.width;
    r.height = info.height;
    r.resolution = static_cast<uint16_t>(info.resolution);
    r.storedRotation = static_cast<uint16_t>(info.storedRotation);
    r.linkRotation = static_cast<uint16_t>(info.linkRotation);
    r.imgType = info.imgType;
    memcpy(flat, &r, sizeof r);
    Unfix16BitPointer(flat, address);
    return true;
}

// Fills the request in two stages: the fixed 68 bytes first, then the header they may name. After
// a false answer out can be partly filled and must not be used. words[5] holds the address of
// out's own header array, so the structure has to stay where it is while the request is in use; a
// copy would still point at the first one.
bool BlankItemFrom16(uint32_t address, BlankRequestFrom16* out)
{
    if (!out)
        return false;
    memset(out, 0, sizeof *out);
    uint8_t bytes[kBlankItem16Bytes];
    BlankItem16Fields r;
    if (!ReadRecord16(address, bytes, sizeof bytes) || !ReadBlankItem16(bytes, sizeof bytes, &r))
        return false;
    out->words[0] = r.width;
    out->words[1] = r.height;
    out->words[2] = r.resolution;
    out->words[3] = r.rotation;
    out->words[4] = r.word5;
    out->words[6] = r.word7;
    if (r.header) {
        uint8_t h[40];
        // Only the 40 fixed bytes are mapped at first, because they tell how long the colour table
        // is. The second read maps the header again at its full length: an 8-bit header with a
        // zero colour count gives 40 + 4 * 256 = 1064 bytes, which exactly fills the array.
        if (!ReadRecord16(r.header, h, sizeof h))
            return false;
        const uint32_t copy = DibHeader16CopyBytes(h, sizeof h);
        static_assert(sizeof out->header == 40 + 4 * 256, "room for the largest copy");
        if (!ReadRecord16(r.header, out->header, copy))
            return false;
        out->words[5] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(out->header));
    }
    return true;
}

bool ExportOptionsFrom16(uint32_t address, ImageReadOptions* out)
{
    // Cleared before the read, so a false answer leaves an all-zero record, its size field
    // included.
    memset(out, 0, sizeof *out);
    uint8_t r[kOptions16ReadSize];
    if (!ReadRecord16(address, r, sizeof r))
        return false;
    out->size = kImageReadOptionsSize;
    out->flags = U32At(r, 2);
    out->typeMask = U32At(r, 6);
    return true;
}

bool ImportOptionsFrom16(uint32_t address, uint32_t out[kImportOptionsSize / 4])
{
    memset(out, 0, kImportOptionsSize);
    uint8_t r[kOptions16ReadSize];
    if (!ReadRecord16(address, r, sizeof r))
        return false;
    out[0] = kImportOptionsSize;
    out[1] = U32At(r, 2);
    // These two words widen differently: the one at 6 is zero-extended, the one at 8 is signed.
    // 0xFFFF becomes 65535 in out[2] but 0xFFFFFFFF (-1) in out[3].
    out[2] = U16At(r, 6);
    out[3] = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(U16At(r, 8))));
    return true;
}

void WriteDibOptionsFrom16(uint32_t address, uint32_t out[kWriteDibOptionsSize / 4])
{
    memset(out, 0, kWriteDibOptionsSize);
    out[0] = kWriteDibOptionsSize;
    uint8_t r[kWriteDibOptions16Size];
    // An unreadable record is no failure here: out[1] and out[3] simply stay zero.
    if (ReadRecord16(address, r, sizeof r)) {
        out[1] = U32At(r, 2);
        out[3] = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(U16At(r, 8))));
    }
    // Set after the read, since the assignment to out[1] above would otherwise overwrite the flag.
    out[1] |= kWriteDibPointerFlag;
}

bool DrawOptionsFrom16(uint32_t address, uint32_t out[kDrawOptionsSize / 4])
{
    memset(out, 0, kDrawOptionsSize);
    uint8_t r[kDrawOptions16Size];
    if (!ReadRecord16(address, r, sizeof r))
        return false;
    out[1] = U32At(r, 2);
    out[2] = U32At(r, 6);
    return true;
}

void DibReadOptionsFrom16(uint32_t address, ImageReadOptions* out)
{
    memset(out, 0, sizeof *out);
    out->size = kImageReadOptionsSize;
    out->flags = IRO_Caller16;
    uint8_t r[kOptions16ReadSize];
    // Of the caller's flags only IRO_TypeMask is carried over, and the mask at offset 6 is taken
    // only when that flag is set; otherwise typeMask stays 0.
    if (ReadRecord16(address, r, sizeof r) && (U32At(r, 2) & IRO_TypeMask)) {
        out->flags |= IRO_TypeMask;
        out->typeMask = U32At(r, 6);
    }
}

uint32_t ItemRefsTo16(const ItemRef* refs, uint32_t n)
{
    // The division keeps n * 10 from wrapping, which would yield a block too small for the loop
    // below.
    if (!refs || n == 0 || n > 0xFFFFFFFFu / sizeof(ItemRef16))
        return 0;
    uint32_t block = 0;
    uint8_t* flat = static_cast<uint8_t*>(Alloc16BitMemory(n * sizeof(ItemRef16), &block));
    if (!flat)
        return 0;
    for (uint32_t i = 0; i < n; ++i) {
        const ItemRef16 r = ItemRefTo16(refs[i]);
        memcpy(flat + i * sizeof r, &r, sizeof r);
    }
    Unfix16BitBlock(flat, block);
    // Only the flat mapping has been released; the block itself now belongs to the caller, who
    // frees it by this address.
    return block;
}

ItemRef* ItemRefsFrom16(uint32_t address, uint32_t n)
{
    // A 16-bit array lies inside one segment of at most 64 KB.
    if (n == 0 || n > 0x10000u / sizeof(ItemRef16))
        return nullptr;
    // The limit above allows 65536 / 10 = 6553 records, so this is at most 65530 and cannot
    // overflow.
    const uint32_t bytes = n * sizeof(ItemRef16);
    const uint8_t* flat = static_cast<const uint8_t*>(Fix16BitPointer(address, bytes));
    if (!flat)
        return nullptr;
    ItemRef* refs = static_cast<ItemRef*>(AllocHeapZeroed(n * sizeof(ItemRef)));
    if (refs) {
        for (uint32_t i = 0; i < n; ++i) {
            ItemRef16Fields f;
            // Cannot fail here: bytes is exactly n records long and i stays below n.
            ReadItemRef16(flat, bytes, i, &f);
            ItemRef16 r;
            r.kind = f.kind;
            r.image = f.image;
            r.document = f.document;
            refs[i] = ItemRefFrom16(r);
        }
    }
    // Reached with or without a heap block, so the mapping is released on both paths; refs may be
    // NULL at this point.
    Unfix16BitPointer(flat, address);
    return refs;
}

uint32_t CountHostItemRefs(const ItemRef* list)
{
    if (!list)
        return 0;
    uint32_t n = 0;
    // The list must contain an end mark, as nothing else stops the scan. The mark is counted too,
    // so a list holding only the mark gives 1 and one with two references gives 3.
    while (list[n].kind != ItemKindNone)
        ++n;
    return n + 1;
}

uint32_t IdListTo16(const uint32_t* ids)
{
    if (!ids)
        return 0;
    uint32_t n = 0;
    while (ids[n])
        ++n;
    // With this bound (n + 1) * 4 is at most 0xFFFFFFFC and does not wrap.
    if (n > 0x3FFFFFFEu)
        return 0;
    uint32_t block = 0;
    void* flat = Alloc16BitMemory((n + 1) * 4, &block);
    if (!flat)
        return 0;
    memcpy(flat, ids, (n + 1) * 4);
    Unfix16BitBlock(flat, block);
    return block;
}

bool Read16BitWord16(uint32_t address, uint32_t* value)
{
    uint16_t v = 0;
    // The value goes through a local, so *value keeps its old content when the read fails.
    if (!ReadRecord16(address, &v, 2))
        return false;
    *value = v;
    return true;
}

bool Write16BitWord16(uint32_t address, uint16_t value)
{
    void* flat = Fix16BitPointer(address, 2);
    if (!flat)
        return false;
    memcpy(flat, &value, 2);
    Unfix16BitPointer(flat, address);
    return true;
}

bool Read16BitWord32(uint32_t address, uint32_t* value)
{
    return ReadRecord16(address, value, 4);
}

bool Write16BitWord32(uint32_t address, uint32_t value)
{
    void* flat = Fix16BitPointer(address, 4);
    if (!flat)
        return false;
    memcpy(flat, &value, 4);
    Unfix16BitPointer(flat, address);
    return true;
}

} // namespace qiv

/*
 * Works out from a DIB header how many bytes the header, colour table and rows take, and refuses
 * headers outside the accepted set. IsUsablePackedDibBytes knows the block's size and compares the
 * need with it; the functions that take header40 get no size, so those 40 bytes must be readable
 * before the call. ReadInfo and Stride serve both kinds, and sums that include rows are done in 64
 * bits so that a large image cannot wrap to a small size.
 */
#include "readers/DibChecks.h"
#include "readers/ByteReader.h"

namespace qiv {
namespace {

struct InfoHeader {
    uint32_t size;
    int32_t width, height;
    uint16_t planes, bits;
    uint32_t compression, clrUsed;
};

InfoHeader ReadInfo(const uint8_t* p)
{
    InfoHeader h;
    h.size = LoadU32(p);
    h.width = int32_t(LoadU32(p + 4));
    h.height = int32_t(LoadU32(p + 8));
    h.planes = LoadU16(p + 12);
    h.bits = LoadU16(p + 14);
    h.compression = LoadU32(p + 16);
    h.clrUsed = LoadU32(p + 32);
    return h;
}

constexpr uint32_t kRgb = 0, kBitFields = 3;

// Rows are padded to whole 4-byte units: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4
// units, 16 bytes.
uint64_t Stride(uint64_t width, uint64_t bits) { return (width * bits + 31) / 32 * 4; }

} // namespace

uint32_t DibHeaderColours(const uint8_t* header40)
{
    const InfoHeader h = ReadInfo(header40);
    if (h.clrUsed)
        return h.clrUsed;
    switch (h.bits) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    default: return 0;
    }
}

bool IsUsablePackedDibBytes(const uint8_t* p, size_t bytes, PackedDibLayout* layout)
{
    if (!p || bytes < 12)
        return false;
    PackedDibLayout l;
    l.headerSize = LoadU32(p);
    uint32_t masks = 0;
    uint64_t width = 0;
    if (l.headerSize == kDibInfoHeaderBytes) {
        // The 12 bytes tested so far cover only the core header, while ReadInfo reads up to offset
        // 36.
        if (bytes < kDibInfoHeaderBytes)
            return false;
        const InfoHeader h = ReadInfo(p);
        l.bits = h.bits;
        if (h.width <= 0 || h.height <= 0 || h.planes != 1)
            return false;
        if (l.bits != 1 && l.bits != 4 && l.bits != 8 && l.bits != 16 && l.bits != 24 && l.bits != 32)
            return false;
        // Three 4-byte masks stand between the header and the colour table in this form.
        if (h.compression == kBitFields && (l.bits == 16 || l.bits == 32))
            masks = 12;
        else if (h.compression != kRgb)
            return false;
        // Above 8 bits a colour table is optional, but its clrUsed entries still take room before
        // the rows and must be counted.
        l.colours = h.clrUsed ? h.clrUsed : (l.bits <= 8 ? 1u << l.bits : 0);
        if (l.colours > 256 || (l.bits <= 8 && l.colours > (1u << l.bits)))
            return false;
        l.entryBytes = 4;
        width = uint32_t(h.width);
        l.rows = uint32_t(h.height);
    } else if (l.headerSize == kDibCoreHeaderBytes) {
        const uint16_t w = LoadU16(p + 4), hgt = LoadU16(p + 6), planes = LoadU16(p + 8);
        l.bits = LoadU16(p + 10);
        if (w == 0 || hgt == 0 || planes != 1)
            return false;
        if (l.bits != 1 && l.bits != 4 && l.bits != 8 && l.bits != 24)
            return false;
        l.colours = l.bits <= 8 ? 1u << l.bits : 0;
        l.entryBytes = 3;
        width = w;
        l.rows = hgt;
    } else {
        return false;
    }
    // A row's bytes are counted in 64 bits: a wide image must not wrap to a short row.
    l.stride = Stride(width, l.bits);
    l.tableOffset = l.headerSize + masks;
    l.rowsOffset = l.tableOffset + l.entryBytes * l.colours;
    // For 10 by 10 pixels of 8 bits with clrUsed 0, the table starts at 40, the rows at 40 + 4 *
    // 256 = 1064, and 10 rows of 12 bytes make 1184. Even the largest width and height at 32 bits
    // stay below 2^64.
    const uint64_t need = l.rowsOffset + l.stride * l.rows;
    if (need > bytes)
        return false;
    if (layout)
        *layout = l;
    return true;
}

uint64_t PlainDibBytes(const uint8_t* header40)
{
    const InfoHeader h = ReadInfo(header40);
    if (h.size != kDibInfoHeaderBytes || h.planes != 1 || h.width <= 0 || h.height == 0 || h.compression != kRgb)
        return 0;
    switch (h.bits) {
    case 1: case 4: case 8: case 16: case 24: case 32: break;
    default: return 0;
    }
    const uint32_t colours = DibHeaderColours(header40);
    if (colours > 256)
        return 0;
    // Widened before the negation, as the lowest int32_t has no positive counterpart in 32 bits.
    const uint64_t rows = h.height < 0 ? uint64_t(-int64_t(h.height)) : uint64_t(h.height);
    const uint64_t total = kDibInfoHeaderBytes + 4ull * colours + Stride(uint32_t(h.width), h.bits) * rows;
    return total > 0x7FFFFFFF ? 0 : total;
}

uint32_t BlankHeaderBytes(const uint8_t* header40)
{
    const InfoHeader h = ReadInfo(header40);
    if (h.size != kDibInfoHeaderBytes || h.planes != 1)
        return 0;
    if (h.bits != 1 && h.bits != 4 && h.bits != 8 && h.bits != 24)
        return 0;
    const uint32_t colours = DibHeaderColours(header40);
    return colours <= 256 ? kDibInfoHeaderBytes + 4 * colours : 0;
}

uint64_t WriteDibBytes(const uint8_t* header40, uint32_t count, uint32_t maxSide, uint32_t* stride)
{
    const InfoHeader h = ReadInfo(header40);
    if (h.size != kDibInfoHeaderBytes || h.compression != kRgb)
        return 0;
    const uint32_t colours = DibHeaderColours(header40);
    const uint32_t bits = h.bits;
    // With 1 bit, a clrUsed of 0 counts as 2 colours and passes, while a clrUsed of 1 is refused.
    if (!(h.width >= 1 && uint32_t(h.width) <= maxSide && h.height >= 1 && uint32_t(h.height) <= maxSide &&
          h.planes == 1 && count == uint32_t(h.height) && colours <= 256 &&
          ((bits == 1 && colours == 2) || bits == 4 || bits == 8 || bits == 24)))
        return 0;
    const uint64_t s = Stride(uint32_t(h.width), bits);
    const uint64_t total = kDibInfoHeaderBytes + 4ull * colours + uint64_t(count) * s;
    if (total >= 0x7FFFFFFF)
        return 0;
    // A total below 2^31 with at least one row means the stride fits in 32 bits.
    if (stride)
        *stride = uint32_t(s);
    return total;
}

} // namespace qiv

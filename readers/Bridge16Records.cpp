/*
 * Decodes packed records, a colour-table length and text lengths from byte buffers that the caller
 * supplies with their size, keeping no state between calls.
 */
#include "readers/Bridge16Records.h"
#include "readers/ByteReader.h"

namespace qiv {

bool ReadBlankItem16(const uint8_t* p, size_t size, BlankItem16Fields* out)
{
    if (!p || size < kBlankItem16Bytes)
        return false;
    out->width = LoadU32(p);
    out->height = LoadU32(p + 4);
    out->resolution = LoadU16(p + 8);
    out->rotation = LoadU16(p + 10);
    out->word5 = LoadU16(p + 12);
    out->header = LoadU32(p + 14);
    out->word7 = LoadU32(p + 18);
    return true;
}

uint32_t DibHeader16CopyBytes(const uint8_t* h, size_t size)
{
    if (!h || size < 40)
        return 0;
    // A non-zero count in the header wins over the bit depth: 16 colours at 8 bits give 104 bytes.
    // With no count, 24 bits gives just 40.
    uint32_t entries = LoadU32(h + 32);
    if (!entries) {
        switch (LoadU16(h + 14)) {
        case 1: entries = 2; break;
        case 4: entries = 16; break;
        case 8: entries = 256; break;
        default: break;
        }
    }
    // Capped before the multiplication, which a huge count would overflow.
    if (entries > 256)
        entries = 256;
    return 40 + 4 * entries;
}

bool ReadItemRef16(const uint8_t* p, size_t size, size_t index, ItemRef16Fields* out)
{
    // The division bounds index first, and the 64-bit product cannot wrap where size_t has 32
    // bits.
    if (!p || index > size / kItemRef16Bytes || !SpanHas(size, uint64_t(index) * kItemRef16Bytes, kItemRef16Bytes))
        return false;
    const uint8_t* r = p + index * kItemRef16Bytes;
    out->kind = LoadU16(r);
    out->image = LoadU32(r + 2);
    out->document = LoadU32(r + 6);
    return true;
}

size_t Text16Units(const uint8_t* p, size_t size, bool* terminated)
{
    // An odd last byte is ignored: 5 bytes hold 2 units.
    const size_t whole = p ? size / 2 : 0;
    size_t n = 0;
    while (n < whole && LoadU16(p + 2 * n) != 0)
        ++n;
    if (terminated)
        *terminated = n < whole;
    return n;
}

} // namespace qiv

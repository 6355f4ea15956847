/*
 * Works out the sizes of a packed DIB from its header fields, and turns a white-then-black bilevel
 * DIB into a black-then-white one in place. Both header readers take the row size from DibRowBytes
 * and multiply it by the row count in 64 bits. PdfBitmapLayoutOf judges the header's numbers
 * alone, while FlipWhiteBlackDib is also bounded by the size it is given.
 */
#include "readers/PdfBitmap.h"
#include "readers/ByteReader.h"

namespace qiv {

uint32_t DibRowBytes(int32_t width, uint16_t bits)
{
    const int64_t w = width;
    int64_t bytes;
    switch (bits) {
    case 1: bytes = (w + 7) / 8; break;
    case 4: bytes = (w + 1) / 2; break;
    case 8: bytes = w; break;
    case 16: bytes = 2 * w; break;
    case 24: bytes = 3 * w; break;
    case 32: bytes = 4 * w; break;
    default: return 0;
    }
    // Rounds up to whole 4-byte units: a bilevel row of 33 pixels needs 5 bytes and takes 8.
    const int64_t stride = (bytes + 3) / 4 * 4;
    return (stride < 0 || stride > INT32_MAX) ? 0 : uint32_t(stride);
}

bool PdfBitmapLayoutOf(const uint8_t* h, PdfBitmapLayout* out)
{
    const uint32_t size = LoadU32(h);
    if (size < 40 || size > 1024)
        return false;
    const int32_t width = int32_t(LoadU32(h + 4)), height = int32_t(LoadU32(h + 8));
    const uint16_t bits = LoadU16(h + 14);
    const uint32_t clrUsed = LoadU32(h + 32);
    const uint32_t stride = DibRowBytes(width, bits);
    const uint32_t colours = clrUsed ? clrUsed : (bits <= 8 ? 1u << bits : 0u);
    // A claimed colour count near 2^32, times 4, would wrap in 32 bits and could pass the limit
    // below.
    const uint64_t head = size + uint64_t(colours) * 4;
    const uint64_t pixels = uint64_t(stride) * DibRowsOfHeight(height);
    if (stride == 0 || colours > 256 || head + pixels >= 0x40000000)
        return false;
    out->headBytes = head;
    out->pixelBytes = pixels;
    return true;
}

bool FlipWhiteBlackDib(uint8_t* dib, size_t size)
{
    if (!dib || size < 40)
        return false;
    const uint32_t headerSize = LoadU32(dib);
    const uint16_t bits = LoadU16(dib + 14);
    if (headerSize < 40 || bits != 1 || size < uint64_t(headerSize) + 8)
        return false;
    const uint32_t clrUsed = LoadU32(dib + 32);
    const uint32_t colours = clrUsed ? clrUsed : 2;
    uint8_t* table = dib + headerSize;   // RGBQUAD: blue, green, red, reserved
    if (colours != 2 || table[2] != 255 || table[4 + 2] != 0)
        return false;
    const uint8_t black[4] = {0, 0, 0, 0}, white[4] = {255, 255, 255, 0};
    for (int i = 0; i < 4; ++i)
        table[i] = black[i], table[4 + i] = white[i];
    const uint64_t head = uint64_t(headerSize) + 8;
    const uint64_t total =
        head + uint64_t(DibRowBytes(int32_t(LoadU32(dib + 4)), 1)) * DibRowsOfHeight(int32_t(LoadU32(dib + 8)));
    // Inverting the indices makes up for the swapped table, so the picture looks the same: 0x0F
    // becomes 0xF0. Row padding is inverted too.
    for (uint64_t i = head; i < total && i < size; ++i)
        dib[i] = uint8_t(~dib[i]);
    return true;
}

} // namespace qiv

// The bitmap header and colour table that the PDF helper hands over for a page, and the
// white-then-black table of a bilevel page DIB that the engines want the other way round.
// Nothing here calls Windows.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qiv {

// The rows of a DIB of that height (either direction), without overflow.
inline uint32_t DibRowsOfHeight(int32_t height) { return height < 0 ? 0u - uint32_t(height) : uint32_t(height); }

// Bytes of one row of a DIB of that width and depth (1, 4, 8, 16, 24 or 32 bits), padded to
// 4 bytes; 0 for another depth, a width below 1 or a row above 2^31 - 1 bytes.
uint32_t DibRowBytes(int32_t width, uint16_t bits);

struct PdfBitmapLayout {
    uint64_t headBytes = 0;    // the header (its biSize) and the colour table
    uint64_t pixelBytes = 0;   // every row
};
// The header of a page bitmap of the helper, its first 40 bytes given: biSize 40 to 1024, a row
// of at least one byte, at most 256 colours (biClrUsed, else 2^bits up to 8 bits), header, table
// and rows below 2^30 bytes. False otherwise.
bool PdfBitmapLayoutOf(const uint8_t* header40, PdfBitmapLayout* out);

// A bilevel packed DIB of `size` bytes whose two-colour table is white then black: the table is
// rewritten black then white and every pixel byte within the DIB inverted. False (nothing
// changed) for any other DIB.
bool FlipWhiteBlackDib(uint8_t* dib, size_t size);

} // namespace qiv

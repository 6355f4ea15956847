// Checks of packed device-independent bitmaps (a BITMAPINFOHEADER or BITMAPCOREHEADER, the
// colour table and the rows) that come from links, the link cache or a caller. Each check reads
// only the bytes it is given; where the caller hands a pointer without a size, the caller first
// makes sure the 40-byte header can be read and then that the size answered here can be.
// Nothing here calls Windows.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qiv {

constexpr uint32_t kDibInfoHeaderBytes = 40;
constexpr uint32_t kDibCoreHeaderBytes = 12;

// The parts of a packed DIB that passed IsUsablePackedDibBytes.
struct PackedDibLayout {
    uint32_t headerSize = 0;   // 40 or 12
    uint32_t bits = 0;
    uint32_t colours = 0;      // entries of the colour table
    uint32_t entryBytes = 0;   // 4 (RGBQUAD) or 3 (RGBTRIPLE)
    uint32_t tableOffset = 0;  // after the header and the bit-field masks
    uint32_t rowsOffset = 0;
    uint64_t stride = 0;       // bytes of one row
    uint32_t rows = 0;
};

// A packed DIB of a link or the link cache in `bytes` bytes: a 40-byte header (one plane, a
// width and a bottom-up height, 1, 4, 8, 16, 24 or 32 bits, no compression or bit fields for 16
// and 32 bits, at most 256 colours and no more than the bits allow) or a 12-byte core header
// (1, 4, 8 or 24 bits), with its colour table and every row within the bytes.
bool IsUsablePackedDibBytes(const uint8_t* bytes, size_t size, PackedDibLayout* layout = nullptr);

// The colour count of a 40-byte header: biClrUsed, else 2, 16 or 256 for 1, 4 and 8 bits, else 0.
uint32_t DibHeaderColours(const uint8_t* header40);

// A plain packed DIB handed in by a caller: 40-byte header, one plane, a width, a height (either
// direction), no compression, 1, 4, 8, 16, 24 or 32 bits, at most 256 colours. Answers the bytes
// of header, colour table and rows (below 2^31), or 0 when the header fails.
uint64_t PlainDibBytes(const uint8_t* header40);

// The header of a blank-item request: 40 bytes, biSize 40, one plane, 1, 4, 8 or 24 bits, at most
// 256 colours. Answers the bytes of header and colour table, or 0.
uint32_t BlankHeaderBytes(const uint8_t* header40);

// The DIB of a row write of `count` rows: 40-byte header without compression, width and height
// 1 to maxSide, one plane, height = count, at most 256 colours, 1 bit with 2 colours or 4, 8 or
// 24 bits. Answers the bytes of header, colour table and rows (below 2^31) and the stride, or 0.
uint64_t WriteDibBytes(const uint8_t* header40, uint32_t count, uint32_t maxSide, uint32_t* stride);

} // namespace qiv

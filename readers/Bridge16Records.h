// Records and lists that 16-bit links hand over in 16-bit memory, read from the bytes the bridge
// mapped: the blank-item request (BlankItem16), the 16-bit DIB header it names, the 10-byte item
// references and the UTF-16 texts of a segment. Nothing here calls Windows.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qiv {

constexpr size_t kBlankItem16Bytes = 68;
constexpr size_t kItemRef16Bytes = 10;

struct BlankItem16Fields {
    uint32_t width = 0, height = 0;
    uint16_t resolution = 0, rotation = 0, word5 = 0;
    uint32_t header = 0;   // 16:16 address of a BITMAPINFOHEADER and colour table, or 0
    uint32_t word7 = 0;
};
// False when fewer than 68 bytes are given.
bool ReadBlankItem16(const uint8_t* bytes, size_t size, BlankItem16Fields* out);

// The bytes of a 16-bit DIB header and its colour table to copy: 40 and 4 for each entry the
// header names (biClrUsed, else 2, 16 or 256 for 1, 4 or 8 bits), at most 256 entries (the copy
// never grows past the local block; the service refuses a larger claim). 0 below 40 bytes.
uint32_t DibHeader16CopyBytes(const uint8_t* header, size_t size);

struct ItemRef16Fields {
    uint16_t kind = 0;
    uint32_t image = 0, document = 0;
};
// The `index`th 10-byte reference of an array of `size` bytes; false when it does not lie within.
bool ReadItemRef16(const uint8_t* bytes, size_t size, size_t index, ItemRef16Fields* out);

// The UTF-16 units of a text that starts a window of `size` bytes, up to its terminator or the
// window's last whole unit; `terminated` says whether the terminator lies within.
size_t Text16Units(const uint8_t* bytes, size_t size, bool* terminated);

} // namespace qiv

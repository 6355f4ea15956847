/*
 * Computes CRC-32 bytewise through a table built once at static initialisation; the inversions on
 * entry and exit let one call's result seed the next.
 */
#include "QivBytes.h"

namespace qivstore {

namespace {
struct CrcTable {
  uint32_t t[256];
  CrcTable() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
  }
};
const CrcTable kCrc;
}  // namespace

uint32_t Crc32(uint32_t crc, const void* data, size_t bytes) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t c = ~crc;
  for (size_t i = 0; i < bytes; ++i) c = kCrc.t[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return ~c;
}

}  // namespace qivstore

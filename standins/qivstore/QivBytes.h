// Little-endian byte access and CRC-32 for the native document format.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace qivstore {

inline uint16_t GetU16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t GetU32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t GetU64(const uint8_t* p) { return uint64_t(GetU32(p)) | (uint64_t(GetU32(p + 4)) << 32); }
inline void PutU16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void PutU32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}
inline void PutU64(uint8_t* p, uint64_t v) { PutU32(p, uint32_t(v)); PutU32(p + 4, uint32_t(v >> 32)); }

// CRC-32 (IEEE 802.3, reflected, as zip uses it). `crc` is the running value, 0 to start.
uint32_t Crc32(uint32_t crc, const void* data, size_t bytes);

// Reads from a byte range without ever passing its end.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : p_(data), left_(size) {}
  bool Take(size_t n, const uint8_t** out) {
    if (n > left_) return false;
    *out = p_; p_ += n; left_ -= n;
    return true;
  }
  bool U32(uint32_t* v) { const uint8_t* q; if (!Take(4, &q)) return false; *v = GetU32(q); return true; }
  size_t Left() const { return left_; }
 private:
  const uint8_t* p_;
  size_t left_;
};

}  // namespace qivstore

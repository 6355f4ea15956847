#include "QivRaster.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>

#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
#define QIV_RASTER_SSE2 1
#define QIV_TARGET_SSE2 __attribute__((target("sse2")))
#include <emmintrin.h>
#else
#define QIV_RASTER_SSE2 0
#endif

namespace qivstore {

namespace {

bool g_vectorLoops = true;

#if QIV_RASTER_SSE2
bool HasSse2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse2") != 0;
  }();
  return has;
}
#endif

// Pixel blocks of whole pages. The block of the last raster that went away is kept for the
// next one of about its size: turning or converting a page then writes into memory that is
// already mapped instead of faulting in a fresh block page by page.
constexpr size_t kSpareMinBytes = size_t(1) << 20;
std::mutex g_spareLock;
std::unique_ptr<std::vector<uint8_t>> g_spare;

struct KeepSpare {
  void operator()(std::vector<uint8_t>* v) const {
    std::unique_ptr<std::vector<uint8_t>> block(v);
    if (block->capacity() < kSpareMinBytes) return;
    std::lock_guard<std::mutex> hold(g_spareLock);
    g_spare.swap(block);   // the older spare, if any, goes
  }
};

}  // namespace

// A block of `bytes` whose contents the caller writes in full.
std::shared_ptr<std::vector<uint8_t>> NewPixels(size_t bytes) {
  std::unique_ptr<std::vector<uint8_t>> block;
  if (bytes >= kSpareMinBytes) {
    std::lock_guard<std::mutex> hold(g_spareLock);
    if (g_spare && g_spare->capacity() >= bytes && g_spare->capacity() - bytes <= g_spare->capacity() / 4)
      block.swap(g_spare);
  }
  if (block) block->resize(bytes);
  else block.reset(new std::vector<uint8_t>(bytes));
  return std::shared_ptr<std::vector<uint8_t>>(block.release(), KeepSpare());
}

void UseVectorLoops(bool on) { g_vectorLoops = on; }

bool IsKnownCode(uint16_t code) { return StorageBits(code) != 0; }

int StorageBits(uint16_t code) {
  switch (code) {
    case kCodeBilevel: return 1;
    case kCodeGray8: case kCodeGray2: case kCodeGray4: return 8;
    case kCodeRgb24: case kCodePalette4: case kCodePalette8:
    case kCodeRgb15: case kCodeRgb16: case kCodeRgb32: return 24;
    default: return 0;
  }
}

int RowBits(uint16_t code) {
  switch (code) {
    case kCodeBilevel: return 1;
    case kCodeGray2: return 2;
    case kCodeGray4: case kCodePalette4: return 4;
    case kCodeGray8: case kCodePalette8: return 8;
    case kCodeRgb15: case kCodeRgb16: return 16;
    case kCodeRgb24: return 24;
    case kCodeRgb32: return 32;
    default: return 0;
  }
}

uint64_t StorageRowBytes(uint32_t width, uint16_t code) {
  return (uint64_t(width) * uint64_t(StorageBits(code)) + 7) / 8;
}
uint64_t StorageBytes(uint32_t width, uint32_t height, uint16_t code) {
  return StorageRowBytes(width, code) * uint64_t(height);
}
uint64_t TransferStride(uint32_t pixels, uint16_t code) {
  return ((uint64_t(pixels) * uint64_t(RowBits(code)) + 31) / 32) * 4;
}

static KernelRgbQuad Quad(uint8_t r, uint8_t g, uint8_t b) { return KernelRgbQuad{b, g, r, 0}; }

std::vector<KernelRgbQuad> DefaultPalette(uint16_t code) {
  std::vector<KernelRgbQuad> p;
  int levels = 0;
  switch (code) {
    case kCodeBilevel: p.push_back(Quad(255, 255, 255)); p.push_back(Quad(0, 0, 0)); return p;
    case kCodeGray2: levels = 4; break;
    case kCodeGray4: levels = 16; break;
    case kCodeGray8: levels = 256; break;
    default: return p;
  }
  for (int i = 0; i < levels; ++i) {
    uint8_t v = uint8_t(i * 255 / (levels - 1));
    p.push_back(Quad(v, v, v));
  }
  return p;
}

bool MakeRaster(Raster& r, uint32_t width, uint32_t height, uint16_t xDpi, uint16_t yDpi, uint16_t code) {
  if (!IsKnownCode(code) || width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return false;
  uint64_t bytes = StorageBytes(width, height, code);
  if (bytes > kMaxRasterBytes) return false;
  auto pixels = NewPixels(size_t(bytes));
  std::memset(pixels->data(), StorageBits(code) == 1 ? 0 : 255, pixels->size());
  r.width = width; r.height = height; r.xDpi = xDpi; r.yDpi = yDpi; r.typeCode = code;
  r.palette = DefaultPalette(code);
  r.pixels = std::move(pixels);
  return true;
}

void MakeUnique(Raster& r) {
  if (r.pixels && r.pixels.use_count() > 1) r.pixels = std::make_shared<std::vector<uint8_t>>(*r.pixels);
}

namespace {

bool RectInside(const Raster& r, const RasterRect& rc) {
  return rc.left >= 0 && rc.top >= 0 && rc.left < rc.right && rc.top < rc.bottom &&
         uint32_t(rc.right) <= r.width && uint32_t(rc.bottom) <= r.height;
}

inline uint32_t Load32(const uint8_t* p) { uint32_t v; std::memcpy(&v, p, 4); return v; }
inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Bit x of a bilevel row (most significant bit first).
inline uint32_t BitAt(const uint8_t* row, uint32_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1u; }

// Storage row y, pixels [x0, x0 + n) as blue-green-red bytes.
void LoadBgr(const Raster& r, uint32_t y, uint32_t x0, uint32_t n, uint8_t* bgr) {
  const uint8_t* row = r.pixels->data() + size_t(StorageRowBytes(r.width, r.typeCode)) * y;
  switch (StorageBits(r.typeCode)) {
    case 1:
      for (uint32_t i = 0; i < n; ++i) {
        uint32_t x = x0 + i;
        uint8_t v = (row[x >> 3] & (0x80 >> (x & 7))) ? 0 : 255;
        bgr[3 * i] = bgr[3 * i + 1] = bgr[3 * i + 2] = v;
      }
      break;
    case 8:
      for (uint32_t i = 0; i < n; ++i) bgr[3 * i] = bgr[3 * i + 1] = bgr[3 * i + 2] = row[x0 + i];
      break;
    default:
      std::memcpy(bgr, row + size_t(x0) * 3, size_t(n) * 3);
  }
}

void StoreBgr(Raster& r, uint32_t y, uint32_t x0, uint32_t n, const uint8_t* bgr) {
  uint8_t* row = r.pixels->data() + size_t(StorageRowBytes(r.width, r.typeCode)) * y;
  switch (StorageBits(r.typeCode)) {
    case 1:
      for (uint32_t i = 0; i < n; ++i) {
        uint32_t x = x0 + i;
        uint8_t mask = uint8_t(0x80 >> (x & 7));
        if (Luma(bgr[3 * i + 2], bgr[3 * i + 1], bgr[3 * i]) < 128) row[x >> 3] |= mask;
        else row[x >> 3] &= uint8_t(~mask);
      }
      break;
    case 8:
      for (uint32_t i = 0; i < n; ++i) row[x0 + i] = Luma(bgr[3 * i + 2], bgr[3 * i + 1], bgr[3 * i]);
      break;
    default:
      std::memcpy(row + size_t(x0) * 3, bgr, size_t(n) * 3);
  }
}

// Nearest entry of a colour table (ties to the lowest index), with a cache of recent answers.
// The entries are searched outwards from the colour's green value, sorted by green, and a
// direction stops once its green distance alone passes the best distance found.
class NearestIndex {
 public:
  NearestIndex(const KernelRgbQuad* table, int32_t count) : table_(table), count_(count) {
    std::fill(std::begin(keys_), std::end(keys_), 0xFFFFFFFFu);
    for (int32_t i = 0; i < count; ++i) order_.push_back(i);
    std::sort(order_.begin(), order_.end(), [&](int32_t a, int32_t b) {
      return table_[a].green != table_[b].green ? table_[a].green < table_[b].green : a < b;
    });
  }
  uint8_t operator()(uint8_t b, uint8_t g, uint8_t r) {
    uint32_t key = (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
    uint32_t slot = (key * 2654435761u) >> 20;   // 12 bits
    if (keys_[slot] == key) return values_[slot];
    int32_t best = 0;
    uint32_t bestD = 0xFFFFFFFFu;
    auto consider = [&](int32_t i) {
      int dr = int(table_[i].red) - r, dg = int(table_[i].green) - g, db = int(table_[i].blue) - b;
      uint32_t d = uint32_t(dr * dr + dg * dg + db * db);
      if (d < bestD || (d == bestD && i < best)) { bestD = d; best = i; }
    };
    size_t n = order_.size();
    size_t hi = size_t(std::lower_bound(order_.begin(), order_.end(), g,
                                        [&](int32_t i, uint8_t v) { return table_[i].green < v; }) - order_.begin());
    size_t lo = hi;
    bool up = true, down = true;
    while (up || down) {
      if (up) {
        if (hi >= n) up = false;
        else {
          int dg = int(table_[order_[hi]].green) - g;
          if (bestD != 0xFFFFFFFFu && uint32_t(dg * dg) > bestD) up = false;
          else consider(order_[hi++]);
        }
      }
      if (down) {
        if (lo == 0) down = false;
        else {
          int dg = int(table_[order_[lo - 1]].green) - g;
          if (bestD != 0xFFFFFFFFu && uint32_t(dg * dg) > bestD) down = false;
          else consider(order_[--lo]);
        }
      }
    }
    keys_[slot] = key;
    values_[slot] = uint8_t(best);
    return uint8_t(best);
  }
 private:
  const KernelRgbQuad* table_;
  int32_t count_;
  std::vector<int32_t> order_;
  uint32_t keys_[4096];
  uint8_t values_[4096];
};

void PutIndex(uint8_t* row, uint32_t i, int bits, uint8_t v) {
  switch (bits) {
    case 1: if (v & 1) row[i >> 3] |= uint8_t(0x80 >> (i & 7)); break;
    case 2: row[i >> 2] |= uint8_t((v & 3) << (6 - 2 * (i & 3))); break;
    case 4: row[i >> 1] |= uint8_t((v & 15) << ((i & 1) ? 0 : 4)); break;
    default: row[i] = v;
  }
}

uint8_t GetIndex(const uint8_t* row, uint32_t i, int bits) {
  switch (bits) {
    case 1: return (row[i >> 3] >> (7 - (i & 7))) & 1;
    case 2: return (row[i >> 2] >> (6 - 2 * (i & 3))) & 3;
    case 4: return (row[i >> 1] >> ((i & 1) ? 0 : 4)) & 15;
    default: return row[i];
  }
}

bool IsIndexCode(uint16_t code) { return RowBits(code) <= 8; }

// The table that indices of `code` refer to when the caller gives none.
std::vector<KernelRgbQuad> ImplicitTable(const Raster& r, uint16_t code) {
  if (code == kCodePalette4 || code == kCodePalette8) {
    size_t room = size_t(1) << RowBits(code);
    if ((r.typeCode == kCodePalette4 || r.typeCode == kCodePalette8) && !r.palette.empty()) {
      std::vector<KernelRgbQuad> t = r.palette;
      if (t.size() > room) t.resize(room);
      return t;
    }
    std::vector<KernelRgbQuad> t;
    for (size_t i = 0; i < room; ++i) {
      uint8_t v = uint8_t(i * 255 / (room - 1));
      t.push_back(Quad(v, v, v));
    }
    return t;
  }
  if (code == kCodeBilevel && r.typeCode == kCodeBilevel && r.palette.size() == 2) return r.palette;
  return DefaultPalette(code);
}

// The 256-level gray ramp (entry i is i, i, i): 8-bit gray rows against it are the gray values.
bool IsGrayRamp(const KernelRgbQuad* t, int32_t count) {
  if (count != 256 || !t) return false;
  for (int32_t i = 0; i < 256; ++i)
    if (t[i].red != i || t[i].green != i || t[i].blue != i) return false;
  return true;
}

// The gray ramp of `levels` entries (entry i is i * 255 / (levels - 1) in all three channels).
bool IsRampOf(const KernelRgbQuad* t, int32_t count, int levels) {
  if (count != levels || !t) return false;
  const int step = 255 % (levels - 1) == 0 ? 255 / (levels - 1) : 0;   // 85, 17 and 1 for 2, 4 and 8 bits
  for (int32_t i = 0; i < count; ++i) {
    int v = step ? i * step : i * 255 / (levels - 1);
    if (t[i].red != v || t[i].green != v || t[i].blue != v) return false;
  }
  return true;
}

bool SameTable(const KernelRgbQuad* a, const KernelRgbQuad* b, size_t entries, int32_t count) {
  if (size_t(count) != entries) return false;
  for (int32_t i = 0; i < count; ++i)
    if (a[i].red != b[i].red || a[i].green != b[i].green || a[i].blue != b[i].blue) return false;
  return true;
}

// The two tables of bilevel rows: index 0 white (as DefaultPalette gives it), or index 0 black.
const KernelRgbQuad kWhiteFirst[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
const KernelRgbQuad kBlackFirst[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
inline bool IsWhiteFirst(const KernelRgbQuad* t, int32_t count) { return SameTable(t, kWhiteFirst, 2, count); }
inline bool IsBlackFirst(const KernelRgbQuad* t, int32_t count) { return SameTable(t, kBlackFirst, 2, count); }

void CopyBits(const uint8_t* src, uint32_t x0, uint32_t n, uint8_t* dst, bool invert) {
  if ((x0 & 7) == 0) {
    std::memcpy(dst, src + (x0 >> 3), (n + 7) / 8);
  } else {
    std::memset(dst, 0, (n + 7) / 8);
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t x = x0 + i;
      if (src[x >> 3] & (0x80 >> (x & 7))) dst[i >> 3] |= uint8_t(0x80 >> (i & 7));
    }
  }
  if (invert) for (uint32_t i = 0; i < (n + 7) / 8; ++i) dst[i] = uint8_t(~dst[i]);
  if (n & 7) dst[(n - 1) >> 3] &= uint8_t(0xFF00 >> (n & 7));
}

// Pixels [x0, x0 + n) of a stored row from packed bits; the row's other bits stay as they are.
// Rows that start on a byte are stored by whole bytes, the last partial byte merged.
void StoreBits(uint8_t* row, uint32_t x0, uint32_t n, const uint8_t* src, bool invert) {
  if ((x0 & 7) == 0) {
    uint8_t* d = row + (x0 >> 3);
    const uint32_t whole = n >> 3;
    if (!invert) std::memcpy(d, src, whole);
    else for (uint32_t i = 0; i < whole; ++i) d[i] = uint8_t(~src[i]);
    if (n & 7) {
      const uint8_t mask = uint8_t(0xFF00 >> (n & 7));
      const uint8_t v = invert ? uint8_t(~src[whole]) : src[whole];
      d[whole] = uint8_t((d[whole] & ~mask) | (v & mask));
    }
    return;
  }
  for (uint32_t i = 0; i < n; ++i) {
    bool bit = (src[i >> 3] & (0x80 >> (i & 7))) != 0;
    if (invert) bit = !bit;
    uint32_t x = x0 + i;
    uint8_t mask = uint8_t(0x80 >> (x & 7));
    if (bit) row[x >> 3] |= mask; else row[x >> 3] &= uint8_t(~mask);
  }
}

#if QIV_RASTER_SSE2
// LumaRow for the first 8 x k pixels, eight at a time; answers how many it did. Each pixel is
// read as the word at its first byte, so the last word of a row is never read here.
// Four pixels read as the words at their first bytes: the luma sum (before the division),
// a mask of the pixels whose three channels agree, and the red channel.
QIV_TARGET_SSE2
inline void LumaFour(const uint8_t* p, __m128i* sum, __m128i* same, __m128i* red) {
  const __m128i low = _mm_set1_epi32(0xFF), pairs = _mm_set1_epi32(0x00FF00FF);
  const __m128i v = _mm_unpacklo_epi64(
      _mm_unpacklo_epi32(_mm_cvtsi32_si128(int(Load32(p))), _mm_cvtsi32_si128(int(Load32(p + 3)))),
      _mm_unpacklo_epi32(_mm_cvtsi32_si128(int(Load32(p + 6))), _mm_cvtsi32_si128(int(Load32(p + 9)))));
  const __m128i b = _mm_and_si128(v, low), g = _mm_and_si128(_mm_srli_epi32(v, 8), low);
  const __m128i r = _mm_and_si128(_mm_srli_epi32(v, 16), low);
  // Blue and red as the two 16-bit halves of each word, times 114 and 299, plus 587 green.
  *sum = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_and_si128(v, pairs), _mm_set1_epi32((299 << 16) | 114)),
                                     _mm_madd_epi16(g, _mm_set1_epi32(587))),
                       _mm_set1_epi32(500));
  *same = _mm_and_si128(_mm_cmpeq_epi32(b, g), _mm_cmpeq_epi32(g, r));
  *red = r;
}

// LumaRow for the first 8 x k pixels, eight at a time; answers how many it did. Each pixel is
// read as the word at its first byte, so the last pixel of a row is never read here.
QIV_TARGET_SSE2
uint32_t LumaRowVector(const uint8_t* bgr, uint32_t n, uint8_t* out) {
  const __m128i by1000 = _mm_set1_epi16(short(33555));
  uint32_t i = 0;
  for (; i + 9 <= n; i += 8, bgr += 24, out += 8) {   // pixel i + 8 holds the last byte read
    __m128i s0, e0, r0, s1, e1, r1;
    LumaFour(bgr, &s0, &e0, &r0);
    LumaFour(bgr + 12, &s1, &e1, &r1);
    // sum / 1000 = ((sum >> 3) x 33555) >> 22, in 16-bit lanes: sum >> 3 is below 2^15.
    const __m128i t = _mm_packs_epi32(_mm_srli_epi32(s0, 3), _mm_srli_epi32(s1, 3));
    const __m128i q = _mm_srli_epi16(_mm_mulhi_epu16(t, by1000), 6);
    const __m128i same = _mm_packs_epi32(e0, e1), red = _mm_packs_epi32(r0, r1);
    const __m128i v = _mm_or_si128(_mm_and_si128(same, red), _mm_andnot_si128(same, q));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(v, v));
  }
  return i;
}
#endif

// Luma of n blue-green-red pixels: the value itself when the three agree, else
// (299 red + 587 green + 114 blue + 500) / 1000, as Luma() gives it.
void LumaRow(const uint8_t* bgr, uint32_t n, uint8_t* out) {
#if QIV_RASTER_SSE2
  if (g_vectorLoops && HasSse2()) {
    const uint32_t done = LumaRowVector(bgr, n, out);
    bgr += 3 * size_t(done);
    out += done;
    n -= done;
  }
#endif
  static const struct Terms {
    uint32_t r[256], g[256], b[256];
    Terms() {
      for (uint32_t i = 0; i < 256; ++i) { r[i] = i * 299u; g[i] = i * 587u; b[i] = i * 114u + 500u; }
    }
  } t;
  for (uint32_t i = 0; i < n; ++i, bgr += 3) {
    const uint32_t b = bgr[0], g = bgr[1], rr = bgr[2];
    const uint32_t sum = t.r[rr] + t.g[g] + t.b[b];
    const uint32_t q = ((sum >> 3) * 33555u) >> 22;   // sum / 1000 for every sum up to 255500
    out[i] = uint8_t(((rr ^ g) | (g ^ b)) ? q : rr);
  }
}

// Bilevel row of gray values: a pixel darker than 128 is 1 when `darkIsOne`, else 0.
void PackDark(const uint8_t* g, uint32_t n, bool darkIsOne, uint8_t* out) {
  const uint32_t flip = darkIsOne ? 0u : 0xFFu;
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8, g += 8) {
    uint32_t v = 0;
    for (int k = 0; k < 8; ++k) v = (v << 1) | uint32_t(g[k] < 128);
    *out++ = uint8_t(v ^ flip);
  }
  if (i < n) {
    uint32_t v = 0, k = 0;
    for (; i < n; ++i, ++k, ++g) v = (v << 1) | uint32_t(g[0] < 128);
    *out = uint8_t(((v ^ flip) & ((1u << k) - 1)) << (8 - k));
  }
}

// Rows of 2, 4 or 8 bits of gray levels through `levelOf`, high bits first.
void PackLevels(const uint8_t* g, uint32_t n, int bits, const uint8_t* levelOf, uint8_t* out) {
  if (bits == 8) {
    for (uint32_t i = 0; i < n; ++i) out[i] = levelOf[g[i]];
    return;
  }
  const uint32_t perByte = uint32_t(8 / bits);
  uint32_t i = 0;
  for (; i + perByte <= n; i += perByte) {
    uint32_t v = 0;
    for (uint32_t k = 0; k < perByte; ++k) v = (v << bits) | levelOf[g[i + k]];
    *out++ = uint8_t(v);
  }
  if (i < n) {
    uint32_t v = 0, k = 0;
    for (; i < n; ++i, ++k) v = (v << bits) | levelOf[g[i]];
    *out = uint8_t(v << (uint32_t(bits) * (perByte - k)));
  }
}

}  // namespace

bool ReadRows(const Raster& r, const RasterRect& rect, uint16_t flags, uint16_t code,
              const KernelRgbQuad* table, int32_t count, uint8_t* buffer) {
  if (!r.pixels || !buffer || !RowBits(code) || !RectInside(r, rect)) return false;
  if (count < 0 || count > 256 || (count > 0 && !table)) return false;
  const uint32_t n = uint32_t(rect.right - rect.left), rows = uint32_t(rect.bottom - rect.top);
  const size_t stride = size_t(TransferStride(n, code));
  const bool bottomUp = (flags & 0xC0) == 0xC0;
  const int bits = RowBits(code);
  const int sbits = StorageBits(r.typeCode);
  const size_t srow = size_t(StorageRowBytes(r.width, r.typeCode));

  std::vector<KernelRgbQuad> implicit;
  const KernelRgbQuad* t = table;
  int32_t tc = count;
  if (IsIndexCode(code) && tc == 0) {
    implicit = ImplicitTable(r, code);
    t = implicit.data();
    tc = int32_t(implicit.size());
  }
  // Straight copies where the storage already is the rows' form.
  int direct = 0;   // 1 bits, 2 bits inverted, 3 bytes
  if (code == kCodeBilevel && sbits == 1) {
    if (IsWhiteFirst(t, tc)) direct = 1;
    else if (IsBlackFirst(t, tc)) direct = 2;
  } else if ((code == kCodeGray8 && sbits == 8 && (count == 0 || IsGrayRamp(table, count))) ||
             (code == kCodeRgb24 && sbits == 24)) {
    direct = 3;
  }
  // Gray levels against their own ramp are the pixels' luma, and bilevel rows against the
  // white-first or black-first table a threshold of it; other tables take the nearest entry.
  int levels = 0;      // gray levels by luma
  int threshold = 0;   // 1: luma below 128 is 1; 2: luma below 128 is 0
  if (!direct && (code == kCodeGray2 || code == kCodeGray4 || code == kCodeGray8) && IsRampOf(t, tc, 1 << bits))
    levels = 1 << bits;
  if (code == kCodeBilevel && !direct) {
    if (IsWhiteFirst(t, tc)) threshold = 1;
    else if (IsBlackFirst(t, tc)) threshold = 2;
  }
  // Gray rows and bilevel thresholds come from the luma of each pixel, taken straight from
  // the stored row; every byte of an output row is written, the padding with 0.
  // 8-bit gray levels from colour rows are the luma itself (see below).
  const bool lumaRows = levels == 256 && sbits == 24;
  uint8_t levelOf[256];
  if (levels && !lumaRows)
    for (uint32_t l = 0; l < 256; ++l) levelOf[l] = uint8_t((l * uint32_t(levels - 1) + 127) / 255);
  const size_t rowBytes = (size_t(n) * size_t(bits) + 7) / 8;
  std::vector<uint8_t> gray((levels || threshold) && sbits != 8 && !lumaRows ? n : 0);
  std::unique_ptr<NearestIndex> nearest;
  std::vector<uint8_t> bgr;
  for (uint32_t j = 0; j < rows; ++j) {
    uint32_t y = uint32_t(rect.top) + j;
    uint8_t* out = buffer + stride * (bottomUp ? rows - 1 - j : j);
    const uint8_t* srcRow = r.pixels->data() + srow * y;
    if (direct == 1 || direct == 2) {
      CopyBits(srcRow, uint32_t(rect.left), n, out, direct == 2);
      std::memset(out + rowBytes, 0, stride - rowBytes);
      continue;
    }
    if (direct == 3) {
      std::memcpy(out, srcRow + size_t(rect.left) * (sbits / 8), rowBytes);
      std::memset(out + rowBytes, 0, stride - rowBytes);
      continue;
    }
    if (lumaRows) {
      LumaRow(srcRow + size_t(rect.left) * 3, n, out);
      std::memset(out + rowBytes, 0, stride - rowBytes);
      continue;
    }
    if (levels || threshold) {
      const uint8_t* g = gray.data();
      if (sbits == 8) g = srcRow + rect.left;
      else if (sbits == 24) LumaRow(srcRow + size_t(rect.left) * 3, n, gray.data());
      else
        for (uint32_t i = 0; i < n; ++i) gray[i] = BitAt(srcRow, uint32_t(rect.left) + i) ? 0 : 255;
      if (threshold) PackDark(g, n, threshold == 1, out);
      else PackLevels(g, n, bits, levelOf, out);
      std::memset(out + rowBytes, 0, stride - rowBytes);
      continue;
    }
    std::memset(out, 0, stride);
    if (bgr.empty()) bgr.resize(size_t(n) * 3);
    LoadBgr(r, y, uint32_t(rect.left), n, bgr.data());
    if (IsIndexCode(code)) {
      if (!nearest) nearest.reset(new NearestIndex(t, tc));
      for (uint32_t i = 0; i < n; ++i) PutIndex(out, i, bits, (*nearest)(bgr[3 * i], bgr[3 * i + 1], bgr[3 * i + 2]));
    } else if (code == kCodeRgb24) {
      std::memcpy(out, bgr.data(), bgr.size());
    } else if (code == kCodeRgb32) {
      for (uint32_t i = 0; i < n; ++i) { std::memcpy(out + 4 * i, &bgr[3 * i], 3); out[4 * i + 3] = 0; }
    } else {  // 15 and 16 bits
      for (uint32_t i = 0; i < n; ++i) {
        uint32_t b = bgr[3 * i], g = bgr[3 * i + 1], rr = bgr[3 * i + 2];
        uint16_t v = code == kCodeRgb15 ? uint16_t(((rr >> 3) << 10) | ((g >> 3) << 5) | (b >> 3))
                                        : uint16_t(((rr >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
        out[2 * i] = uint8_t(v); out[2 * i + 1] = uint8_t(v >> 8);
      }
    }
  }
  return true;
}

bool WriteRows(Raster& r, const RasterRect& rect, uint16_t flags, uint16_t code,
               const KernelRgbQuad* table, int32_t count, const uint8_t* buffer) {
  if (!r.pixels || !buffer || !RowBits(code) || !RectInside(r, rect)) return false;
  if (count < 0 || count > 256 || (count > 0 && !table)) return false;
  MakeUnique(r);
  const uint32_t n = uint32_t(rect.right - rect.left), rows = uint32_t(rect.bottom - rect.top);
  const size_t stride = size_t(TransferStride(n, code));
  const bool bottomUp = (flags & 0xC0) == 0xC0;
  const int bits = RowBits(code);
  const int sbits = StorageBits(r.typeCode);
  const size_t srow = size_t(StorageRowBytes(r.width, r.typeCode));

  std::vector<KernelRgbQuad> implicit;
  const KernelRgbQuad* t = table;
  int32_t tc = count;
  if (IsIndexCode(code) && tc == 0) {
    implicit = ImplicitTable(r, code);
    t = implicit.data();
    tc = int32_t(implicit.size());
  }
  int direct = 0;
  if (code == kCodeBilevel && sbits == 1) {
    if (IsWhiteFirst(t, tc)) direct = 1;
    else if (IsBlackFirst(t, tc)) direct = 2;
  } else if ((code == kCodeGray8 && sbits == 8 && (count == 0 || IsGrayRamp(table, count))) ||
             (code == kCodeRgb24 && sbits == 24)) {
    direct = 3;
  }
  std::vector<uint8_t> bgr(size_t(n) * 3);
  for (uint32_t j = 0; j < rows; ++j) {
    uint32_t y = uint32_t(rect.top) + j;
    const uint8_t* in = buffer + stride * (bottomUp ? rows - 1 - j : j);
    uint8_t* dstRow = r.pixels->data() + srow * y;
    if (direct == 1 || direct == 2) { StoreBits(dstRow, uint32_t(rect.left), n, in, direct == 2); continue; }
    if (direct == 3) { std::memcpy(dstRow + size_t(rect.left) * (sbits / 8), in, size_t(n) * (sbits / 8)); continue; }
    if (IsIndexCode(code)) {
      for (uint32_t i = 0; i < n; ++i) {
        uint8_t v = GetIndex(in, i, bits);
        KernelRgbQuad q = v < tc ? t[v] : Quad(0, 0, 0);
        bgr[3 * i] = q.blue; bgr[3 * i + 1] = q.green; bgr[3 * i + 2] = q.red;
      }
    } else if (code == kCodeRgb24) {
      std::memcpy(bgr.data(), in, bgr.size());
    } else if (code == kCodeRgb32) {
      for (uint32_t i = 0; i < n; ++i) std::memcpy(&bgr[3 * i], in + 4 * i, 3);
    } else {
      for (uint32_t i = 0; i < n; ++i) {
        uint32_t v = uint32_t(in[2 * i]) | (uint32_t(in[2 * i + 1]) << 8);
        uint32_t rr, g, b;
        if (code == kCodeRgb15) { rr = (v >> 10) & 31; g = (v >> 5) & 31; b = v & 31; rr = rr * 255 / 31; g = g * 255 / 31; }
        else { rr = (v >> 11) & 31; g = (v >> 5) & 63; b = v & 31; rr = rr * 255 / 31; g = g * 255 / 63; }
        b = b * 255 / 31;
        bgr[3 * i] = uint8_t(b); bgr[3 * i + 1] = uint8_t(g); bgr[3 * i + 2] = uint8_t(rr);
      }
    }
    StoreBgr(r, y, uint32_t(rect.left), n, bgr.data());
  }
  return true;
}

bool BuildPalette(const Raster& r, KernelRgbQuad* out, int32_t room, int32_t* count) {
  if (!r.pixels || !out || room <= 0 || room > 256) return false;
  // Exact colours while they fit, else a median cut over 5-bit-per-channel bins.
  std::map<uint32_t, uint32_t> exact;
  bool fits = true;
  struct Bin { uint64_t r = 0, g = 0, b = 0, n = 0; };
  std::vector<Bin> bins(32768);
  std::vector<uint8_t> bgr(size_t(r.width) * 3);
  for (uint32_t y = 0; y < r.height; ++y) {
    LoadBgr(r, y, 0, r.width, bgr.data());
    for (uint32_t x = 0; x < r.width; ++x) {
      uint8_t b = bgr[3 * x], g = bgr[3 * x + 1], rr = bgr[3 * x + 2];
      if (fits) {
        uint32_t key = (uint32_t(rr) << 16) | (uint32_t(g) << 8) | b;
        ++exact[key];
        if (exact.size() > size_t(room)) fits = false;
      }
      Bin& bin = bins[((rr >> 3) << 10) | ((g >> 3) << 5) | (b >> 3)];
      bin.r += rr; bin.g += g; bin.b += b; ++bin.n;
    }
  }
  if (fits) {
    std::vector<std::pair<uint32_t, uint32_t>> list(exact.begin(), exact.end());
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    int32_t i = 0;
    for (auto& e : list) out[i++] = Quad(uint8_t(e.first >> 16), uint8_t(e.first >> 8), uint8_t(e.first));
    if (count) *count = i;
    return true;
  }
  struct Box { std::vector<int> cells; };
  std::vector<Box> boxes(1);
  for (int i = 0; i < 32768; ++i) if (bins[i].n) boxes[0].cells.push_back(i);
  auto channel = [](int cell, int c) { return c == 0 ? (cell >> 10) & 31 : c == 1 ? (cell >> 5) & 31 : cell & 31; };
  while (int32_t(boxes.size()) < room) {
    int pick = -1, pickChan = 0, pickRange = 0;
    for (size_t bi = 0; bi < boxes.size(); ++bi) {
      if (boxes[bi].cells.size() < 2) continue;
      for (int c = 0; c < 3; ++c) {
        int lo = 31, hi = 0;
        for (int cell : boxes[bi].cells) { int v = channel(cell, c); lo = std::min(lo, v); hi = std::max(hi, v); }
        if (hi - lo > pickRange) { pickRange = hi - lo; pick = int(bi); pickChan = c; }
      }
    }
    if (pick < 0) break;
    std::vector<int>& cells = boxes[size_t(pick)].cells;
    std::sort(cells.begin(), cells.end(), [&](int a, int b) { return channel(a, pickChan) < channel(b, pickChan); });
    uint64_t total = 0, half = 0;
    for (int cell : cells) total += bins[size_t(cell)].n;
    size_t cut = 0;
    while (cut < cells.size() - 1 && half + bins[size_t(cells[cut])].n <= total / 2) half += bins[size_t(cells[cut++])].n;
    if (cut == 0) cut = 1;
    Box other;
    other.cells.assign(cells.begin() + long(cut), cells.end());
    cells.resize(cut);
    boxes.push_back(std::move(other));
  }
  int32_t i = 0;
  for (auto& box : boxes) {
    uint64_t sr = 0, sg = 0, sb = 0, sn = 0;
    for (int cell : box.cells) { sr += bins[size_t(cell)].r; sg += bins[size_t(cell)].g; sb += bins[size_t(cell)].b; sn += bins[size_t(cell)].n; }
    if (!sn) continue;
    out[i++] = Quad(uint8_t(sr / sn), uint8_t(sg / sn), uint8_t(sb / sn));
  }
  if (count) *count = i;
  return true;
}

void AdjustPalette(KernelRgbQuad* table, int32_t count) {
  if (!table || count <= 0) return;
  std::stable_sort(table, table + count, [](const KernelRgbQuad& a, const KernelRgbQuad& b) {
    return Luma(a.red, a.green, a.blue) < Luma(b.red, b.green, b.blue);
  });
  for (int32_t i = 0; i < count; ++i) table[i].zero = 0;
}

bool ConvertType(const Raster& src, Raster& out, uint16_t code, const Progress& progress) {
  if (!src.pixels || !IsKnownCode(code)) return false;
  Raster dst;
  if (!MakeRaster(dst, src.width, src.height, src.xDpi, src.yDpi, code)) return false;
  std::vector<KernelRgbQuad> table;
  if (code == kCodePalette4 || code == kCodePalette8) {
    int32_t room = code == kCodePalette4 ? 16 : 256;
    if (src.typeCode == code && !src.palette.empty()) {
      table = src.palette;
    } else {
      table.resize(size_t(room));
      int32_t used = 0;
      if (!BuildPalette(src, table.data(), room, &used)) return false;
      table.resize(size_t(used));
    }
    dst.palette = table;
  }
  int levels = code == kCodeGray2 ? 4 : code == kCodeGray4 ? 16 : 0;
  NearestIndex nearest(table.data(), int32_t(table.size()));
  std::vector<uint8_t> bgr(size_t(src.width) * 3);
  for (uint32_t y = 0; y < src.height; ++y) {
    LoadBgr(src, y, 0, src.width, bgr.data());
    if (!table.empty()) {
      for (uint32_t x = 0; x < src.width; ++x) {
        const KernelRgbQuad& q = table[nearest(bgr[3 * x], bgr[3 * x + 1], bgr[3 * x + 2])];
        bgr[3 * x] = q.blue; bgr[3 * x + 1] = q.green; bgr[3 * x + 2] = q.red;
      }
    } else if (levels) {
      for (uint32_t x = 0; x < src.width; ++x) {
        uint32_t l = Luma(bgr[3 * x + 2], bgr[3 * x + 1], bgr[3 * x]);
        uint8_t v = uint8_t(((l * uint32_t(levels - 1) + 127) / 255) * 255 / uint32_t(levels - 1));
        bgr[3 * x] = bgr[3 * x + 1] = bgr[3 * x + 2] = v;
      }
    }
    StoreBgr(dst, y, 0, src.width, bgr.data());
    if (progress && ((y & 63) == 63 || y + 1 == src.height) && !progress(int32_t(y + 1), int32_t(src.height))) return false;
  }
  out = std::move(dst);
  return true;
}

void RotateRect(int quarterTurns, uint32_t w, uint32_t h, int32_t& left, int32_t& top,
                uint16_t& width, uint16_t& height) {
  // In 64 bits: rectangles read from a file may lie anywhere.
  const int64_t x = left, y = top, rw = width, rh = height;
  auto clamp = [](int64_t v) { return int32_t(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v); };
  switch (quarterTurns & 3) {
    case 1: left = clamp(int64_t(h) - y - rh); top = clamp(x); width = uint16_t(rh); height = uint16_t(rw); break;
    case 2: left = clamp(int64_t(w) - x - rw); top = clamp(int64_t(h) - y - rh); break;
    case 3: left = clamp(y); top = clamp(int64_t(w) - x - rw); width = uint16_t(rh); height = uint16_t(rw); break;
    default: break;
  }
}

namespace {

// Quarter turns of 8-bit rasters over the target's first nw4 x nh4 pixels: tiles of 64 x 64
// pixels made of 4 x 4 blocks, each read as four words of source rows and written as four
// words of target rows after a transpose in registers.
void RotateGrayWords(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, int quarterTurns,
                     uint32_t nw4, uint32_t nh4) {
  const size_t srow = w, drow = h;
  constexpr uint32_t kTile = 64;
  for (uint32_t ty = 0; ty < nh4; ty += kTile) {
    const uint32_t yEnd = std::min(nh4, ty + kTile);
    for (uint32_t tx = 0; tx < nw4; tx += kTile) {
      const uint32_t xEnd = std::min(nw4, tx + kTile);
      for (uint32_t ny = ty; ny < yEnd; ny += 4) {
        for (uint32_t nx = tx; nx < xEnd; nx += 4) {
          uint32_t a0, a1, a2, a3;
          if (quarterTurns == 1) {   // target (nx + k, ny + j) is source (ny + j, h - 1 - nx - k)
            const uint8_t* in = s + srow * (h - 1 - nx) + ny;
            a0 = Load32(in); a1 = Load32(in - srow); a2 = Load32(in - 2 * srow); a3 = Load32(in - 3 * srow);
          } else {                   // target (nx + k, ny + j) is source (w - 1 - ny - j, nx + k)
            const uint8_t* in = s + srow * nx + (w - 4 - ny);
            a0 = Load32(in); a1 = Load32(in + srow); a2 = Load32(in + 2 * srow); a3 = Load32(in + 3 * srow);
          }
          // Byte j of word k goes to byte k of target row j.
          const uint32_t b0 = (a0 & 0x00FF00FFu) | ((a1 << 8) & 0xFF00FF00u);
          const uint32_t b1 = ((a0 >> 8) & 0x00FF00FFu) | (a1 & 0xFF00FF00u);
          const uint32_t b2 = (a2 & 0x00FF00FFu) | ((a3 << 8) & 0xFF00FF00u);
          const uint32_t b3 = ((a2 >> 8) & 0x00FF00FFu) | (a3 & 0xFF00FF00u);
          const uint32_t o0 = (b0 & 0xFFFFu) | (b2 << 16), o2 = (b0 >> 16) | (b2 & 0xFFFF0000u);
          const uint32_t o1 = (b1 & 0xFFFFu) | (b3 << 16), o3 = (b1 >> 16) | (b3 & 0xFFFF0000u);
          uint8_t* out = d + drow * ny + nx;
          if (quarterTurns == 1) {
            Store32(out, o0); Store32(out + drow, o1); Store32(out + 2 * drow, o2); Store32(out + 3 * drow, o3);
          } else {   // the source words run against the target rows
            Store32(out, o3); Store32(out + drow, o2); Store32(out + 2 * drow, o1); Store32(out + 3 * drow, o0);
          }
        }
      }
    }
  }
}

#if QIV_RASTER_SSE2
// The same with 8 x 8 blocks transposed in vector registers.
QIV_TARGET_SSE2
void RotateGrayVector(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, int quarterTurns,
                      uint32_t nw8, uint32_t nh8) {
  const size_t srow = w, drow = h;
  // Eight target rows at a time across a band of source rows of about 2.5 MB: eight write
  // streams, and the source lines and pages of one pass stay cached for the next eight rows.
  const uint32_t band = uint32_t(std::min<size_t>(4096, std::max<size_t>(64, (size_t(5) << 19) / srow))) & ~7u;
  for (uint32_t bx = 0; bx < nw8; bx += band) {
    const uint32_t bxEnd = std::min(nw8, bx + band);
    for (uint32_t ny = 0; ny < nh8; ny += 8) {
      for (uint32_t nx = bx; nx < bxEnd; nx += 8) {
        // r[k]: eight source pixels that become byte k of eight target rows.
        const uint8_t* in;
        ptrdiff_t step;
        if (quarterTurns == 1) { in = s + srow * (h - 1 - nx) + ny; step = -ptrdiff_t(srow); }
        else { in = s + srow * nx + (w - 8 - ny); step = ptrdiff_t(srow); }
        const __m128i r0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in));
        const __m128i r1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + step));
        const __m128i r2 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 2 * step));
        const __m128i r3 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 3 * step));
        const __m128i r4 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 4 * step));
        const __m128i r5 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 5 * step));
        const __m128i r6 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 6 * step));
        const __m128i r7 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 7 * step));
        const __m128i t0 = _mm_unpacklo_epi8(r0, r1), t1 = _mm_unpacklo_epi8(r2, r3);
        const __m128i t2 = _mm_unpacklo_epi8(r4, r5), t3 = _mm_unpacklo_epi8(r6, r7);
        const __m128i u0 = _mm_unpacklo_epi16(t0, t1), u1 = _mm_unpackhi_epi16(t0, t1);
        const __m128i u2 = _mm_unpacklo_epi16(t2, t3), u3 = _mm_unpackhi_epi16(t2, t3);
        __m128i v[4] = {_mm_unpacklo_epi32(u0, u2), _mm_unpackhi_epi32(u0, u2), _mm_unpacklo_epi32(u1, u3),
                        _mm_unpackhi_epi32(u1, u3)};   // columns 0 and 1, 2 and 3, ...
        uint8_t* out = d + drow * ny + nx;
        for (int c = 0; c < 8; ++c) {   // source column c
          const __m128i col = (c & 1) ? _mm_srli_si128(v[c >> 1], 8) : v[c >> 1];
          const int row = quarterTurns == 1 ? c : 7 - c;
          _mm_storel_epi64(reinterpret_cast<__m128i*>(out + drow * size_t(row)), col);
        }
      }
    }
  }
}
#endif


// Quarter turns of 8-bit rasters in tiles of whole blocks; the target's last columns and rows
// that make no whole block go pixel by pixel.
void RotateGrayQuarter(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, int quarterTurns) {
  const uint32_t nw = h, nh = w;
  const size_t srow = w, drow = nw;
  uint32_t nwBlocks = nw & ~3u, nhBlocks = nh & ~3u;
#if QIV_RASTER_SSE2
  if (g_vectorLoops && HasSse2()) {
    nwBlocks = nw & ~7u;
    nhBlocks = nh & ~7u;
    RotateGrayVector(s, d, w, h, quarterTurns, nwBlocks, nhBlocks);
  } else
#endif
    RotateGrayWords(s, d, w, h, quarterTurns, nwBlocks, nhBlocks);
  auto one = [&](uint32_t nx, uint32_t ny) {
    d[drow * ny + nx] = quarterTurns == 1 ? s[srow * (h - 1 - nx) + ny] : s[srow * nx + (w - 1 - ny)];
  };
  for (uint32_t ny = 0; ny < nhBlocks; ++ny)
    for (uint32_t nx = nwBlocks; nx < nw; ++nx) one(nx, ny);
  for (uint32_t ny = nhBlocks; ny < nh; ++ny)
    for (uint32_t nx = 0; nx < nw; ++nx) one(nx, ny);
}

// Turns of 8- and 24-bit rasters, in tiles that keep the source rows of a tile in the cache.
template <size_t kBpp>
void RotateBytes(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, int quarterTurns) {
  const size_t srow = size_t(w) * kBpp;
  if (quarterTurns == 2) {
    for (uint32_t y = 0; y < h; ++y) {
      const uint8_t* in = s + srow * (h - 1 - y) + srow;
      uint8_t* out = d + srow * y;
      uint32_t x = 0;
      if (kBpp == 1)   // four pixels at a time, their order turned round in a word
        for (; x + 4 <= w; x += 4, out += 4) {
          in -= 4;
          Store32(out, __builtin_bswap32(Load32(in)));
        }
      for (; x < w; ++x, out += kBpp) {
        in -= kBpp;
        for (size_t c = 0; c < kBpp; ++c) out[c] = in[c];
      }
    }
    return;
  }
  const uint32_t nw = h, nh = w;
  const size_t drow = size_t(nw) * kBpp;
  constexpr uint32_t kTile = 64;
  if (kBpp == 1) {
    RotateGrayQuarter(s, d, w, h, quarterTurns);
    return;
  }
  for (uint32_t ty = 0; ty < nh; ty += kTile) {
    const uint32_t yEnd = std::min(nh, ty + kTile);
    for (uint32_t tx = 0; tx < nw; tx += kTile) {
      const uint32_t xEnd = std::min(nw, tx + kTile);
      for (uint32_t ny = ty; ny < yEnd; ++ny) {
        uint8_t* out = d + drow * ny + size_t(tx) * kBpp;
        if (quarterTurns == 1) {   // (nx, ny) comes from (ny, h - 1 - nx)
          const uint8_t* in = s + srow * (h - 1 - tx) + size_t(ny) * kBpp;
          for (uint32_t nx = tx; nx < xEnd; ++nx, out += kBpp, in -= srow)
            for (size_t c = 0; c < kBpp; ++c) out[c] = in[c];
        } else {                   // (nx, ny) comes from (w - 1 - ny, nx)
          const uint8_t* in = s + srow * tx + size_t(w - 1 - ny) * kBpp;
          for (uint32_t nx = tx; nx < xEnd; ++nx, out += kBpp, in += srow)
            for (size_t c = 0; c < kBpp; ++c) out[c] = in[c];
        }
      }
    }
  }
}

// Turns of bilevel rasters: every target byte is made whole from its eight source bits, and
// the bits past the width of a row stay 0.
void RotateBits(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, int quarterTurns) {
  const size_t srow = (size_t(w) + 7) / 8;
  const uint32_t nw = quarterTurns == 2 ? w : h, nh = quarterTurns == 2 ? h : w;
  const size_t drow = (size_t(nw) + 7) / 8;
  if (quarterTurns == 2) {
    static const struct Reverse {
      uint8_t v[256];
      Reverse() {
        for (int i = 0; i < 256; ++i) {
          int r = 0;
          for (int b = 0; b < 8; ++b) if (i & (1 << b)) r |= 0x80 >> b;
          v[i] = uint8_t(r);
        }
      }
    } rev;
    // Row y's bits reversed: target bit x is source bit w - 1 - x. With the width a multiple
    // of 8 the bytes swap places reversed; otherwise each target byte joins two source bytes.
    const uint32_t shift = (8 - (w & 7)) & 7;   // pad bits at the end of a source row
    for (uint32_t y = 0; y < h; ++y) {
      const uint8_t* in = s + srow * (h - 1 - y);
      uint8_t* out = d + drow * y;
      for (size_t b = 0; b < drow; ++b) {
        // Target bits 8b .. 8b + 7 are source bits w - 1 - 8b down to w - 8 - 8b.
        const size_t hiByte = srow - 1 - b;    // holds source bit w - 1 - 8b (with the pad shift)
        uint32_t v = rev.v[in[hiByte]];        // reversed: bit 0 of the byte first
        if (shift) {
          const uint32_t next = hiByte ? rev.v[in[hiByte - 1]] : 0;
          v = ((v << 8 | next) >> (8 - shift)) & 0xFF;
        }
        out[b] = uint8_t(v);
      }
      if (w & 7) out[drow - 1] &= uint8_t(0xFF00 >> (w & 7));
    }
    return;
  }
  for (uint32_t ny = 0; ny < nh; ++ny) {
    uint8_t* out = d + drow * ny;
    for (size_t b = 0; b < drow; ++b) {
      const uint32_t x0 = uint32_t(b * 8), x1 = std::min(nw, x0 + 8);
      uint32_t v = 0;
      if (quarterTurns == 1) {   // (nx, ny) comes from (ny, h - 1 - nx)
        const uint8_t* in = s + srow * (h - 1 - x0);
        const uint32_t sh = 7 - (ny & 7);
        const size_t col = ny >> 3;
        for (uint32_t nx = x0; nx < x1; ++nx, in -= srow) v = (v << 1) | ((in[col] >> sh) & 1u);
      } else {                   // (nx, ny) comes from (w - 1 - ny, nx)
        const uint32_t ox = w - 1 - ny;
        const uint8_t* in = s + srow * x0;
        const uint32_t sh = 7 - (ox & 7);
        const size_t col = ox >> 3;
        for (uint32_t nx = x0; nx < x1; ++nx, in += srow) v = (v << 1) | ((in[col] >> sh) & 1u);
      }
      out[b] = uint8_t(v << (8 - (x1 - x0)));
    }
  }
}

}  // namespace

bool Rotate(Raster& r, int quarterTurns) {
  if (!r.pixels) return false;
  quarterTurns &= 3;
  if (quarterTurns == 0) return true;
  const uint32_t w = r.width, h = r.height;
  const uint32_t nw = quarterTurns == 2 ? w : h, nh = quarterTurns == 2 ? h : w;
  const int bits = StorageBits(r.typeCode);
  const size_t drow = size_t(StorageRowBytes(nw, r.typeCode));
  // Every byte of the new block is written below.
  auto pixels = NewPixels(drow * nh);
  const uint8_t* s = r.pixels->data();
  uint8_t* d = pixels->data();
  if (bits == 1) RotateBits(s, d, w, h, quarterTurns);
  else if (bits == 8) RotateBytes<1>(s, d, w, h, quarterTurns);
  else RotateBytes<3>(s, d, w, h, quarterTurns);
  r.pixels = std::move(pixels);
  r.width = nw; r.height = nh;
  if (quarterTurns != 2) std::swap(r.xDpi, r.yDpi);
  return true;
}

bool CopyRegion(const Raster& src, Raster& out, const RasterRect& rect) {
  if (!src.pixels || !RectInside(src, rect)) return false;
  Raster dst;
  uint32_t n = uint32_t(rect.right - rect.left), rows = uint32_t(rect.bottom - rect.top);
  if (!MakeRaster(dst, n, rows, src.xDpi, src.yDpi, src.typeCode)) return false;
  dst.palette = src.palette;
  const size_t srow = size_t(StorageRowBytes(src.width, src.typeCode)), drow = size_t(StorageRowBytes(n, src.typeCode));
  const int bits = StorageBits(src.typeCode);
  for (uint32_t j = 0; j < rows; ++j) {
    const uint8_t* in = src.pixels->data() + srow * (uint32_t(rect.top) + j);
    uint8_t* o = dst.pixels->data() + drow * j;
    if (bits == 1) CopyBits(in, uint32_t(rect.left), n, o, false);
    else std::memcpy(o, in + size_t(rect.left) * size_t(bits / 8), drow);
  }
  out = std::move(dst);
  return true;
}

}  // namespace qivstore

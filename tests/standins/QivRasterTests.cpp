// The raster loops checked bit for bit against plain pixel-by-pixel forms of the same rules,
// on sizes that leave partial tiles, partial 4 x 4 blocks and partial bytes of packed rows:
// turns, and rows read as gray levels, bilevel thresholds and straight copies.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "QivRaster.h"

using namespace qivstore;

namespace {

// The straightforward turn: every target pixel fetched from its source position.
std::vector<uint8_t> PlainTurn(const Raster& r, int turns, uint32_t* nwOut, uint32_t* nhOut) {
  const uint32_t w = r.width, h = r.height;
  // A quarter turn swaps the sides, while a half turn keeps them.
  const uint32_t nw = turns == 2 ? w : h, nh = turns == 2 ? h : w;
  const int bits = StorageBits(r.typeCode);
  const size_t srow = size_t(StorageRowBytes(w, r.typeCode)), drow = size_t(StorageRowBytes(nw, r.typeCode));
  // Starts as zeros because the one-bit branch only sets bits. The pad bits of the result stay 0
  // for the same reason.
  std::vector<uint8_t> out(drow * nh, 0);
  // This is 0 for one-bit storage, where the other branch does the work.
  const size_t bpp = size_t(bits / 8);
  for (uint32_t ny = 0; ny < nh; ++ny)
    for (uint32_t nx = 0; nx < nw; ++nx) {
      uint32_t ox, oy;
      // One turn is clockwise and three are counterclockwise. For a 3 x 5 raster turned once, the
      // target is 5 x 3 and its top right pixel (4, 0) comes from (0, 5 - 1 - 4), the source's top
      // left.
      if (turns == 1) { ox = ny; oy = h - 1 - nx; }
      else if (turns == 2) { ox = w - 1 - nx; oy = h - 1 - ny; }
      else { ox = w - 1 - ny; oy = nx; }
      const uint8_t* in = r.pixels->data() + srow * oy;
      uint8_t* o = out.data() + drow * ny;
      // Packed pixels run from the highest bit down, so pixel 0 is bit 0x80 of byte 0 and pixel 9
      // is bit 0x40 of byte 1.
      if (bits == 1) {
        if (in[ox >> 3] & (0x80 >> (ox & 7))) o[nx >> 3] |= uint8_t(0x80 >> (nx & 7));
      } else {
        std::memcpy(o + nx * bpp, in + ox * bpp, bpp);
      }
    }
  *nwOut = nw;
  *nhOut = nh;
  return out;
}

TEST(StoreTurns, EveryTurnMatchesAPlainTurnOnOddSizes) {
  // Both sets of loops are held to the same reference, so they must also agree with each other.
  for (bool vector : {true, false}) {
  UseVectorLoops(vector);
  const struct { uint16_t code; uint32_t w, h; } kCases[] = {
      {kCodeGray8, 1, 1},   {kCodeGray8, 3, 5},    {kCodeGray8, 67, 130}, {kCodeGray8, 129, 66},
      {kCodeGray8, 8, 8},   {kCodeGray8, 200, 72}, {kCodeGray8, 4001, 700},   // wide: several source bands
      {kCodeRgb24, 5, 3},    {kCodeRgb24, 70, 131},
      {kCodeBilevel, 1, 1}, {kCodeBilevel, 13, 6}, {kCodeBilevel, 8, 16}, {kCodeBilevel, 77, 45},
      {kCodeBilevel, 9, 17},
  };
  uint32_t seed = 99;
  for (const auto& c : kCases) {
    for (int turns = 1; turns <= 3; ++turns) {
      Raster r;
      ASSERT_TRUE(MakeRaster(r, c.w, c.h, 300, 200, c.code));
      for (auto& v : *r.pixels) { seed = seed * 1103515245u + 12345u; v = uint8_t(seed >> 16); }
      if (c.code == kCodeBilevel && (c.w & 7)) {   // pad bits of stored rows are 0
        // For a width of 13 a row has 2 bytes, and 0xFF00 >> 5 cut to eight bits is 0xF8, which
        // keeps the last five pixels and clears three pad bits.
        const size_t row = (c.w + 7) / 8;
        for (uint32_t y = 0; y < c.h; ++y) (*r.pixels)[row * y + row - 1] &= uint8_t(0xFF00 >> (c.w & 7));
      }
      uint32_t nw = 0, nh = 0;
      // The reference has to be computed first, since Rotate changes the raster in place.
      const std::vector<uint8_t> want = PlainTurn(r, turns, &nw, &nh);
      ASSERT_TRUE(Rotate(r, turns));
      EXPECT_EQ(r.width, nw);
      EXPECT_EQ(r.height, nh);
      // The resolution turns with the page: 300 x 200 becomes 200 x 300 on a quarter turn and
      // stays as it is on a half turn.
      EXPECT_EQ(r.xDpi, turns == 2 ? 300 : 200);
      ASSERT_EQ(*r.pixels, want) << "code " << c.code << " " << c.w << " x " << c.h << " turns " << turns
                                 << (vector ? "" : " plain loops");
    }
  }
  }
  // The switch outlives the test, so it is set back for the tests that follow.
  UseVectorLoops(true);
}

// Whole pages: the recycled block of one turn is written in full by the next, so a turn of a
// turned page matches the plain turn too, and four quarter turns give the page back.
TEST(StoreTurns, RecycledPageBlocksAreWrittenInFull) {
  Raster r;
  ASSERT_TRUE(MakeRaster(r, 1201, 1003, 300, 300, kCodeGray8));
  uint32_t seed = 7;
  for (auto& v : *r.pixels) { seed = seed * 1103515245u + 12345u; v = uint8_t(seed >> 16); }
  // Copied before the first turn as the yardstick for all four together.
  const std::vector<uint8_t> original = *r.pixels;
  for (int i = 0; i < 4; ++i) {
    uint32_t nw, nh;
    // The reference is made from the page as the previous turn left it, so the sides alternate
    // between 1201 x 1003 and 1003 x 1201.
    const std::vector<uint8_t> want = PlainTurn(r, 1, &nw, &nh);
    ASSERT_TRUE(Rotate(r, 1));
    ASSERT_EQ(*r.pixels, want) << i;
  }
  EXPECT_EQ(*r.pixels, original);
  Raster white;   // a new raster in a recycled block is still all white
  // It has as many pixels as the pages just turned, whose blocks hold noise. A block handed out
  // again without being filled would show that noise here.
  ASSERT_TRUE(MakeRaster(white, 1003, 1201, 300, 300, kCodeGray8));
  for (uint8_t v : *white.pixels) ASSERT_EQ(v, 255);
}

// Rows read the plain way: every pixel as blue-green-red, its luma, then its packed index.
std::vector<uint8_t> PlainRows(const Raster& r, const RasterRect& rc, bool bottomUp, uint16_t code, int blackFirst) {
  // The right and bottom edges are exclusive, so a rectangle from 3 to 36 is 33 pixels wide.
  const uint32_t n = uint32_t(rc.right - rc.left), rows = uint32_t(rc.bottom - rc.top);
  const int bits = RowBits(code), sbits = StorageBits(r.typeCode);
  const size_t stride = size_t(TransferStride(n, code)), srow = size_t(StorageRowBytes(r.width, r.typeCode));
  // Zeros are needed because packed pixels are only added with OR. They also fix the pad bytes and
  // bits that the result is compared on.
  std::vector<uint8_t> out(stride * rows, 0);
  for (uint32_t j = 0; j < rows; ++j) {
    const uint8_t* in = r.pixels->data() + srow * (uint32_t(rc.top) + j);
    // Bottom-up rows put the rectangle's top row last in the buffer.
    uint8_t* o = out.data() + stride * (bottomUp ? rows - 1 - j : j);
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t x = uint32_t(rc.left) + i;
      uint8_t b, g, rr;
      // A set bit in bilevel storage means black, hence 0 for a 1.
      if (sbits == 1) b = g = rr = (in[x >> 3] & (0x80 >> (x & 7))) ? 0 : 255;
      else if (sbits == 8) b = g = rr = in[x];
      else { b = in[3 * x]; g = in[3 * x + 1]; rr = in[3 * x + 2]; }
      // Colour rows are plain copies and skip the luma step.
      if (code == kCodeRgb24) { o[3 * i] = b; o[3 * i + 1] = g; o[3 * i + 2] = rr; continue; }
      const uint32_t l = Luma(rr, g, b);
      // For bilevel, a luma below 128 is black and gives 1 with a white-first table and 0 with a
      // black-first one. Gray levels are rounded to the nearest step: luma 128 in 4 bits is (128 *
      // 15 + 127) / 255 = 8, and in 2 bits it is 2.
      uint32_t v;
      if (code == kCodeBilevel) v = (l < 128) != (blackFirst != 0);
      else v = (l * uint32_t((1 << bits) - 1) + 127) / 255;
      // Packed values fill a byte from the top. In 4 bits, pixel 1 is shifted by 0 and takes the
      // low half of byte 0. In 1 bit, pixel 10 is shifted by 5 in byte 1.
      if (bits == 8) o[i] = uint8_t(v);
      else o[i * bits / 8] |= uint8_t(v << (8 - bits - (i * bits) % 8));
    }
  }
  return out;
}

TEST(StoreRows, GrayLevelsThresholdsAndCopiesMatchThePlainReading) {
  const KernelRgbQuad whiteFirst[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
  const KernelRgbQuad blackFirst[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
  const uint16_t kStored[] = {kCodeBilevel, kCodeGray8, kCodeRgb24};
  // Beyond the full raster, these cover a start inside a byte, a single column, and exactly eight
  // pixels of one row.
  const RasterRect kRects[] = {{0, 0, 37, 9}, {3, 2, 36, 9}, {5, 1, 6, 4}, {0, 0, 8, 1}};
  const struct { uint16_t code; int table; } kReads[] = {   // table: 0 none, 1 white-first, 2 black-first
      {kCodeGray8, 0}, {kCodeGray4, 0}, {kCodeGray2, 0}, {kCodeBilevel, 1}, {kCodeBilevel, 2}, {kCodeRgb24, 0},
  };
  uint32_t seed = 5;
  for (bool vector : {true, false})
  for (uint16_t stored : kStored) {
    UseVectorLoops(vector);
    Raster r;
    ASSERT_TRUE(MakeRaster(r, 37, 9, 300, 300, stored));
    for (auto& v : *r.pixels) { seed = seed * 1103515245u + 12345u; v = uint8_t(seed >> 16); }
    if (stored == kCodeRgb24)   // some gray pixels, whose luma is their value
      for (size_t p = 0; p + 2 < r.pixels->size(); p += 21) (*r.pixels)[p + 1] = (*r.pixels)[p + 2] = (*r.pixels)[p];
    for (const RasterRect& rc : kRects)
      for (const auto& read : kReads)
        for (int up = 0; up < 2; ++up) {
          const KernelRgbQuad* table = read.table == 1 ? whiteFirst : read.table == 2 ? blackFirst : nullptr;
          const std::vector<uint8_t> want = PlainRows(r, rc, up != 0, read.code, read.table == 2);
          // Filled with a pattern first, so a byte the read leaves unwritten, padding included,
          // differs from the expected zeros.
          std::vector<uint8_t> got(want.size(), 0xA5);
          // A control value of 0xC0 asks for bottom-up rows and 0 for top-down ones. The table
          // count has to be 0 when no table is given.
          ASSERT_TRUE(ReadRows(r, rc, up ? 0xC0 : 0, read.code, table, table ? 2 : 0, got.data()));
          ASSERT_EQ(got, want) << "stored " << stored << " read " << read.code << " table " << read.table
                               << " rect " << rc.left << "," << rc.top << "," << rc.right << "," << rc.bottom
                               << (up ? " bottom-up" : "") << (vector ? "" : " plain loops");
        }
  }
  UseVectorLoops(true);
}

// Bilevel rows written into bilevel storage: only the rectangle's pixels change, bit for bit as
// a pixel-by-pixel store, whichever table, direction and partial bytes the rows have.
TEST(StoreRows, BilevelWritesChangeTheRectangleOnly) {
  const KernelRgbQuad whiteFirst[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
  const KernelRgbQuad blackFirst[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
  // Between them these rectangles start and end on and inside byte borders. The last one is
  // exactly one whole byte of one row.
  const RasterRect kRects[] = {{0, 0, 37, 9}, {0, 2, 13, 5}, {8, 1, 29, 9}, {3, 0, 36, 7}, {16, 4, 24, 5}};
  uint32_t seed = 11;
  for (const RasterRect& rc : kRects)
    for (int table = 0; table < 3; ++table)
      for (int up = 0; up < 2; ++up) {
        Raster r;
        ASSERT_TRUE(MakeRaster(r, 37, 9, 300, 300, kCodeBilevel));
        // The pad bits of the storage get noise too, and the write has to leave them as they are.
        for (auto& v : *r.pixels) { seed = seed * 1103515245u + 12345u; v = uint8_t(seed >> 16); }
        const uint32_t n = uint32_t(rc.right - rc.left), rows = uint32_t(rc.bottom - rc.top);
        const size_t stride = size_t(TransferStride(n, kCodeBilevel)), srow = size_t(StorageRowBytes(37, kCodeBilevel));
        std::vector<uint8_t> in(stride * rows);
        for (auto& v : in) { seed = seed * 1103515245u + 12345u; v = uint8_t(seed >> 16); }   // pad bits too
        // Starts as the whole old raster, so the final comparison also covers what lies outside
        // the rectangle.
        std::vector<uint8_t> want = *r.pixels;
        for (uint32_t j = 0; j < rows; ++j) {
          const uint8_t* s = in.data() + stride * (up ? rows - 1 - j : j);
          uint8_t* d = want.data() + srow * (uint32_t(rc.top) + j);
          for (uint32_t i = 0; i < n; ++i) {
            // Storage uses 1 for black, as white-first rows do, so only black-first rows are
            // inverted. Without a table the bits are taken as they are.
            const bool bit = ((s[i >> 3] >> (7 - (i & 7))) & 1) != (table == 2);
            const uint32_t x = uint32_t(rc.left) + i;
            const uint8_t mask = uint8_t(0x80 >> (x & 7));
            // Clearing matters as much as setting, because the old pixel may be black. With a left
            // edge of 3, the first pixel has the mask 0x10.
            d[x >> 3] = bit ? uint8_t(d[x >> 3] | mask) : uint8_t(d[x >> 3] & ~mask);
          }
        }
        const KernelRgbQuad* t = table == 1 ? whiteFirst : table == 2 ? blackFirst : nullptr;
        ASSERT_TRUE(WriteRows(r, rc, up ? 0xC0 : 0, kCodeBilevel, t, t ? 2 : 0, in.data()));
        ASSERT_EQ(*r.pixels, want) << "rect " << rc.left << "," << rc.top << "," << rc.right << "," << rc.bottom
                                   << " table " << table << (up ? " bottom-up" : "");
      }
}

// The luma of every colour whose channels differ, through the row loop, against Luma().
TEST(StoreRows, LumaOfTheRowLoopIsLumaForEveryRedAndBlueAtSeveralGreens) {
  Raster r;
  ASSERT_TRUE(MakeRaster(r, 256, 256, 300, 300, kCodeRgb24));
  RasterRect all{0, 0, 256, 256};
  std::vector<uint8_t> rows(256 * 256);
  // Each pass reads 65536 colours for one green value, once with each set of loops.
  for (bool vector : {true, false})
  for (int g : {0, 1, 127, 128, 254, 255}) {
    UseVectorLoops(vector);
    for (uint32_t y = 0; y < 256; ++y)
      for (uint32_t x = 0; x < 256; ++x) {
        // Blue follows the column and red the row, so one raster holds each pair of the two
        // exactly once.
        uint8_t* p = r.pixels->data() + (y * 256 + x) * 3;
        p[0] = uint8_t(x); p[1] = uint8_t(g); p[2] = uint8_t(y);
      }
    ASSERT_TRUE(ReadRows(r, all, 0, kCodeGray8, nullptr, 0, rows.data()));
    // Luma() takes red first, so the row is passed before the column, the reverse of the order in
    // memory.
    for (uint32_t y = 0; y < 256; ++y)
      for (uint32_t x = 0; x < 256; ++x)
        ASSERT_EQ(rows[y * 256 + x], Luma(uint8_t(y), uint8_t(g), uint8_t(x))) << x << " " << g << " " << y;
  }
  UseVectorLoops(true);
}

}  // namespace

// Page rasters of the store and the raster operations of the raster library: rows in a
// requested type code, type conversion, rotation, region copy and palettes.
//
// A raster keeps its pixels in its storage form, rows top-down without padding: 1 bit per pixel
// for bilevel (most significant bit first, 1 = black), 8-bit gray for the gray codes, and
// blue-green-red bytes for the palette and colour codes. The type code is a stamp on top.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "items/KernelApi.h"

namespace qivstore {

constexpr uint32_t kMaxSide = 65535;                 // the objects hold 16-bit sizes
constexpr uint64_t kMaxRasterBytes = uint64_t(1) << 30;

struct Raster {
  uint32_t width = 0, height = 0;
  uint16_t xDpi = 0, yDpi = 0;
  uint16_t typeCode = 0;
  std::vector<KernelRgbQuad> palette;
  std::shared_ptr<std::vector<uint8_t>> pixels;      // null while not made or not loaded
};

bool IsKnownCode(uint16_t code);
int StorageBits(uint16_t code);                      // 1, 8 or 24; 0 for an unknown code
int RowBits(uint16_t code);                          // bits per pixel of transfer rows; 0 unknown
uint64_t StorageRowBytes(uint32_t width, uint16_t code);
uint64_t StorageBytes(uint32_t width, uint32_t height, uint16_t code);
uint64_t TransferStride(uint32_t pixels, uint16_t code);   // padded to 4 bytes
std::vector<KernelRgbQuad> DefaultPalette(uint16_t code);

// A pixel block of `bytes` with unspecified contents, for a caller that writes all of it;
// blocks of whole pages are recycled.
std::shared_ptr<std::vector<uint8_t>> NewPixels(size_t bytes);

// Switches the vector forms of the pixel loops off (on by default where the processor has
// them), so that tests can hold both forms against the plain ones.
void UseVectorLoops(bool on);

// Makes a white raster (bilevel 0 bits, gray and colour 255). False for a bad size or code.
bool MakeRaster(Raster& r, uint32_t width, uint32_t height, uint16_t xDpi, uint16_t yDpi, uint16_t code);
// Gives the raster pixels of its own before they are changed.
void MakeUnique(Raster& r);

using Progress = std::function<bool(int32_t done, int32_t total)>;   // false stops

// Rows of `rect` in the transfer form of `code`; flags 0xC0 in the low byte: bottom-up.
// `table`/`count`: the colour table the rows' indices refer to (none: the raster's own).
bool ReadRows(const Raster& r, const RasterRect& rect, uint16_t flags, uint16_t code,
              const KernelRgbQuad* table, int32_t count, uint8_t* buffer);
bool WriteRows(Raster& r, const RasterRect& rect, uint16_t flags, uint16_t code,
               const KernelRgbQuad* table, int32_t count, const uint8_t* buffer);

// Makes `out` the source's pixels in the type `code` (palette codes get a built palette).
bool ConvertType(const Raster& src, Raster& out, uint16_t code, const Progress& progress);
// Turns clockwise by quarter turns: 1 = 90 degrees clockwise, 2 = 180, 3 = 270 clockwise.
bool Rotate(Raster& r, int quarterTurns);
// `out` becomes the region of the source (same type, palette and resolution).
bool CopyRegion(const Raster& src, Raster& out, const RasterRect& rect);
// A palette of at most `room` entries for the raster's colours: exact when they fit.
bool BuildPalette(const Raster& r, KernelRgbQuad* out, int32_t room, int32_t* count);
// Orders a table dark to light and clears the fourth byte of each entry.
void AdjustPalette(KernelRgbQuad* table, int32_t count);

// Position of a note rectangle after the page turned clockwise (`w`, `h`: size before).
void RotateRect(int quarterTurns, uint32_t w, uint32_t h, int32_t& left, int32_t& top,
                uint16_t& width, uint16_t& height);

inline uint8_t Luma(uint8_t r, uint8_t g, uint8_t b) {
  if (r == g && g == b) return r;
  return uint8_t((r * 299u + g * 587u + b * 114u + 500u) / 1000u);
}

}  // namespace qivstore

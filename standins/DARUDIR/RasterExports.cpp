// DARUDIR.DLL: the raster library. The rasters are the image kernel's, so every entry point but
// the default palette passes to the kernel's raster entry points.
#include <windows.h>

#include "standins/REVUDIVU/RasterBridge.h"

// Gives each wrapper C linkage, the stdcall convention and a 32-bit result. The wrappers keep no
// state and hand the kernel's answer back unchanged.
#define R extern "C" int32_t __stdcall

// Shares one kernel entry point with the palette variant below; a null table with count 0 stands
// for a call without a colour table.
R RasterReadRows(ImageObject* image, const RasterRect* band, int32_t m, uint16_t flags, uint16_t code, void* buffer) {
  return QivRasterReadRows(image, band, m, flags, code, nullptr, 0, buffer);
}
R RasterReadRowsPalette(ImageObject* image, const RasterRect* band, int32_t m, uint16_t flags, uint16_t code,
                        const KernelRgbQuad* table, int32_t count, void* buffer) {
  return QivRasterReadRows(image, band, m, flags, code, table, count, buffer);
}
R RasterWriteRows(ImageObject* image, const RasterRect* band, int32_t m, uint16_t flags, uint16_t code, const void* buffer) {
  return QivRasterWriteRows(image, band, m, flags, code, nullptr, 0, buffer);
}
// This signature has no count, unlike the reading counterpart, so -1 goes to the kernel in its
// place, distinct from the 0 that RasterWriteRows passes.
R RasterWriteRowsPalette(ImageObject* image, const RasterRect* band, int32_t m, uint16_t flags, uint16_t code,
                         const KernelRgbQuad* table, const void* buffer) {
  return QivRasterWriteRows(image, band, m, flags, code, table, -1, buffer);
}
R RasterConvertType(ImageObject* source, ImageObject* target, uint16_t code) { return QivRasterConvertType(source, target, code); }
R RasterRotate(ImageObject* image, int32_t quarterTurns) { return QivRasterRotate(image, quarterTurns); }
R RasterCopyRegion(ImageObject* source, ImageObject* target, const RasterRect* region) {
  return QivRasterCopyRegion(source, target, region);
}
R RasterConvertInto(ImageObject* source, ImageObject* target, int32_t code) { return QivRasterConvertInto(source, target, code); }
R RasterConvertedInfo(ImageObject* image, int32_t code, int32_t* width, int32_t* height, int32_t* dpi, int32_t* outCode) {
  return QivRasterConvertedInfo(image, code, width, height, dpi, outCode);
}
R RasterBuildPalette(ImageObject* image, KernelRgbQuad* colours, int32_t room, int32_t* count) {
  return QivRasterBuildPalette(image, colours, room, count);
}
R RasterAdjustPalette(KernelRgbQuad* table, int32_t count) { return QivRasterAdjustPalette(table, count); }
R RasterSetProgressHook(int32_t zero, RasterProgressHook hook) { return QivRasterSetProgressHook(zero, hook); }

// The standard palette for pixels without a colour table: the 16 colours of the VGA palette,
// the 6 x 6 x 6 colour cube and a gray ramp; made once and kept for the process.
extern "C" void* __stdcall RasterDefaultPalette(void) {
  // Every caller gets this same handle, so one that deletes it leaves the others with a dead
  // palette. If creation fails it stays null and the next call tries again.
  static HPALETTE palette = nullptr;
  if (palette) return palette;
  // Laid out like LOGPALETTE, which declares a single entry, but with room for 256; hence the cast
  // at CreatePalette.
  struct { WORD version, count; PALETTEENTRY e[256]; } lp = {0x300, 0, {}};
  static const BYTE vga[16][3] = {{0, 0, 0}, {128, 0, 0}, {0, 128, 0}, {128, 128, 0}, {0, 0, 128}, {128, 0, 128},
                                  {0, 128, 128}, {192, 192, 192}, {128, 128, 128}, {255, 0, 0}, {0, 255, 0},
                                  {255, 255, 0}, {0, 0, 255}, {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
  int n = 0;
  for (auto& c : vga) lp.e[n++] = PALETTEENTRY{c[0], c[1], c[2], 0};
  // Blue runs fastest, in steps of 51 so that level 5 reaches 255. Colour (r, g, b) lands at 16 +
  // 36r + 6g + b: levels 1, 2, 3 give entry 67, which is (51, 102, 153).
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b) lp.e[n++] = PALETTEENTRY{BYTE(r * 51), BYTE(g * 51), BYTE(b * 51), 0};
  // The 16 + 216 entries so far put n at 232, leaving 24 grays: entry 232 is 0, entry 233 is 255 /
  // 23 = 11 and entry 255 is 255.
  while (n < 256) { BYTE v = BYTE((n - 232) * 255 / 23); lp.e[n++] = PALETTEENTRY{v, v, v, 0}; }
  lp.count = 256;
  palette = CreatePalette(reinterpret_cast<LOGPALETTE*>(&lp));
  return palette;
}

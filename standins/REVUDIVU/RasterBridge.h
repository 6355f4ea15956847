// REVUDIVU.DLL's raster entry points for DARUDIR.DLL: the rasters live in the kernel, so the
// raster library reaches them here (ordinal 1000 + the raster library's own ordinal).
#pragma once
#include "items/KernelApi.h"

extern "C" {
// These calls carry raster work across the DLL boundary into the one kernel that holds the pixels,
// so the image objects passed must be ones that kernel has set up. The number after each
// declaration is its export ordinal: 1110 serves the raster library's 110. Signatures must match
// their definitions exactly, since __stdcall callees pop their own arguments.
int32_t __stdcall QivRasterReadRows(ImageObject* image, const RasterRect* band, int32_t minusOne, uint16_t rowFlags,
                                    uint16_t typeCode, const KernelRgbQuad* table, int32_t count, void* buffer);  // 1110
int32_t __stdcall QivRasterWriteRows(ImageObject* image, const RasterRect* band, int32_t minusOne, uint16_t rowFlags,
                                     uint16_t typeCode, const KernelRgbQuad* table, int32_t count,
                                     const void* buffer);                                                        // 1113
int32_t __stdcall QivRasterConvertType(ImageObject* source, ImageObject* target, uint16_t code);                  // 1114
int32_t __stdcall QivRasterRotate(ImageObject* image, int32_t quarterTurns);                                      // 1025
int32_t __stdcall QivRasterCopyRegion(ImageObject* source, ImageObject* target, const RasterRect* region);        // 1125
// Answers 0 when an exception is caught, as does the next call; the others report a kernel status.
int32_t __stdcall QivRasterConvertInto(ImageObject* source, ImageObject* target, int32_t code);                   // 1219
int32_t __stdcall QivRasterConvertedInfo(ImageObject* image, int32_t code, int32_t* width, int32_t* height,
                                         int32_t* dpi, int32_t* outCode);                                         // 1220
int32_t __stdcall QivRasterBuildPalette(ImageObject* image, KernelRgbQuad* colours, int32_t room, int32_t* count); // 1063
// Changes the table in place; count may be 0 to 256.
int32_t __stdcall QivRasterAdjustPalette(KernelRgbQuad* table, int32_t count);                                    // 1132
// The first argument is ignored. One hook serves the whole DLL, and null removes it.
int32_t __stdcall QivRasterSetProgressHook(int32_t zero, RasterProgressHook hook);                                 // 1204
}

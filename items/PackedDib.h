// Packed DIBs made from image objects, row transfers between caller buffers and image objects in
// bands through the raster library, DIB type codes, image palettes and DIBs of GDI bitmaps.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "items/KernelApi.h"
#include "core/BuildLimits.h"

namespace qiv {

typedef int (__cdecl* RowProgressFn)(void* data, int percent);

// Flags of MakePackedDIBFromImage.
enum : uint32_t {
    DIB_FULL_OWN_TABLE = 0x200,   // full colour table for the image's own type
    DIB_16BIT_MEMORY = 0x400,     // block in 16-bit global memory for a 16-bit caller
};

// Flags of the row transfers.
enum : uint32_t {
    ROWS_BOTTOM_UP = 1,       // DIB order: the first row counts from the image's bottom
    ROWS_FIXED_TABLE = 4,     // read: against the white-first table; write: a fixed two-entry table
    ROWS_BLACK_FIRST = 0x10,  // with 4 on a write: the black-first table
    ROWS_REMAP_GRAY = 0x20,   // write: indices become the gray levels of the DIB's table
    ROWS_ALWAYS_COPY = 0x40,  // write: through the band buffer even when the strides agree
    ROWS_NO_TABLE = 0x80,     // write: without any colour table
};

constexpr uint32_t kBandBufferBytes = 65536;
constexpr uint32_t kBandLimit = 65535;          // bytes of one band
constexpr uint32_t kWriteBandRows = kImageSideLimit;
constexpr uint32_t kProgressBandBytes = 262144;

// The band buffer (64 KB, zero-filled moveable global memory), made on first use.
uint8_t* GetBandBuffer();
void FreeBandBuffer();

// A locked packed DIB of the image in the given type: header and colour table, room for `rows`
// rows (0: header and table only). Blocks whose rows take fewer than 128 bytes are zero-filled;
// larger ones have only the header and the table cleared. NULL on failure.
// With DIB_16BIT_MEMORY the block is 16-bit global memory (mapped; the 16:16 address kept in the
// current link item, which must exist).
BITMAPINFOHEADER* MakePackedDIBFromImage(ImageObject* image, uint32_t type, uint32_t flags, int resolutionAsStored,
                                         uint32_t rows, int fullTableRoom);
// Frees a DIB of MakePackedDIBFromImage made with these flags: a 16-bit block is taken from the
// current link item, unmapped and given back to the companion.
void FreePackedDIB(BITMAPINFOHEADER* dib, uint32_t flags);

int ReadRowsFromImage(uint8_t* buffer, uint32_t bufferStride, ImageObject* image, uint32_t type,
                      const BITMAPINFOHEADER* dib, uint32_t flags, uint32_t first, uint32_t count,
                      RowProgressFn progress, void* data);
int ReadRowsFromImageQuiet(uint8_t* buffer, uint32_t bufferStride, ImageObject* image, uint32_t type,
                           const BITMAPINFOHEADER* dib, uint32_t flags, uint32_t first, uint32_t count);

struct RowTransfer {
    const uint8_t* rows;
    uint32_t stride;
    ImageObject* image;
    uint32_t type;                  // ImgType of the rows
    const BITMAPINFOHEADER* dib;    // whose colour table applies, or NULL
    uint32_t flags;
    uint32_t first;
    uint32_t count;
    RowProgressFn progress;
    void* data;
};
int WriteRowsToImage(const RowTransfer& t);
// Writes every row of a locked packed DIB into the image from the given first row.
int WriteDIBToImage(ImageObject* image, uint32_t first, const BITMAPINFOHEADER* dib, RowProgressFn progress,
                    void* data);

// Kernel type code of a DIB, by its depth and (for 4 and 8 bits) whether its table is gray.
uint32_t DibKernelTypeCode(const BITMAPINFOHEADER* dib);
// 1 when the table of a 4- or 8-bit DIB is not the gray ramp in order.
int IsNonGrayPalette(const BITMAPINFOHEADER* dib);

int QuantizePalette(ImageObject* image, KernelRgbQuad* table, int32_t entries, int32_t* used, uint32_t type);
int ComputeImagePalette(ImageObject* image);

// A copy of the image in the wanted type, in a block of the maker's shared memory (release it
// with FreeSharedImageCopy), or NULL. `flags` and the progress go to the type conversion.
ImageObject* ConvertImageForItem(ImageObject* image, uint32_t type, uint32_t flags, RowProgressFn progress, void* data);
void FreeSharedImageCopy(ImageObject* image);

// A locked packed DIB (moveable global memory) of a GDI bitmap at the given resolution (200 dpi
// when 0), with an optional palette realised for the read; 16- and 32-bit bitmaps come back as
// 24 bits. NULL on failure.
BITMAPINFOHEADER* BitmapToDIB(HBITMAP bitmap, int dpi, HPALETTE palette);

// Rows [first, first + count) of an image as a locked packed DIB of the type (bilevel DIBs with
// black at index 0). `progress` may be NULL.
BITMAPINFOHEADER* ImageRowsToDIB(ImageObject* image, uint32_t type, uint32_t flags, uint32_t first, uint32_t count,
                                 RowProgressFn progress, void* data);

} // namespace qiv

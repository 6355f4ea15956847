// Bilevel conversion: error diffusion of a packed DIB and the adaptive threshold of a gray page.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "items/KernelApi.h"

namespace qiv {

// Progress callbacks (data, percent); an answer of 0 asks to stop.
typedef int (__cdecl* DibProgressFn)(void* data, int percent);
typedef int (WINAPI* AdaptiveProgressFn)(void* data, int percent);

// Threshold switch and configured threshold: with the switch off the diffusion uses 128.
void SetBilevelThresholdSwitch(int on);
void SetConfiguredBilevelThreshold(int threshold);
int GetConfiguredBilevelThreshold();
int CurrentDiffusionThreshold();

// ---------------------------------------------------------------------------------------------
// Error diffusion.

// A new locked 1-bit packed DIB in global memory (entry 0 white, 1 black) made from a locked
// packed DIB of 4, 8 or 24 bits, or NULL (unsuitable source, no memory, or stopped).
BITMAPINFOHEADER* ErrorDiffuseToBilevel(const BITMAPINFOHEADER* dib, DibProgressFn progress, void* data);

struct BilevelRowIo;
// The same diffusion over a page of `height` rows that come through `io` band by band from the
// top: 8-bit rows of the format's width, read against its colour table, and bilevel rows (bit 1
// black) written back as each band is done. The bits are those ErrorDiffuseToBilevel gives for
// the page as one DIB; the progress runs on its scale, band by band. 1 or 0 (rows written stay).
constexpr uint32_t kDiffusionBandBytes = 262144;
int ErrorDiffuseRows(const BITMAPINFOHEADER* format, uint32_t height, const BilevelRowIo& io, DibProgressFn progress,
                     void* data);

// The state of one diffusion, and its steps.
struct DiffusionState {
    int width = 0;
    uint8_t* errA = nullptr;   // two error rows of width + 2 entries, used in turn
    uint8_t* errB = nullptr;
    uint8_t* gray = nullptr;   // gray rows of width bytes (two, for a pair of rows)
    uint8_t* gray2 = nullptr;
    uint8_t* bits1 = nullptr;  // one byte per pixel (0x80 black) of the two rows of a pair
    uint8_t* bits2 = nullptr;
    uint8_t* block = nullptr;  // all six rows at fixed distances, for pages up to 65535 wide
    uint8_t lookup[256];       // gray of each colour-table index (indexed sources)
    uint8_t invert[256];       // identity, or 255 - v while the polarity is inverted
    bool identity = false;     // 8-bit indices are their own gray values (the gray ramp)
    int threshold = 128;
    int level = 0;             // L of the level rule
    int inverted = 0;
    bool prevIsA = false;
};
// Builds the weight tables on first use, allocates the rows and fills the lookup. 1 or 0.
int PrepareDiffusion(DiffusionState& st, const BITMAPINFOHEADER* dib, int threshold);
// Diffuses one source row (top to bottom order) into one packed output row.
void DiffuseRow(DiffusionState& st, const BITMAPINFOHEADER* dib, const uint8_t* srcRow, uint32_t srcStride,
                uint8_t* outRow);
// Two consecutive source rows at once (the second below the first), with the same result as two
// DiffuseRow calls: the second row runs one pixel behind the first.
void DiffuseRowPair(DiffusionState& st, const BITMAPINFOHEADER* dib, const uint8_t* srcRow1, const uint8_t* srcRow2,
                    uint32_t srcStride, uint8_t* outRow1, uint8_t* outRow2);
void FreeDiffusionState(DiffusionState& st);

// The four weight tables (i x 0.44, 0.31, 0.19, 0.06), built on first use.
struct DiffusionTables {
    uint8_t t44[256], t31[256], t19[256], t06[256];
};
const DiffusionTables& GetDiffusionTables();

// ---------------------------------------------------------------------------------------------
// Adaptive threshold.

// The 7 x 7 smoothing kernel.
extern const int kSmoothKernel[7][7];

// Row transfer of the adaptive threshold: rows [first, first + count) of the source as 8-bit gray
// rows of `stride` bytes, and bilevel rows (bit 1 black, high bit first) into the target.
struct BilevelRowIo {
    void* ctx;
    int (*readGray)(void* ctx, int first, int count, uint8_t* rows, int stride);         // 1 ok
    int (*writeBilevel)(void* ctx, int first, int count, const uint8_t* rows, int stride);  // 1 ok
};

// Limits of the page: at least 6 pixels wide and 10 rows high.
constexpr int kAdaptiveMinWidth = 6;
constexpr int kAdaptiveMinHeight = 10;
constexpr uint32_t kAdaptiveBandBytes = 102400;

// Both passes over a page of the given size and resolution through the row transfer. 1 or 0.
int AdaptiveThresholdRows(int width, int height, int dpi, const BilevelRowIo& io, AdaptiveProgressFn progress,
                          void* data);

// The adaptive threshold of a gray, palette or colour image into a new bilevel image of the same
// size: the new object is cleared, set up by the kernel and, on success, holds the raster.
int AdaptiveThreshold(ImageObject* source, ImageObject* target, AdaptiveProgressFn progress, void* data);
// Rows [first, first + n) of an image as 8-bit gray, and bilevel rows into an image.
int ReadGrayRows(ImageObject* image, int width, int first, int n, uint8_t* rows);
int WriteBilevelRows(ImageObject* image, int width, int first, int n, const uint8_t* rows);

// The row loops use the processor's vector unit where it has one (the same bits either way);
// off, they run the plain loops.
void UseVectorRowLoops(int on);

// The steps, exposed for the row engine's own use and its tests.
struct BlockGrid {
    int across = 0, down = 0;
    uint8_t* cells = nullptr;   // 2 bytes per block: {min, max}, then two 1-byte grids
};
void BuildBlockThresholds(BlockGrid& grid, const uint8_t** result);
// One gray row's smoothed values (7 rows starting at `rows`, each `stride` bytes apart).
void SmoothRow(const uint8_t* rows, int stride, int width, uint8_t* out);
// One kernel row applied to seven pixels of a gray row (column indices into the row).
int KernelRowSum(const uint8_t* row, int kernelRow, const int cols[7]);

} // namespace qiv

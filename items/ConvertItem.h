// Item conversion (link service 119): a new page item made from an item at another image type,
// another resolution, or with its visible notes burned into the pixels. The request becomes a
// plan of at most four steps, run in an order that keeps quality (notes before colour is reduced,
// resampling in the richer type), with progress across the steps. Resampling goes through the
// imaging toolkit (items/ImagingKit.h).
#pragma once
#include <windows.h>
#include <stddef.h>
#include <stdint.h>
#include "core/QivLinkTypes.h"
#include "items/KernelApi.h"

namespace qiv {

// What a link may pass to ConvertItem: 80 readable bytes.
enum ConvertOptionFlag : uint32_t {
    CVO_Mode = 2,             // mode holds 0 (threshold adaptively) or 1
    CVO_Progress = 0x200,     // progress and progressData are given
    CVO_Threshold = 0x2000,   // threshold is the bilevel threshold of the error diffusion
};
struct ConvertOptions {
    uint32_t size;                 // 0
    uint32_t flags;                // 4
    uint32_t mode;                 // 8
    ImageProgressProc progress;    // 12: (data, percent), answers 0 to stop
    void* progressData;            // 16
    int32_t threshold;             // 20
    uint32_t reserved[14];         // 24-79
};
constexpr uint32_t kConvertOptionsSize = 80;
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(ConvertOptions) == 80, "ConvertOptions is 80 bytes");
static_assert(offsetof(ConvertOptions, progress) == 12 && offsetof(ConvertOptions, threshold) == 20, "");
#endif

constexpr uint32_t MSG_HeaderNotLocked = 4036;   // the header DIB of the item cannot be locked

// The plan for a page of `sourceType` at `sourceDpi` to `type` at `dpi`: letters B (burn the
// notes), C (change the type), R (resample), X (resample to bilevel), ended by 0.
void BuildConversionPlan(wchar_t plan[5], uint32_t sourceType, uint32_t sourceDpi, uint32_t type, uint32_t dpi,
                         bool burn, uint32_t mode);

// The image resampled to `dpi` (bilevel: made bilevel in the same step) as a new image object in
// shared memory that the caller owns, or NULL. Progress goes to the published plan, when any.
ImageObject* ResampleImage(ImageObject* image, uint32_t dpi, bool bilevel);

extern "C" {
ItemRef* __cdecl ConvertItem(ItemRef* out, uint32_t kind, void* image, void* document, uint32_t burnFlags,
                             uint32_t type, uint32_t dpi, const ConvertOptions* options);   // 119
}

} // namespace qiv

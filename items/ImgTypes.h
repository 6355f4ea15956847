// Image types: the ImgType bits that links speak, the image kernel's type codes, bits per pixel,
// storage types, the preference lists that pick a target type for a mask, and the luma tables.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "items/KernelApi.h"

namespace qiv {

// One bit per image type; a set of acceptable types is a mask of these.
enum ImgType : uint32_t {
    IMG_BILEVEL = 1,
    IMG_GRAY4 = 2,    // gray, 16 levels
    IMG_GRAY8 = 4,    // gray, 256 levels
    IMG_PAL4 = 8,     // palette, 16 colours
    IMG_PAL8 = 16,    // palette, 256 colours
    IMG_RGB24 = 32,   // true colour, 24 bits
};
constexpr uint32_t kImgTypeMask = 0x3f;   // only these bits of a mask count

// Kernel type codes.
enum KernelTypeCode : uint32_t {
    KT_BILEVEL = 1,
    KT_GRAY8 = 2,
    KT_RGB24 = 3,
    KT_GRAY2 = 33,    // read only (from DIBs)
    KT_GRAY4 = 34,
    KT_PAL4 = 35,
    KT_PAL8 = 36,
    KT_RGB15 = 37,    // read only
    KT_RGB16 = 38,    // read only
    KT_RGB32 = 39,    // read only
};

// Type vocabulary. An argument outside the table ends the process through FatalBugcheck with
// the operation's own name.
uint32_t ImgTypeValue(uint32_t kernelCode);
uint32_t ImgTypeRuxCode(uint32_t type);
uint32_t ImgTypeBitsPerPixel(uint32_t type);
uint32_t ImgNBits(uint32_t type);           // same as ImgTypeBitsPerPixel
uint32_t ImgInternalType(uint32_t type);    // storage type: 1, 4 or 32
int IsColourType(uint32_t type);
int IsGrayType(uint32_t type);

// The order in which acceptable types are tried for a source type (0-terminated lists); the
// second-choice list never holds the source's own type. NULL for an unknown type.
const uint8_t* ImgPreferredTargets(uint32_t sourceType);
const uint8_t* ImgSecondChoiceTargets(uint32_t sourceType);

// The target pick for a source of the given type. Mask 0 keeps the own type. Answers 1 and
// writes the type into *mask, or 0 (mask left as it was) when the mask holds no preferred type.
int PickPreferredTypeFor(uint32_t sourceType, uint32_t* mask);
// PickPreferredTypeFor, else the first second-choice type the mask holds; never 0 (bugcheck).
uint32_t ImgBestApproxFor(uint32_t sourceType, uint32_t mask);
// The first second-choice target the mask holds, or 0.
uint32_t ImgSecondChoiceFor(uint32_t sourceType, uint32_t mask);

// Luma tables: red x 0.299, green x 0.587, blue x 0.114, built once at initialisation.
struct LumaTables {
    uint8_t r[256], g[256], b[256];
};
extern LumaTables g_luma;
int BuildLumaTables();            // called by the library's one-time initialisation; answers 1
void EnsureLumaTables();          // builds them when that has not happened yet

// Gray of a colour: the value itself when the three agree, else the sum of the luma entries,
// at most 255.
inline uint8_t RgbToGray(uint8_t red, uint8_t green, uint8_t blue) {
    if (red == green && green == blue) return red;
    unsigned s = unsigned(g_luma.r[red]) + g_luma.g[green] + g_luma.b[blue];
    return uint8_t(s > 255 ? 255 : s);
}
inline uint8_t ColorRefToGray(uint32_t colour) {
    return RgbToGray(uint8_t(colour), uint8_t(colour >> 8), uint8_t(colour >> 16));
}

// Gray of n pixels of a 24-bit row (blue, green, red order), through RgbToGray.
void RgbRowToGray(const uint8_t* bgr, uint8_t* gray, int n);
// The row loop works eight pixels at a time in vector registers where the processor has them
// and the luma tables are the ones its constants give; off, it takes the tables pixel by pixel.
// Set on when the tables are built.
void UseLumaVectorLoop(bool on);

// Global memory of the imaging code: moveable blocks, locked once; the locked pointer is what
// callers hold. NULL when memory is short. ImgFreeGlobal ignores NULL.
void* ImgAllocGlobal(uint32_t bytes);
void* ImgAllocGlobalZeroed(uint32_t bytes);
void ImgFreeGlobal(void* block);
// Band buffers of the bilevel conversion, from the maker's utility library (mode 3).
void* ImgAllocBand(uint32_t bytes);
void ImgFreeBand(void* block);

// table[i] = i x factor, rounded half away from zero and limited to 0..255. The product is
// rounded to a double before the half is judged, so the tables are the same on every FPU.
void ScaleByteTable(uint8_t* table, double factor);

// ---------------------------------------------------------------------------------------------
// Image objects.

typedef int (__cdecl* ImgProgressFn)(void* data, int percent);

// Conversion flags.
enum : uint32_t {
    CONVERT_FORCE = 0x100,                 // convert even when the own type is acceptable
    CONVERT_ADAPTIVE = 0x800,              // bilevel through the adaptive threshold
    CONVERT_CONFIGURED_THRESHOLD = 0x1000, // error diffusion with the configured threshold
};

uint32_t GetImageType(ImageObject* image);
uint32_t GetImageStorageType(ImageObject* image);
int32_t GetImageRowBytes(ImageObject* image);

int PickPreferredType(ImageObject* image, uint32_t* mask);
uint32_t ImgBestApprox(ImageObject* image, uint32_t mask);
int UpgradeTypeRequest(uint32_t* mask, ImageObject* image);

int SetUpImageLike(ImageObject* image, ImageObject* source, uint32_t type);
ImageObject* NewImageLike(ImageObject* source, uint32_t type);
ImageObject* CopyImageLike(ImageObject* source);
void ReleaseImageRaster(ImageObject* image);
void DeleteImageObject(ImageObject* image);
int IsImageLoaded(ImageObject* image);
int ChangeImageTypeInPlace(ImageObject* image, uint32_t type);
int CreateImageRaster(ImageObject* image, uint32_t width, uint32_t height, int32_t xDpi, int32_t yDpi,
                      const BITMAPINFOHEADER* dib);

ImageObject* ConvertImageToTypes(ImageObject* image, uint32_t* mask, int alwaysCopy, uint32_t flags,
                                 ImgProgressFn progress, void* data);
int EnsureImageType(ImageObject** image, uint32_t* mask, uint32_t flags, ImgProgressFn progress, void* data);
int ImgTypeDoConvert(ImageObject* target, ImageObject* source, uint32_t* mask, uint32_t flags,
                     ImgProgressFn progress, void* data);
int ConvertImageType(ImageObject* target, ImageObject* source, uint32_t type, uint32_t flags,
                     ImgProgressFn progress, void* data);
ImageObject* RotateImage(ImageObject* image, int angle, int copyFirst);

// Progress of the running type conversion (percent of its current step); 0 asks to stop.
int ReportConversionProgress(int percent);

} // namespace qiv

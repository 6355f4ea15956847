// Image types: mapping between ImgType bits and kernel type codes, target picks, luma tables.
#include "items/ImgTypes.h"
#include <windows.h>
#include <stdio.h>
#include "core/Bind.h"
#include "core/Memory.h"
#include "core/Progress.h"
#include "core/XQivUtil.h"
#include "items/Bilevel.h"
#include "items/PackedDib.h"
#include "DibHeader.h"
#include <string.h>
#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
#include <emmintrin.h>
#endif

namespace qiv {

// Maps image type bits to the kernel's type codes, depths and storage types, picks a target type
// for a mask of acceptable ones, and creates, converts, rotates and frees image objects. A pick
// tries the source's preferred list first; types found only in the second-choice list need a real
// conversion, which runs through ConvertImageType. That function sets up a fresh target, then
// hands over to the raster library, the adaptive threshold or a banded error diffusion, with
// progress kept in one shared record. The luma tables below serve gray conversion and must be
// built before RgbRowToGray is used.
LumaTables g_luma;
static bool g_lumaBuilt = false;

namespace {

// One image type: its ImgType bit, its kernel code, its nominal depth, and the type its raster is
// really stored in. The last two can differ: IMG_PAL8 counts as 8 bits but its raster is created
// as 24-bit colour.
struct TypeRow {
    uint32_t type, code, bits, storage;
};
const TypeRow kTypes[] = {
    {IMG_BILEVEL, KT_BILEVEL, 1, IMG_BILEVEL},
    {IMG_GRAY4, KT_GRAY4, 4, IMG_GRAY8},
    {IMG_GRAY8, KT_GRAY8, 8, IMG_GRAY8},
    {IMG_PAL4, KT_PAL4, 4, IMG_RGB24},
    {IMG_PAL8, KT_PAL8, 8, IMG_RGB24},
    {IMG_RGB24, KT_RGB24, 24, IMG_RGB24},
};

// Matches a single type bit exactly. A mask of two types, such as 12, finds no row, and the
// accessors built on this then end the process.
const TypeRow* FindType(uint32_t type) {
    for (const TypeRow& r : kTypes)
        if (r.type == type) return &r;
    return nullptr;
}

// Preference lists hold ImgType bits, best first, and end in 0. Each starts with the source's own
// type. Bilevel stands only in kPref1, so a gray or colour source never gets it as a preferred
// type.
const uint8_t kPref1[] = {1, 2, 8, 4, 16, 32, 0};
const uint8_t kPref2[] = {2, 8, 4, 16, 32, 0};
const uint8_t kPref4[] = {4, 16, 32, 2, 8, 0};
const uint8_t kPref8[] = {8, 16, 32, 4, 2, 0};
const uint8_t kPref16[] = {16, 32, 8, 4, 2, 0};
const uint8_t kPref32[] = {32, 16, 8, 4, 2, 0};

// Second-choice lists leave out the own type. For the gray and colour sources bilevel comes last,
// so it is taken only when the mask offers nothing better.
const uint8_t kSecond1[] = {2, 8, 4, 16, 32, 0};
const uint8_t kSecond2[] = {8, 4, 16, 32, 1, 0};
const uint8_t kSecond4[] = {16, 2, 8, 32, 1, 0};
const uint8_t kSecond8[] = {16, 32, 4, 2, 1, 0};
const uint8_t kSecond16[] = {32, 8, 4, 2, 1, 0};
const uint8_t kSecond32[] = {16, 8, 4, 2, 1, 0};

// The list's order decides, not the bit order: kPref4 with mask 34 (2 and 32) passes 4 and 16 and
// answers 32. A null list, from an unknown source type, answers 0.
uint32_t FirstInMask(const uint8_t* list, uint32_t mask) {
    if (!list) return 0;
    for (; *list; ++list)
        if (mask & *list) return *list;
    return 0;
}

} // namespace

// Several kernel codes fold into one type: 2-bit gray becomes IMG_GRAY4, and the 15, 16 and 32-bit
// codes become IMG_RGB24. Going back through ImgTypeRuxCode therefore need not give the code
// started from.
uint32_t ImgTypeValue(uint32_t code) {
    switch (code) {
    case KT_BILEVEL: return IMG_BILEVEL;
    case KT_GRAY2: case KT_GRAY4: return IMG_GRAY4;
    case KT_GRAY8: return IMG_GRAY8;
    case KT_PAL4: return IMG_PAL4;
    case KT_PAL8: return IMG_PAL8;
    case KT_RGB24: case KT_RGB15: case KT_RGB16: case KT_RGB32: return IMG_RGB24;
    }
    FatalBugcheck(L"ImgTypeValue");
}

uint32_t ImgTypeRuxCode(uint32_t type) {
    if (const TypeRow* r = FindType(type)) return r->code;
    FatalBugcheck(L"ImgTypeRuxCode");
}

uint32_t ImgTypeBitsPerPixel(uint32_t type) {
    if (const TypeRow* r = FindType(type)) return r->bits;
    FatalBugcheck(L"ImgTypeBitsPerPixel");
}

uint32_t ImgNBits(uint32_t type) {
    if (const TypeRow* r = FindType(type)) return r->bits;
    FatalBugcheck(L"ImgNBits");
}

uint32_t ImgInternalType(uint32_t type) {
    if (const TypeRow* r = FindType(type)) return r->storage;
    FatalBugcheck(L"ImgInternalType");
}

int IsColourType(uint32_t type) { return type == IMG_PAL4 || type == IMG_PAL8 || type == IMG_RGB24; }
int IsGrayType(uint32_t type) { return type == IMG_GRAY4 || type == IMG_GRAY8; }

const uint8_t* ImgPreferredTargets(uint32_t t) {
    switch (t) {
    case 1: return kPref1;
    case 2: return kPref2;
    case 4: return kPref4;
    case 8: return kPref8;
    case 16: return kPref16;
    case 32: return kPref32;
    }
    return nullptr;
}

const uint8_t* ImgSecondChoiceTargets(uint32_t t) {
    switch (t) {
    case 1: return kSecond1;
    case 2: return kSecond2;
    case 4: return kSecond4;
    case 8: return kSecond8;
    case 16: return kSecond16;
    case 32: return kSecond32;
    }
    return nullptr;
}

int PickPreferredTypeFor(uint32_t sourceType, uint32_t* mask) {
    if (*mask == 0) {
        *mask = sourceType;
        return 1;
    }
    // For a bilevel source and mask 40 (8 and 32), kPref1 is tried as 1, 2, 8, so the pick is
    // IMG_PAL4.
    uint32_t t = FirstInMask(ImgPreferredTargets(sourceType), *mask);
    if (!t) return 0;
    *mask = t;
    return 1;
}

uint32_t ImgSecondChoiceFor(uint32_t sourceType, uint32_t mask) {
    return FirstInMask(ImgSecondChoiceTargets(sourceType), mask);
}

uint32_t ImgBestApproxFor(uint32_t sourceType, uint32_t mask) {
    // Stray high bits are dropped first, so a mask holding nothing else becomes 0 and keeps the
    // source's own type.
    mask &= kImgTypeMask;
    uint32_t m = mask;
    // The pick works on the copy m. For an 8-bit gray source and mask 1 the preferred list finds
    // nothing, and the second-choice list gives bilevel.
    uint32_t t = PickPreferredTypeFor(sourceType, &m) ? m : ImgSecondChoiceFor(sourceType, mask);
    // For a known source type the two lists together hold all six types, so only an unknown source
    // type can end here.
    if (t == 0) FatalBugcheck(L"ImgBestApprox");
    return t;
}

namespace {

// The luma tables as the vector loop computes them: entry i of a table is (i x k + c) >> shift,
// with constants that give exactly the tables' rounded products. The loop is used only when
// this was checked against the tables as built.
struct LumaTerm {
    int32_t k, c, shift;
};
// Every k and c must fit a signed 16-bit half, because the multiply in GrayFour takes them that
// way. Green at shift 16 would need a k of about 38470, over 32767, hence its shift of 15. For 255
// the terms give 76, 150 and 29, which sum to 255.
const LumaTerm kRedTerm{19595, 32755, 16}, kGreenTerm{19231, 16989, 15}, kBlueTerm{7472, 32544, 16};
bool g_lumaTermsExact = false;

// Compares all 256 entries, since one differing entry would make the vector loop and the table
// loop disagree on some colour.
bool TermMatches(const LumaTerm& t, const uint8_t* table) {
    for (int32_t i = 0; i < 256; ++i)
        if (((i * t.k + t.c) >> t.shift) != table[i]) return false;
    return true;
}

#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
#define QIV_LUMA_VECTOR 1
bool HasSse2() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("sse2") != 0;
    }();
    return has;
}

// Copied bytewise because pixels lie three bytes apart and most words start off a 4-byte boundary.
inline uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// Gray of four pixels read as the words at their first bytes, in the four 32-bit lanes.
__attribute__((target("sse2"))) inline __m128i GrayFour(const uint8_t* p) {
    // Each lane holds blue, green, red and, in its top byte, the next pixel's blue. The masks
    // below remove that fourth byte.
    const __m128i v = _mm_unpacklo_epi64(
        _mm_unpacklo_epi32(_mm_cvtsi32_si128(int(Load32(p))), _mm_cvtsi32_si128(int(Load32(p + 3)))),
        _mm_unpacklo_epi32(_mm_cvtsi32_si128(int(Load32(p + 6))), _mm_cvtsi32_si128(int(Load32(p + 9)))));
    const __m128i low = _mm_set1_epi32(0xFF), one = _mm_set1_epi32(0x10000);
    const __m128i b = _mm_and_si128(v, low), g = _mm_and_si128(_mm_srli_epi32(v, 8), low);
    const __m128i r = _mm_and_si128(_mm_srli_epi32(v, 16), low);
    // Each channel beside a 1 in the high half: madd gives channel x k + c.
    const __m128i tr = _mm_srli_epi32(_mm_madd_epi16(_mm_or_si128(r, one), _mm_set1_epi32((kRedTerm.c << 16) | kRedTerm.k)), 16);
    const __m128i tg = _mm_srli_epi32(_mm_madd_epi16(_mm_or_si128(g, one), _mm_set1_epi32((kGreenTerm.c << 16) | kGreenTerm.k)), 15);
    const __m128i tb = _mm_srli_epi32(_mm_madd_epi16(_mm_or_si128(b, one), _mm_set1_epi32((kBlueTerm.c << 16) | kBlueTerm.k)), 16);
    const __m128i sum = _mm_add_epi32(_mm_add_epi32(tr, tg), tb);
    // Equal channels keep their value instead of the sum, as in RgbToGray. It matters through
    // rounding: 4, 4, 4 would sum to 1 + 2 + 0 = 3.
    const __m128i same = _mm_and_si128(_mm_cmpeq_epi32(b, g), _mm_cmpeq_epi32(g, r));
    return _mm_or_si128(_mm_and_si128(same, r), _mm_andnot_si128(same, sum));
}

// The first 8 x k pixels of a row, eight at a time; answers how many. The last pixel of the
// row is left to the caller, so no word read here passes the row's end.
__attribute__((target("sse2"))) int RgbRowToGrayVector(const uint8_t* p, uint8_t* gray, int n) {
    int x = 0;
    // The ninth pixel is needed because the last word read covers bytes 21 to 24, and byte 24
    // belongs to it. A row of 16 pixels therefore gets 8 here, and one of 17 gets 16.
    for (; x + 9 <= n; x += 8, p += 24, gray += 8) {
        const __m128i v = _mm_packs_epi32(GrayFour(p), GrayFour(p + 12));   // sums stay below 2^15
        _mm_storel_epi64(reinterpret_cast<__m128i*>(gray), _mm_packus_epi16(v, v));   // at most 255
    }
    return x;
}
#else
#define QIV_LUMA_VECTOR 0
#endif

} // namespace

// The vector loop, when usable, does the front of the row and the table loop the rest. Both give
// the same gray, so where the split falls does not show. A count of 0 or less writes nothing.
void RgbRowToGray(const uint8_t* p, uint8_t* gray, int n) {
#if QIV_LUMA_VECTOR
    if (g_lumaTermsExact && n > 0 && HasSse2()) {
        const int done = RgbRowToGrayVector(p, gray, n);
        p += 3 * done;
        gray += done;
        n -= done;
    }
#endif
    const uint8_t* lr = g_luma.r;
    const uint8_t* lg = g_luma.g;
    const uint8_t* lb = g_luma.b;
    // Finishes the pixels the vector loop left, or does the whole row when that loop is off.
    for (int x = 0; x < n; ++x, p += 3) {
        const unsigned b = p[0], g = p[1], r = p[2];
        unsigned v = unsigned(lr[r]) + lg[g] + lb[b];
        v = v > 255 ? 255 : v;
        gray[x] = uint8_t((r == g && g == b) ? r : v);
    }
}

void UseLumaVectorLoop(bool on) {
    // The request to switch on is granted only if all three terms reproduce the current tables.
    // Call it again after any change to g_luma, or the vector loop would go on with the old
    // factors.
    g_lumaTermsExact = on && TermMatches(kRedTerm, g_luma.r) && TermMatches(kGreenTerm, g_luma.g) &&
                       TermMatches(kBlueTerm, g_luma.b);
}

void ScaleByteTable(uint8_t* table, double factor) { BuildScaledByteTable(table, factor); }

void* ImgAllocGlobal(uint32_t bytes) { return AllocGlobal(bytes); }
void* ImgAllocGlobalZeroed(uint32_t bytes) { return AllocGlobalZeroed(bytes); }
void ImgFreeGlobal(void* block) {
    if (block) FreeGlobal(block);
}

void* ImgAllocBand(uint32_t bytes) { return VEZODOD_MemAlloc(bytes, XQIV_MEM_BAND_BUFFER); }
void ImgFreeBand(void* block) {
    if (block) VEZODOD_MemFree(block);
}

int BuildLumaTables() {
    ScaleByteTable(g_luma.r, 0.299);
    ScaleByteTable(g_luma.g, 0.587);
    ScaleByteTable(g_luma.b, 0.114);
    // Must follow the three table builds, since it checks the vector constants against the
    // finished tables.
    UseLumaVectorLoop(true);
    g_lumaBuilt = true;
    return 1;
}

void EnsureLumaTables() {
    if (!g_lumaBuilt) BuildLumaTables();
}

} // namespace qiv

// ---------------------------------------------------------------------------------------------
// Image objects


namespace qiv {

uint32_t GetImageType(ImageObject* image) { return ImgTypeValue(uint32_t(KernelGetTypeCode(image))); }
uint32_t GetImageStorageType(ImageObject* image) { return ImgInternalType(GetImageType(image)); }
int32_t GetImageRowBytes(ImageObject* image) { return KernelGetRowBytes(image, 0, -1, 0); }

int PickPreferredType(ImageObject* image, uint32_t* mask) {
    if (*mask == 0) {
        *mask = GetImageType(image);
        return 1;
    }
    return PickPreferredTypeFor(GetImageType(image), mask);
}

uint32_t ImgBestApprox(ImageObject* image, uint32_t mask) { return ImgBestApproxFor(GetImageType(image), mask); }

// Answers 1 and narrows the mask only when the best match is a step up: bilevel to anything else,
// or gray to colour. A bilevel image with mask 12 gets IMG_PAL4. An 8-bit gray image with mask 2
// answers 0, and the mask stays.
int UpgradeTypeRequest(uint32_t* mask, ImageObject* image) {
    const uint32_t own = GetImageType(image);
    if (*mask & own) return 0;
    const uint32_t c = ImgBestApproxFor(own, *mask);
    if (c == 0 || (c & own)) return 0;
    const bool upgrade = (own == IMG_BILEVEL && c != IMG_BILEVEL) || (IsGrayType(own) && IsColourType(c));
    if (!upgrade) return 0;
    *mask = c;
    return 1;
}

// Initialises the object and, given a source, creates a raster of the same size and resolution
// without copying pixels. Type 0 means the source's type. The memset forgets whatever the object
// held, so release an old raster before calling.
int SetUpImageLike(ImageObject* image, ImageObject* source, uint32_t type) {
    memset(image, 0, sizeof(ImageObject));
    KernelInitImage(image);
    image->userWord0 = 0;
    image->userWord1 = 0;
    if (!source) return 1;
    if (!type) type = GetImageType(source);
    KernelImageInfo info{};
    if (!KernelOk(KernelGetImageInfo(source, &info))) return 0;
    const uint32_t code = ImgTypeRuxCode(type);
    // The raster is created in the storage type and relabelled afterwards: for IMG_PAL8 it is made
    // as 24-bit colour, then gets the palette code and a depth of 8. A vertical resolution of 0
    // takes the horizontal one.
    if (!KernelOk(KernelCreateRaster(image, info.width, info.height, info.dpi, info.yDpi ? info.yDpi : info.dpi,
                                     int32_t(ImgTypeRuxCode(ImgInternalType(type))))))
        return 0;
    KernelSetTypeCode(image, uint16_t(code));
    image->bitsPerPixel = uint16_t(ImgTypeBitsPerPixel(type));
    // The palette is carried over only when both kernel codes are identical, as its entries belong
    // to that type.
    if (code == uint32_t(KernelGetTypeCode(source))) {
        int32_t n = 0;
        const KernelRgbQuad* p = KernelGetPalette(source, &n);
        if (p && n > 0) KernelSetPalette(image, p, n);
    }
    return 1;
}

// The caller owns the result and frees it with DeleteImageObject. A null source gives an
// initialised object with no raster, which the conversions below fill.
ImageObject* NewImageLike(ImageObject* source, uint32_t type) {
    auto* image = static_cast<ImageObject*>(AllocHeapZeroed(sizeof(ImageObject)));
    if (!image) return nullptr;
    if (!SetUpImageLike(image, source, type)) {
        DeleteImageObject(image);
        return nullptr;
    }
    return image;
}

ImageObject* CopyImageLike(ImageObject* source) { return NewImageLike(source, 0); }

// Gives up the raster but keeps the object itself, which can then be set up again.
void ReleaseImageRaster(ImageObject* image) {
    if (image) KernelReleasePage(image, kReleaseAll);
}

void DeleteImageObject(ImageObject* image) {
    if (!image) return;
    ReleaseImageRaster(image);
    FreeHeap(image);
}

int IsImageLoaded(ImageObject* image) { return image && image->loaded ? 1 : 0; }

int ChangeImageTypeInPlace(ImageObject* image, uint32_t type) {
    const uint32_t own = GetImageType(image);
    // Works only from a type that is its own storage type to one stored the same way: 8-bit to
    // 4-bit gray, or true colour to a palette type. The reverse, 4-bit to 8-bit gray, is refused.
    if (own != ImgInternalType(own) || ImgInternalType(type) != own) return 0;
    if (type == own) return 1;
    BITMAPINFOHEADER* table = nullptr;
    if (type == IMG_GRAY4 || type == IMG_PAL4 || type == IMG_PAL8) {
        // The colour table is made before the image is relabelled, so a failure here leaves the
        // image as it was.
        table = MakePackedDIBFromImage(image, type, 0, 1, 0, 0);
        if (!table) return 0;
    }
    KernelSetTypeCode(image, uint16_t(ImgTypeRuxCode(type)));
    image->bitsPerPixel = uint16_t(ImgTypeBitsPerPixel(type));
    int ok = 1;
    if (table) {
        // The colour table starts right behind the 40-byte header of the packed DIB.
        ok = KernelOk(KernelSetPalette(image, reinterpret_cast<const KernelRgbQuad*>(reinterpret_cast<uint8_t*>(table) + 40),
                                       int32_t(table->biClrUsed)));
        FreeGlobal(table);
    }
    return ok;
}

int CreateImageRaster(ImageObject* image, uint32_t width, uint32_t height, int32_t xDpi, int32_t yDpi,
                      const BITMAPINFOHEADER* dib) {
    // Without a DIB header the raster is bilevel.
    const uint32_t type = dib ? ImgTypeValue(DibKernelTypeCode(dib)) : IMG_BILEVEL;
    // The kernel call takes 16-bit sizes. Without this test a width of 65536 would be cut to 0 by
    // the cast.
    if (width == 0 || height == 0 || width > 0xFFFF || height > 0xFFFF) return 0;
    if (!KernelOk(KernelCreateRaster(image, uint16_t(width), uint16_t(height), xDpi, yDpi,
                                     int32_t(ImgTypeRuxCode(ImgInternalType(type))))))
        return 0;
    KernelSetTypeCode(image, uint16_t(ImgTypeRuxCode(type)));
    image->bitsPerPixel = uint16_t(ImgTypeBitsPerPixel(type));
    if (dib && dib->biBitCount <= 8 && dib->biClrUsed) {
        const uint32_t full = 1u << dib->biBitCount;
        // Limits the count to what the depth can index: 300 colours claimed at 8 bits become 256.
        // A biClrUsed of 0 sets no palette.
        const uint32_t n = dib->biClrUsed > full ? full : dib->biClrUsed;
        KernelSetPalette(image, reinterpret_cast<const KernelRgbQuad*>(reinterpret_cast<const uint8_t*>(dib) + 40),
                         int32_t(n));
    }
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Conversion

namespace {

// State of the running conversion. `lastReport` means something only once `reported` is set, and
// `driven` records that the host's pump was used and has to be put back at the end.
struct ConversionProgress {
    int step = 0;
    int steps = 1;
    ImgProgressFn callback = nullptr;
    void* data = nullptr;
    DWORD lastReport = 0;
    bool driven = false;
    bool reported = false;
};
// The adapters below carry no context, so they find the running conversion here. Conversions must
// not overlap: a second one started from a progress callback would reset this record.
ConversionProgress g_progress;

// Between bands of a conversion without a caller's callback the host's pump decides whether to
// go on.
int PumpConversionProgress(int value) { return PumpProgress(uint32_t(value)) != 0; }
void PumpConversionProgressDefault() { PumpProgressDefault(); }

int32_t QIV_KAPI RasterHookAdapter(int32_t done, int32_t total) {
    // MulDiv keeps a 64-bit product, so large row counts do not overflow, and it rounds: 2 of 3
    // gives 67. A total of 0 counts as finished.
    return ReportConversionProgress(total == 0 ? 100 : MulDiv(100, done, total));
}
int __cdecl DibProgressAdapter(void*, int percent) { return ReportConversionProgress(percent); }

// The rows of a diffusion: the source read as 8-bit gray rows against the table of `format`, and
// bilevel rows (the white-first table the raster library takes without one) into the target.
struct DiffusionRows {
    // The three pointers are borrowed for the length of the diffusion. ConvertImageType frees
    // `format` once ErrorDiffuseRows has returned.
    ImageObject* source;
    ImageObject* target;
    const BITMAPINFOHEADER* format;
    static int Read(void* ctx, int first, int count, uint8_t* rows, int stride) {
        auto* d = static_cast<DiffusionRows*>(ctx);
        return ReadRowsFromImageQuiet(rows, uint32_t(stride), d->source, IMG_GRAY8, d->format, 0, uint32_t(first),
                                      uint32_t(count));
    }
    static int Write(void* ctx, int first, int count, const uint8_t* rows, int stride) {
        auto* d = static_cast<DiffusionRows*>(ctx);
        RowTransfer t{};
        t.rows = rows;
        t.stride = uint32_t(stride);
        t.image = d->target;
        t.type = IMG_BILEVEL;
        t.first = uint32_t(first);
        t.count = uint32_t(count);
        return WriteRowsToImage(t);
    }
};
int WINAPI AdaptiveProgressAdapter(void*, int percent) { return ReportConversionProgress(percent); }

} // namespace

int ReportConversionProgress(int percent) {
    ConversionProgress& p = g_progress;
    // Spreads the percent of one step over all steps: 50 percent in step 1 (counted from 0) of 2
    // gives (50 + 100) / 2 = 75.
    const int overall = (percent + p.step * 100) / (p.steps ? p.steps : 1);
    // A caller's callback gets every report unthrottled, and its answer goes straight back to the
    // converter.
    if (p.callback) return p.callback(p.data, overall);
    const DWORD now = GetTickCount();
    // The pump runs at most every half second, except for the first report and for 100. A skipped
    // report answers 1, meaning go on. The unsigned difference stays right when the tick count
    // wraps.
    if (p.reported && now - p.lastReport < 500 && overall != 100) return 1;
    const int answer = PumpConversionProgress(overall);
    p.driven = true;
    p.reported = true;
    p.lastReport = now;
    return answer;
}

// `type` must be a single type bit; 0 is not taken as the source's type here, because
// ImgTypeRuxCode would end the process on it. The target's raster is released before the source is
// read, so the two must be different objects. On failure the target may hold a partial raster,
// which the caller releases.
int ConvertImageType(ImageObject* target, ImageObject* source, uint32_t type, uint32_t flags,
                     ImgProgressFn progress, void* data) {
    g_progress = ConversionProgress{};
    g_progress.callback = progress;
    g_progress.data = data;

    ReleaseImageRaster(target);
    int ok = SetUpImageLike(target, source, type);
    if (ok && type != IMG_BILEVEL) {
        const uint16_t code = uint16_t(ImgTypeRuxCode(type));
        // The hook is set just for this call and cleared on success and failure alike, so later
        // raster work does not report into this conversion.
        RasterSetProgressHook(0, &RasterHookAdapter);
        ok = RasterConvertType(source, target, code) == 0;
        if (ok) {
            KernelSetTypeCode(target, code);
            target->bitsPerPixel = uint16_t(ImgTypeBitsPerPixel(type));
        }
        RasterSetProgressHook(0, nullptr);
    } else if (ok && (flags & CONVERT_ADAPTIVE)) {
        // Drops the raster SetUpImageLike has just made, so the adaptive threshold starts from a
        // target without one.
        ReleaseImageRaster(target);
        ok = AdaptiveThreshold(source, target, &AdaptiveProgressAdapter, nullptr);
    } else if (ok) {
        // Error diffusion band by band: rows of the source read as 8-bit gray against the gray
        // table a DIB of the page would have, diffused from the top row and written into the new
        // image as bilevel rows. No copy of the whole page is made.
        KernelImageInfo info{};
        ok = KernelOk(KernelGetImageInfo(source, &info)) && info.height > 0;
        BITMAPINFOHEADER* format = ok ? MakePackedDIBFromImage(source, IMG_GRAY8, 0, 0, 0, 0) : nullptr;
        ok = format != nullptr;
        if (ok) {
            DiffusionRows rows{source, target, format};
            const BilevelRowIo io{&rows, &DiffusionRows::Read, &DiffusionRows::Write};
            // The switch is on only during the diffusion and is cleared on each way out, so the
            // setting does not carry over to the next conversion.
            if (flags & CONVERT_CONFIGURED_THRESHOLD) SetBilevelThresholdSwitch(1);
            ok = ErrorDiffuseRows(format, uint32_t(info.height), io, &DibProgressAdapter, nullptr) != 0;
            SetBilevelThresholdSwitch(0);
            FreeGlobal(format);
        }
    }
    SetBilevelThresholdSwitch(0);
    // Needed only if the pump ran; a conversion with a caller's callback never touched it.
    if (g_progress.driven) PumpConversionProgressDefault();
    return ok ? 1 : 0;
}

int ImgTypeDoConvert(ImageObject* target, ImageObject* source, uint32_t* mask, uint32_t flags,
                     ImgProgressFn progress, void* data) {
    // The second-choice list never offers the source's own type, so the mask must hold some other
    // type, or the process ends below. The mask is narrowed to the chosen type only on success.
    const uint32_t type = ImgSecondChoiceFor(GetImageType(source), *mask);
    if (type == 0 || target == source) FatalBugcheck(L"ImgTypeDoConvert");
    if (ConvertImageType(target, source, type, flags, progress, data)) {
        *mask = type;
        return 1;
    }
    ReleaseImageRaster(target);
    return 0;
}

ImageObject* ConvertImageToTypes(ImageObject* image, uint32_t* mask, int alwaysCopy, uint32_t flags,
                                 ImgProgressFn progress, void* data) {
    const int picked = PickPreferredType(image, mask);
    // The answer can be the caller's own image, so compare pointers before deleting either one.
    // Otherwise the result is a new object the caller owns.
    if (picked && !(flags & CONVERT_FORCE) && !alwaysCopy) return image;
    const bool copyOnly = picked && !(flags & CONVERT_FORCE);
    // A conversion sets its target up afresh in the new type: it gets no raster of the source's
    // type first, which it would only release again.
    ImageObject* copy = copyOnly ? CopyImageLike(image) : NewImageLike(nullptr, 0);
    if (!copy) return nullptr;
    int ok;
    // CopyImageLike gives only an empty raster of the right shape; the pixels come across here,
    // after the raster has been prepared.
    if (copyOnly)
        ok = KernelOk(KernelPrepareRaster(copy)) && KernelOk(KernelCopyRaster(copy, image));
    else
        ok = ImgTypeDoConvert(copy, image, mask, flags, progress, data);
    if (!ok) {
        DeleteImageObject(copy);
        return nullptr;
    }
    return copy;
}

int EnsureImageType(ImageObject** image, uint32_t* mask, uint32_t flags, ImgProgressFn progress, void* data) {
    if (PickPreferredType(*image, mask)) return 1;
    ImageObject* copy = NewImageLike(nullptr, 0);   // set up in the new type by the conversion
    if (!copy) return 0;
    if (!ImgTypeDoConvert(copy, *image, mask, flags, progress, data)) {
        DeleteImageObject(copy);
        return 0;
    }
    // The old image goes only after the conversion has succeeded, so on failure *image is still
    // valid. After success other pointers to the old object are dangling.
    DeleteImageObject(*image);
    *image = copy;
    return 1;
}

// Without copyFirst the image is turned in place and returned itself; with it the original stays
// untouched and the caller owns the copy. Angles other than 0, 90, 180 and 270, including -90 and
// 360, answer NULL.
ImageObject* RotateImage(ImageObject* image, int angle, int copyFirst) {
    int turns;
    switch (angle) {
    case 0: turns = 0; break;
    case 90: turns = 1; break;
    case 180: turns = 2; break;
    case 270: turns = 3; break;
    default: return nullptr;
    }
    ImageObject* target = image;
    if (copyFirst) {
        target = CopyImageLike(image);
        if (!target) return nullptr;
        if (!KernelOk(KernelPrepareRaster(target)) || !KernelOk(KernelCopyRaster(target, image))) {
            DeleteImageObject(target);
            return nullptr;
        }
    }
    if (turns && RasterRotate(target, turns) != 0) {
        // Only a copy made here is deleted on failure; the caller's image stays the caller's.
        if (target != image) DeleteImageObject(target);
        return nullptr;
    }
    return target;
}

} // namespace qiv

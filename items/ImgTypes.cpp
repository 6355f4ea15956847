// Image types: mapping between ImgType bits and kernel type codes, target picks, luma tables.
#include "items/ImgTypes.h"
#include <windows.h>
#include <stdio.h>

namespace qiv {

LumaTables g_luma;
static bool g_lumaBuilt = false;

// Until the core's bugcheck is linked in, the same visible end: a system-modal stop box and a
// fatal exit.
void ImgFatalBugcheck(const wchar_t* operation) {
    wchar_t text[300];
    _snwprintf(text, 299, L"Fatal Tessarine bugcheck: %ls", operation ? operation : L"");
    text[299] = 0;
    MessageBoxW(NULL, text, L"Corvanta Tessarine", MB_ICONSTOP | MB_SYSTEMMODAL);
    FatalAppExitW(0, L"Tessarine exiting...");
    ExitProcess(3);   // FatalAppExitW does not come back; this keeps the promise of noreturn
}

namespace {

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

const TypeRow* FindType(uint32_t type) {
    for (const TypeRow& r : kTypes)
        if (r.type == type) return &r;
    return nullptr;
}

const uint8_t kPref1[] = {1, 2, 8, 4, 16, 32, 0};
const uint8_t kPref2[] = {2, 8, 4, 16, 32, 0};
const uint8_t kPref4[] = {4, 16, 32, 2, 8, 0};
const uint8_t kPref8[] = {8, 16, 32, 4, 2, 0};
const uint8_t kPref16[] = {16, 32, 8, 4, 2, 0};
const uint8_t kPref32[] = {32, 16, 8, 4, 2, 0};

const uint8_t kSecond1[] = {2, 8, 4, 16, 32, 0};
const uint8_t kSecond2[] = {8, 4, 16, 32, 1, 0};
const uint8_t kSecond4[] = {16, 2, 8, 32, 1, 0};
const uint8_t kSecond8[] = {16, 32, 4, 2, 1, 0};
const uint8_t kSecond16[] = {32, 8, 4, 2, 1, 0};
const uint8_t kSecond32[] = {16, 8, 4, 2, 1, 0};

uint32_t FirstInMask(const uint8_t* list, uint32_t mask) {
    if (!list) return 0;
    for (; *list; ++list)
        if (mask & *list) return *list;
    return 0;
}

} // namespace

uint32_t ImgTypeValue(uint32_t code) {
    switch (code) {
    case KT_BILEVEL: return IMG_BILEVEL;
    case KT_GRAY2: case KT_GRAY4: return IMG_GRAY4;
    case KT_GRAY8: return IMG_GRAY8;
    case KT_PAL4: return IMG_PAL4;
    case KT_PAL8: return IMG_PAL8;
    case KT_RGB24: case KT_RGB15: case KT_RGB16: case KT_RGB32: return IMG_RGB24;
    }
    ImgFatalBugcheck(L"ImgTypeValue");
}

uint32_t ImgTypeRuxCode(uint32_t type) {
    if (const TypeRow* r = FindType(type)) return r->code;
    ImgFatalBugcheck(L"ImgTypeRuxCode");
}

uint32_t ImgTypeBitsPerPixel(uint32_t type) {
    if (const TypeRow* r = FindType(type)) return r->bits;
    ImgFatalBugcheck(L"ImgTypeBitsPerPixel");
}

uint32_t ImgNBits(uint32_t type) {
    if (const TypeRow* r = FindType(type)) return r->bits;
    ImgFatalBugcheck(L"ImgNBits");
}

uint32_t ImgInternalType(uint32_t type) {
    if (const TypeRow* r = FindType(type)) return r->storage;
    ImgFatalBugcheck(L"ImgInternalType");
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
    uint32_t t = FirstInMask(ImgPreferredTargets(sourceType), *mask);
    if (!t) return 0;
    *mask = t;
    return 1;
}

uint32_t ImgSecondChoiceFor(uint32_t sourceType, uint32_t mask) {
    return FirstInMask(ImgSecondChoiceTargets(sourceType), mask);
}

uint32_t ImgBestApproxFor(uint32_t sourceType, uint32_t mask) {
    mask &= kImgTypeMask;
    uint32_t m = mask;
    uint32_t t = PickPreferredTypeFor(sourceType, &m) ? m : ImgSecondChoiceFor(sourceType, mask);
    if (t == 0) ImgFatalBugcheck(L"ImgBestApprox");
    return t;
}

void ScaleByteTable(uint8_t* table, double factor) {
    for (int i = 0; i < 256; ++i) {
        // Rounded to a double first: the x87 unit would otherwise keep extra bits, and values such
        // as 25 x 0.06 would fall just below the half.
        volatile double product = i * factor;
        const double v = product;
        int t = int(v);                 // truncate towards zero
        double rest = v - t;
        if (rest >= 0.5) ++t;
        else if (rest <= -0.5) --t;
        table[i] = uint8_t(t < 0 ? 0 : t > 255 ? 255 : t);
    }
}

static void* AllocGlobalBlock(uint32_t bytes, UINT extra) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE | extra, bytes ? bytes : 1);
    if (!h) return nullptr;
    void* p = GlobalLock(h);
    if (!p) GlobalFree(h);
    return p;
}

void* ImgAllocGlobal(uint32_t bytes) { return AllocGlobalBlock(bytes, 0); }
void* ImgAllocGlobalZeroed(uint32_t bytes) { return AllocGlobalBlock(bytes, GMEM_ZEROINIT); }

void ImgFreeGlobal(void* block) {
    if (!block) return;
    HGLOBAL h = GlobalHandle(block);
    if (!h) return;
    GlobalUnlock(h);
    GlobalFree(h);
}

void* ImgAllocBand(uint32_t bytes) { return HeapAlloc(GetProcessHeap(), 0, bytes ? bytes : 1); }
void ImgFreeBand(void* block) {
    if (block) HeapFree(GetProcessHeap(), 0, block);
}

int BuildLumaTables() {
    ScaleByteTable(g_luma.r, 0.299);
    ScaleByteTable(g_luma.g, 0.587);
    ScaleByteTable(g_luma.b, 0.114);
    g_lumaBuilt = true;
    return 1;
}

void EnsureLumaTables() {
    if (!g_lumaBuilt) BuildLumaTables();
}

} // namespace qiv

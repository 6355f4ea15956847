// Bilevel conversion: error diffusion from a packed DIB and the adaptive threshold over gray rows.
#include "items/Bilevel.h"
#include "items/ImgTypes.h"
#include <stdlib.h>
#include <string.h>
#include <emmintrin.h>

// The row loops of this file run over whole pages.
#pragma GCC optimize("O3")

namespace qiv {

namespace {

int g_thresholdSwitch = 0;
int g_configuredThreshold = 128;

DiffusionTables g_diffTables;
bool g_diffTablesBuilt = false;

// The tables of the running diffusion at fixed addresses, so the row loops index them without
// holding a pointer: the weights, and the outcome of every pixel sum (0..511) under the level
// rule (error kept, next carry, bit).
struct DiffusionRule {
    uint8_t t06[256], t31[256], t19[256];
    uint8_t keep[512], carry[512], bit[512], mark[512];
    uint32_t spread[256];   // an error's three shares for the row below: T19 | T31 << 8 | T06 << 16
};

bool g_vectorLoops = true;

bool CpuHasSse2Diffusion() {
    static const bool has = __builtin_cpu_supports("sse2");
    return has && g_vectorLoops;
}
DiffusionRule g_rule;

// The three weights of the row above as the vector loop computes them: entry i of a table is
// (i x k + c) >> 15, with constants that give exactly the tables' rounded products. The loop is
// used only when this was checked against the tables of the running diffusion.
struct WeightTerm {
    int32_t k, c;
};
constexpr WeightTerm kTerm06{1965, 16800}, kTerm31{10158, 16500}, kTerm19{6226, 16500};
bool g_weightTermsExact = false;

bool WeightTermMatches(const WeightTerm& t, const uint8_t* table) {
    for (int32_t i = 0; i < 256; ++i)
        if (((i * t.k + t.c) >> 15) != table[i]) return false;
    return true;
}

// Room of one row in the diffusion's block (rows 6 and 7 hold 16-bit sums of a row).
constexpr int kPairRowRoom = 65536 + 64;

// Measurements of a packed DIB header.
uint32_t ColorCount(const BITMAPINFOHEADER* h) {
    if (h->biClrUsed) return h->biClrUsed;
    switch (h->biBitCount) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    }
    return 0;
}

uint32_t RowStride(uint32_t width, uint32_t bits) { return ((width * bits + 31) / 32) * 4; }

const RGBQUAD* ColorTable(const BITMAPINFOHEADER* h) {
    return reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(h) + 40);
}

const uint8_t* PixelRows(const BITMAPINFOHEADER* h) {
    return reinterpret_cast<const uint8_t*>(h) + 40 + 4 * ColorCount(h);
}

} // namespace

void SetBilevelThresholdSwitch(int on) { g_thresholdSwitch = on ? 1 : 0; }
void SetConfiguredBilevelThreshold(int t) { g_configuredThreshold = t < 0 ? 0 : t > 255 ? 255 : t; }
int GetConfiguredBilevelThreshold() { return g_configuredThreshold; }
int CurrentDiffusionThreshold() { return g_thresholdSwitch ? g_configuredThreshold : 128; }

const DiffusionTables& GetDiffusionTables() {
    if (!g_diffTablesBuilt) {
        ScaleByteTable(g_diffTables.t44, 0.44);
        ScaleByteTable(g_diffTables.t31, 0.31);
        ScaleByteTable(g_diffTables.t19, 0.19);
        ScaleByteTable(g_diffTables.t06, 0.06);
        g_diffTablesBuilt = true;
    }
    return g_diffTables;
}

// ---------------------------------------------------------------------------------------------
// Error diffusion

int PrepareDiffusion(DiffusionState& st, const BITMAPINFOHEADER* dib, int threshold) {
    GetDiffusionTables();
    EnsureLumaTables();
    const int bits = dib->biBitCount;
    if (dib->biWidth <= 0 || (bits != 4 && bits != 8 && bits != 24)) return 0;
    st.width = dib->biWidth;
    if (st.width <= kPairRowRoom - 64) {
        // One block: the rows lie at fixed distances, so the pair loop needs a single base.
        st.block = static_cast<uint8_t*>(calloc(8, kPairRowRoom));
        if (!st.block) return 0;
        st.errA = st.block;
        st.errB = st.block + kPairRowRoom;
        st.gray = st.block + 2 * kPairRowRoom;
        st.gray2 = st.block + 3 * kPairRowRoom;
        st.bits1 = st.block + 4 * kPairRowRoom;
        st.bits2 = st.block + 5 * kPairRowRoom;
    } else {
        const size_t errBytes = size_t(st.width) + 2;
        st.errA = static_cast<uint8_t*>(calloc(errBytes, 1));
        st.errB = static_cast<uint8_t*>(calloc(errBytes, 1));
        st.gray = static_cast<uint8_t*>(malloc(2 * size_t(st.width)));
        st.gray2 = st.gray ? st.gray + st.width : nullptr;
        if (!st.errA || !st.errB || !st.gray) {
            FreeDiffusionState(st);
            return 0;
        }
    }
    st.prevIsA = false;

    st.threshold = threshold < 0 ? 0 : threshold > 255 ? 255 : threshold;
    if (st.threshold > 128) {
        st.inverted = 1;
        st.level = (255 - st.threshold) * 2;
    } else {
        st.inverted = 0;
        st.level = st.threshold * 2 > 255 ? 255 : st.threshold * 2;
    }
    for (int v = 0; v < 256; ++v) st.invert[v] = uint8_t(st.inverted ? 255 - v : v);
    // The level rule and the carry of every possible sum, so the row loop only adds and looks up.
    const DiffusionTables& T = g_diffTables;
    memcpy(g_rule.t06, T.t06, 256);
    memcpy(g_rule.t31, T.t31, 256);
    memcpy(g_rule.t19, T.t19, 256);
    for (int sum = 0; sum < 512; ++sum) {
        const int ge = sum >= st.level;
        int e = ge ? sum - st.level : sum;
        e = e > 255 ? 255 : e;
        g_rule.keep[sum] = uint8_t(e);
        g_rule.carry[sum] = T.t44[e];
        g_rule.bit[sum] = uint8_t(ge ^ (st.inverted ? 0 : 1));
        g_rule.mark[sum] = uint8_t(g_rule.bit[sum] << 7);
    }
    for (int e = 0; e < 256; ++e)
        g_rule.spread[e] = uint32_t(T.t19[e]) | uint32_t(T.t31[e]) << 8 | uint32_t(T.t06[e]) << 16;
    g_weightTermsExact = WeightTermMatches(kTerm06, g_rule.t06) && WeightTermMatches(kTerm31, g_rule.t31) &&
                         WeightTermMatches(kTerm19, g_rule.t19);

    memset(st.lookup, 0, sizeof st.lookup);
    if (bits != 24) {
        uint32_t n = ColorCount(dib);
        const uint32_t full = 1u << bits;
        if (n > full) n = full;   // a longer table than the depth can index is not read past 2^bits
        const RGBQUAD* tbl = ColorTable(dib);
        for (uint32_t i = 0; i < n; ++i)
            st.lookup[i] = st.invert[RgbToGray(tbl[i].rgbRed, tbl[i].rgbGreen, tbl[i].rgbBlue)];
        st.identity = bits == 8;
        for (int i = 0; i < 256 && st.identity; ++i) st.identity = st.lookup[i] == i;
    }
    return 1;
}

void FreeDiffusionState(DiffusionState& st) {
    if (st.block) {
        free(st.block);
    } else {
        free(st.errA);
        free(st.errB);
        free(st.gray);
    }
    st.block = st.errA = st.errB = st.gray = st.gray2 = st.bits1 = st.bits2 = nullptr;
}

namespace {

// Pixels of a source row the diffusion reads (0 leaves the row white).
int DiffusionPixels(const DiffusionState& st, const BITMAPINFOHEADER* dib, uint32_t srcStride) {
    const int bits = dib->biBitCount;
    uint32_t bytes = (uint32_t(bits) * uint32_t(st.width) + 7) / 8;
    if (srcStride < bytes) bytes = srcStride;
    const uint32_t count = bits == 4 ? bytes * 2 : bits == 24 ? bytes / 3 : bytes;
    return count > uint32_t(st.width) ? st.width : int(count);
}

void BuildGrayRow(const DiffusionState& st, int bits, const uint8_t* src, int n, uint8_t* g) {
    if (st.identity) {
        memcpy(g, src, size_t(n));
    } else if (bits == 8) {
        const uint8_t* lut = st.lookup;
        for (int x = 0; x < n; ++x) g[x] = lut[src[x]];
    } else if (bits == 4) {
        const uint8_t* lut = st.lookup;
        int x = 0;
        for (; x + 1 < n; x += 2) {
            const uint8_t b = src[x >> 1];
            g[x] = lut[b >> 4];
            g[x + 1] = lut[b & 15];
        }
        if (x < n) g[x] = lut[src[x >> 1] >> 4];
    } else {
        RgbRowToGray(src, g, n);
        if (st.inverted)
            for (int x = 0; x < n; ++x) g[x] = uint8_t(255 - g[x]);
    }
}

} // namespace

void DiffuseRow(DiffusionState& st, const BITMAPINFOHEADER* dib, const uint8_t* src, uint32_t srcStride,
                uint8_t* out) {
    const int width = st.width;
    memset(out, 0, size_t((width + 7) / 8));
    const int n = DiffusionPixels(st, dib, srcStride);
    if (n == 0) return;
    uint8_t* g = st.gray;
    BuildGrayRow(st, dib->biBitCount, src, n, g);

    // Error rows: the one used last becomes the previous row.
    uint8_t* prev = st.prevIsA ? st.errA : st.errB;
    uint8_t* cur = st.prevIsA ? st.errB : st.errA;
    st.prevIsA = !st.prevIsA;
    cur[0] = 0;

    // Sums reach at most 255 + 15 + 79 + 48 (gray and the previous row) + 112 (carry) = 509.
    const auto& t06 = g_rule.t06;
    const auto& t31 = g_rule.t31;
    const auto& t19 = g_rule.t19;
    const auto& keep = g_rule.keep;
    const auto& nextCarry = g_rule.carry;
    const auto& bit = g_rule.bit;
    unsigned carry = 0;
    unsigned acc = 0;
    int x = 0;
    for (; x < n; ++x) {
        const unsigned sum = unsigned(g[x]) + t06[prev[x]] + t31[prev[x + 1]] + t19[prev[x + 2]] + carry;
        carry = nextCarry[sum];
        cur[x + 1] = keep[sum];
        acc = (acc << 1) | bit[sum];
        if ((x & 7) == 7) {
            out[x >> 3] = uint8_t(acc);
            acc = 0;
        }
    }
    if (n & 7) out[n >> 3] = uint8_t(acc << (8 - (n & 7)));
}

namespace {

// The pair loop over gray values taken through `gray1`/`gray2` (indexable by pixel).
template <typename Gray1, typename Gray2>
void DiffusePairLoop(DiffusionState& st, int n, Gray1 gray1, Gray2 gray2, uint8_t* out1, uint8_t* out2) {
    // Row 1 reads P (the row above it) and writes Q; row 2 reads Q and writes P in place, one
    // pixel behind: pixel j of row 2 needs Q up to entry j + 2, which row 1 wrote at pixel j + 1,
    // and overwrites P[j + 1], which row 1 read last at pixel j + 1.
    uint8_t* P = st.prevIsA ? st.errA : st.errB;
    uint8_t* Q = st.prevIsA ? st.errB : st.errA;
    Q[0] = 0;
    const auto& t06 = g_rule.t06;
    const auto& t31 = g_rule.t31;
    const auto& t19 = g_rule.t19;
    const auto& keep = g_rule.keep;
    const auto& nextCarry = g_rule.carry;
    const auto& bit = g_rule.bit;
    unsigned c1 = 0, c2 = 0, acc1 = 0, acc2 = 0;
    auto step1 = [&](int x) {
        const unsigned sum = unsigned(gray1(x)) + t06[P[x]] + t31[P[x + 1]] + t19[P[x + 2]] + c1;
        c1 = nextCarry[sum];
        Q[x + 1] = keep[sum];
        acc1 = (acc1 << 1) | bit[sum];
        if ((x & 7) == 7) {
            out1[x >> 3] = uint8_t(acc1);
            acc1 = 0;
        }
    };
    auto step2 = [&](int x) {
        const unsigned sum = unsigned(gray2(x)) + t06[Q[x]] + t31[Q[x + 1]] + t19[Q[x + 2]] + c2;
        c2 = nextCarry[sum];
        P[x + 1] = keep[sum];
        acc2 = (acc2 << 1) | bit[sum];
        if ((x & 7) == 7) {
            out2[x >> 3] = uint8_t(acc2);
            acc2 = 0;
        }
    };
    step1(0);
    P[0] = 0;
    for (int x = 1; x < n; ++x) {
        step1(x);
        step2(x - 1);
    }
    step2(n - 1);
    if (n & 7) {
        out1[n >> 3] = uint8_t(acc1 << (8 - (n & 7)));
        out2[n >> 3] = uint8_t(acc2 << (8 - (n & 7)));
    }
    // P holds the second row's errors: it stays the previous row for what follows.
}

} // namespace

namespace {

__attribute__((target("sse2"))) inline __m128i WeightedSse2(__m128i v16, const WeightTerm& t) {
    // Each value beside a 1 in the high half: madd gives value x k + c in every 32-bit lane.
    const __m128i one = _mm_set1_epi16(1), kc = _mm_set1_epi32(int32_t(uint32_t(t.c) << 16 | uint32_t(t.k)));
    const __m128i lo = _mm_srli_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(v16, one), kc), 15);
    const __m128i hi = _mm_srli_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(v16, one), kc), 15);
    return _mm_packs_epi32(lo, hi);
}

// sums[x] = g[x] + T06(p[x]) + T31(p[x + 1]) + T19(p[x + 2]) for the first 8 x k pixels;
// answers how many. Rows of the block have room past their end for the loads.
__attribute__((target("sse2"))) int RowAboveSumsSse2(const uint8_t* g, const uint8_t* p, int n, uint16_t* sums) {
    const __m128i zero = _mm_setzero_si128();
    int x = 0;
    for (; x + 8 <= n; x += 8) {
        auto widen = [&](const uint8_t* q) {
            return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q)), zero);
        };
        __m128i v = widen(g + x);
        v = _mm_add_epi16(v, WeightedSse2(widen(p + x), kTerm06));
        v = _mm_add_epi16(v, WeightedSse2(widen(p + x + 1), kTerm31));
        v = _mm_add_epi16(v, WeightedSse2(widen(p + x + 2), kTerm19));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + x), v);
    }
    return x;
}

// The pair loop over the block: every row at a fixed distance from one base, so that the two
// carries stay in registers. P (the row above the pair) is row `kP` of the block, Q the other.
template <int kP>
void DiffusePairBlock(DiffusionState& st, int n) {
    constexpr int kQ = kP ? 0 : kPairRowRoom;
    constexpr int kG1 = 2 * kPairRowRoom, kG2 = 3 * kPairRowRoom;
    constexpr int kB1 = 4 * kPairRowRoom, kB2 = 5 * kPairRowRoom, kBase1 = 6 * kPairRowRoom;
    uint8_t* const b = st.block;
    const auto& t06 = g_rule.t06;
    const auto& t31 = g_rule.t31;
    const auto& t19 = g_rule.t19;
    const auto& keep = g_rule.keep;
    const auto& nextCarry = g_rule.carry;
    const auto& mark = g_rule.mark;
    // Row 1's sums before its carry: its gray and the row above, all known before the pair
    // starts. The pair loop then carries only what depends on the pixel before.
    uint16_t* const base1 = reinterpret_cast<uint16_t*>(b + kBase1);
    const int done = g_weightTermsExact && CpuHasSse2Diffusion() ? RowAboveSumsSse2(b + kG1, b + kP, n, base1) : 0;
    for (int x = done; x < n; ++x)
        base1[x] = uint16_t(b[kG1 + x] + t06[b[kP + x]] + t31[b[kP + x + 1]] + t19[b[kP + x + 2]]);
    b[kQ] = 0;
    unsigned c1 = 0, c2 = 0;
    {
        const unsigned sum = base1[0];
        c1 = nextCarry[sum];
        b[kQ + 1] = keep[sum];
        b[kB1] = mark[sum];
    }
    b[kP] = 0;
    // Row 2's shares of the row above it, gathered as row 1 makes that row: byte lane 0 holds
    // the pixel being finished, lane 1 the next, lane 2 the one after. Each error adds its three
    // shares at once; no lane reaches 256 (15 + 79 + 48).
    const auto& spread = g_rule.spread;
    uint32_t pipe = uint32_t(t06[b[kQ]] + t31[b[kQ + 1]]) | uint32_t(t06[b[kQ + 1]]) << 8;
    // Unrolled, the loop runs out of registers and the carries go through the stack.
#pragma GCC unroll 1
    for (int x = 1; x < n; ++x) {
        const unsigned s1 = base1[x] + c1;
        c1 = nextCarry[s1];
        const unsigned k1 = keep[s1];
        b[kQ + x + 1] = uint8_t(k1);
        b[kB1 + x] = mark[s1];
        pipe += spread[k1];
        const unsigned s2 = unsigned(b[kG2 + x - 1]) + (pipe & 0xFF) + c2;
        pipe >>= 8;
        c2 = nextCarry[s2];
        b[kP + x] = keep[s2];
        b[kB2 + x - 1] = mark[s2];
    }
    const int x = n;
    pipe += spread[b[kQ + x + 1]];
    const unsigned s2 = unsigned(b[kG2 + x - 1]) + (pipe & 0xFF) + c2;
    b[kP + x] = keep[s2];
    b[kB2 + x - 1] = mark[s2];
}

__attribute__((target("sse2"))) void PackMarksSse2(const uint8_t* marks, int n, uint8_t* out, const uint8_t* reverse) {
    int x = 0;
    for (; x + 16 <= n; x += 16) {
        const int m = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(marks + x)));
        out[x >> 3] = reverse[m & 0xff];
        out[(x >> 3) + 1] = reverse[(m >> 8) & 0xff];
    }
    for (; x < n; ++x)
        if (marks[x]) out[x >> 3] |= uint8_t(0x80 >> (x & 7));
}

// Pixel marks (0x80 black) into packed bits, high bit first; `out` is clear.
void PackMarks(const uint8_t* marks, int n, uint8_t* out) {
    static const uint8_t* reverse = [] {
        static uint8_t t[256];
        for (int i = 0; i < 256; ++i) {
            int r = 0;
            for (int k = 0; k < 8; ++k) r |= ((i >> k) & 1) << (7 - k);
            t[i] = uint8_t(r);
        }
        return t;
    }();
    if (CpuHasSse2Diffusion()) {
        PackMarksSse2(marks, n, out, reverse);
        return;
    }
    for (int x = 0; x < n; ++x)
        if (marks[x]) out[x >> 3] |= uint8_t(0x80 >> (x & 7));
}

} // namespace

void DiffuseRowPair(DiffusionState& st, const BITMAPINFOHEADER* dib, const uint8_t* src1, const uint8_t* src2,
                    uint32_t srcStride, uint8_t* out1, uint8_t* out2) {
    const int n = DiffusionPixels(st, dib, srcStride);
    if (n == 0 || n != st.width) {   // rows the pair loop does not cover fully go one by one
        DiffuseRow(st, dib, src1, srcStride, out1);
        DiffuseRow(st, dib, src2, srcStride, out2);
        return;
    }
    memset(out1, 0, size_t((n + 7) / 8));
    memset(out2, 0, size_t((n + 7) / 8));
    if (st.block) {
        BuildGrayRow(st, dib->biBitCount, src1, n, st.gray);
        BuildGrayRow(st, dib->biBitCount, src2, n, st.gray2);
        if (st.prevIsA) DiffusePairBlock<0>(st, n);
        else DiffusePairBlock<kPairRowRoom>(st, n);
        PackMarks(st.bits1, n, out1);
        PackMarks(st.bits2, n, out2);
        return;
    }
    if (dib->biBitCount == 8) {   // 8-bit indices go through the lookup inside the loop
        const uint8_t* lut = st.lookup;
        auto g1 = [src1, lut](int x) { return lut[src1[x]]; };
        auto g2 = [src2, lut](int x) { return lut[src2[x]]; };
        DiffusePairLoop(st, n, g1, g2, out1, out2);
        return;
    }
    uint8_t* r1 = st.gray;
    uint8_t* r2 = st.gray2;
    BuildGrayRow(st, dib->biBitCount, src1, n, r1);
    BuildGrayRow(st, dib->biBitCount, src2, n, r2);
    auto g1 = [r1](int x) { return r1[x]; };
    auto g2 = [r2](int x) { return r2[x]; };
    DiffusePairLoop(st, n, g1, g2, out1, out2);
}

BITMAPINFOHEADER* ErrorDiffuseToBilevel(const BITMAPINFOHEADER* dib, DibProgressFn progress, void* data) {
    if (!dib || dib->biSize < 40 || dib->biHeight <= 0 || dib->biWidth <= 0) return nullptr;
    if (progress && !progress(data, 0)) return nullptr;

    DiffusionState st;
    if (!PrepareDiffusion(st, dib, CurrentDiffusionThreshold())) return nullptr;
    if (progress && !progress(data, 25)) {
        FreeDiffusionState(st);
        return nullptr;
    }

    const uint32_t width = uint32_t(dib->biWidth);
    const uint32_t height = uint32_t(dib->biHeight);
    const uint32_t outStride = ((width + 31) / 32) * 4;
    const uint64_t total = uint64_t(height) * outStride + 64;
    if (total > 0x7fffffffu) {
        FreeDiffusionState(st);
        return nullptr;
    }
    auto* out = static_cast<BITMAPINFOHEADER*>(ImgAllocGlobal(uint32_t(total)));
    if (!out) {
        FreeDiffusionState(st);
        return nullptr;
    }
    memset(out, 0, 48);
    out->biSize = 40;
    out->biWidth = dib->biWidth;
    out->biHeight = dib->biHeight;
    out->biPlanes = 1;
    out->biBitCount = 1;
    out->biCompression = BI_RGB;
    out->biSizeImage = 0;
    out->biXPelsPerMeter = dib->biXPelsPerMeter;
    out->biYPelsPerMeter = dib->biYPelsPerMeter;
    auto* tbl = reinterpret_cast<RGBQUAD*>(reinterpret_cast<uint8_t*>(out) + 40);
    tbl[0] = RGBQUAD{255, 255, 255, 0};
    tbl[1] = RGBQUAD{0, 0, 0, 0};
    uint8_t* outRows = reinterpret_cast<uint8_t*>(out) + 48;

    const uint32_t srcStride = RowStride(width, dib->biBitCount);
    const uint8_t* srcRows = PixelRows(dib);
    int last = 25;
    bool ok = true;
    // From the image's top row (the DIB's last) down to its bottom row, two rows at a time.
    auto report = [&](uint32_t r) {   // after row r (rows finished before it: r)
        if (!progress) return true;
        const int p = int((uint64_t(r) * 100 / height) * 3 / 4 + 25);
        if (p <= last + 4) return true;
        last = p;
        return progress(data, p) != 0;
    };
    const uint32_t padFrom = (width + 7) / 8;
    uint32_t r = 0;
    while (ok && r < height) {
        const uint32_t dibRow = height - 1 - r;
        uint8_t* o = outRows + size_t(dibRow) * outStride;
        if (r + 1 < height) {
            uint8_t* o2 = o - outStride;
            DiffuseRowPair(st, dib, srcRows + size_t(dibRow) * srcStride, srcRows + size_t(dibRow - 1) * srcStride,
                           srcStride, o, o2);
            // The rows' padding is cleared too, so no stale memory goes out with the page.
            memset(o + padFrom, 0, outStride - padFrom);
            memset(o2 + padFrom, 0, outStride - padFrom);
            ok = report(r) && report(r + 1);
            r += 2;
        } else {
            DiffuseRow(st, dib, srcRows + size_t(dibRow) * srcStride, srcStride, o);
            memset(o + padFrom, 0, outStride - padFrom);
            ok = report(r);
            r += 1;
        }
    }
    FreeDiffusionState(st);
    if (ok && progress && !progress(data, 100)) ok = false;
    if (!ok) {
        ImgFreeGlobal(out);
        return nullptr;
    }
    return out;
}

int ErrorDiffuseRows(const BITMAPINFOHEADER* format, uint32_t height, const BilevelRowIo& io, DibProgressFn progress,
                     void* data) {
    if (!format || format->biSize < 40 || format->biWidth <= 0 || format->biBitCount != 8 || height == 0 ||
        height > 0x7fffffffu || !io.readGray || !io.writeBilevel)
        return 0;
    if (progress && !progress(data, 0)) return 0;

    DiffusionState st;
    if (!PrepareDiffusion(st, format, CurrentDiffusionThreshold())) return 0;
    if (progress && !progress(data, 25)) {
        FreeDiffusionState(st);
        return 0;
    }
    const uint32_t width = uint32_t(format->biWidth);
    const uint32_t srcStride = RowStride(width, 8);
    const uint32_t outStride = ((width + 31) / 32) * 4;
    // Bands of an even number of rows, so that every pair of rows lies in one band.
    uint32_t bandRows = (kDiffusionBandBytes / srcStride) & ~1u;
    if (bandRows < 2) bandRows = 2;
    if (bandRows > height) bandRows = height + (height & 1);
    uint8_t* in = static_cast<uint8_t*>(malloc(size_t(srcStride) * bandRows));
    uint8_t* out = static_cast<uint8_t*>(malloc(size_t(outStride) * bandRows));
    bool ok = in && out;

    int last = 25;
    auto report = [&](uint32_t done) {
        if (!progress) return true;
        const int p = int((uint64_t(done) * 100 / height) * 3 / 4 + 25);
        if (p <= last + 4) return true;
        last = p;
        return progress(data, p) != 0;
    };
    const uint32_t padFrom = (width + 7) / 8;
    for (uint32_t top = 0; ok && top < height; top += bandRows) {
        const uint32_t n = height - top < bandRows ? height - top : bandRows;
        ok = io.readGray(io.ctx, int(top), int(n), in, int(srcStride)) != 0;
        for (uint32_t i = 0; ok && i < n; i += 2) {
            uint8_t* o = out + size_t(i) * outStride;
            const uint8_t* src = in + size_t(i) * srcStride;
            if (i + 1 < n) {
                DiffuseRowPair(st, format, src, src + srcStride, srcStride, o, o + outStride);
                memset(o + outStride + padFrom, 0, outStride - padFrom);
            } else {
                DiffuseRow(st, format, src, srcStride, o);
            }
            memset(o + padFrom, 0, outStride - padFrom);
        }
        ok = ok && io.writeBilevel(io.ctx, int(top), int(n), out, int(outStride)) != 0 && report(top + n);
    }
    free(in);
    free(out);
    FreeDiffusionState(st);
    if (ok && progress && !progress(data, 100)) ok = false;
    return ok ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Adaptive threshold

const int kSmoothKernel[7][7] = {
    {23, 117, 211, 234, 211, 117, 23},
    {117, 540, 915, 1056, 915, 540, 117},
    {211, 915, 1549, 1807, 1549, 915, 211},
    {234, 1056, 1807, 2113, 1807, 1056, 234},
    {211, 915, 1549, 1807, 1549, 915, 211},
    {117, 540, 915, 1056, 915, 540, 117},
    {23, 117, 211, 234, 211, 117, 23},
};

int KernelRowSum(const uint8_t* row, int kernelRow, const int cols[7]) {
    const int* k = kSmoothKernel[kernelRow];
    int s = 0;
    for (int j = 0; j < 7; ++j) s += k[j] * row[cols[j]];
    return s;
}

namespace {

// Scratch of the smoothing: per column, the vertical sums of the rows the half kernel uses.
struct SmoothScratch {
    int* s06 = nullptr;   // rows 0 + 6
    int* s24 = nullptr;   // rows 2 + 4
    int* s15 = nullptr;   // rows 1 + 5
    int* m3 = nullptr;    // row 3
    uint8_t* values = nullptr;
    uint16_t* v16 = nullptr;   // the same sums in 16 bits, for the vector loops
    bool Alloc(int width) {
        s06 = static_cast<int*>(malloc(sizeof(int) * 4 * size_t(width)));
        values = static_cast<uint8_t*>(malloc(size_t(width) + 16));
        v16 = static_cast<uint16_t*>(malloc(sizeof(uint16_t) * 4 * (size_t(width) + 16)));
        if (!s06 || !values || !v16) return false;
        s24 = s06 + width;
        s15 = s24 + width;
        m3 = s15 + width;
        return true;
    }
    ~SmoothScratch() {
        free(s06);
        free(values);
        free(v16);
    }
};

// Smoothed value of edge pixel x: the full kernel, missing columns replaced by the edge column.
inline uint8_t SmoothEdge(const uint8_t* rows, int stride, int width, int x) {
    int cols[7];
    for (int j = 0; j < 7; ++j) {
        int c = x - 3 + j;
        cols[j] = c < 0 ? 0 : c >= width ? width - 1 : c;
    }
    int s = 0;
    for (int i = 0; i < 7; ++i) s += KernelRowSum(rows + size_t(i) * stride, i, cols);
    s >>= 15;
    return uint8_t(s > 255 ? 255 : s);
}

bool CpuHasSse2() {
    static const bool has = __builtin_cpu_supports("sse2");
    return has;
}

// The interior of one smoothed row, eight pixels at a time, in 16-bit lanes with 32-bit sums
// (pmaddwd); the same integers as the plain loop. Answers the first pixel left for that loop.
__attribute__((target("sse2"))) int SmoothInteriorSse2(SmoothScratch& sc, const uint8_t* const p[7], int width,
                                                        uint8_t* out) {
    const int w = width;
    uint16_t* a06 = sc.v16;
    uint16_t* a24 = a06 + (w + 16);
    uint16_t* a15 = a24 + (w + 16);
    uint16_t* a3 = a15 + (w + 16);
    const __m128i zero = _mm_setzero_si128();
    int c = 0;
    for (; c + 8 <= w; c += 8) {
        auto ld = [&](int k) { return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p[k] + c)), zero); };
        _mm_storeu_si128(reinterpret_cast<__m128i*>(a06 + c), _mm_add_epi16(ld(0), ld(6)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(a24 + c), _mm_add_epi16(ld(2), ld(4)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(a15 + c), _mm_add_epi16(ld(1), ld(5)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(a3 + c), ld(3));
    }
    for (; c < w; ++c) {
        a06[c] = uint16_t(p[0][c] + p[6][c]);
        a24[c] = uint16_t(p[2][c] + p[4][c]);
        a15[c] = uint16_t(p[1][c] + p[5][c]);
        a3[c] = p[3][c];
    }
    const __m128i wAB = _mm_set_epi16(211, 23, 211, 23, 211, 23, 211, 23);
    const __m128i wDE = _mm_set_epi16(540, 1549, 540, 1549, 540, 1549, 540, 1549);
    const __m128i wFH = _mm_set_epi16(2113, 1056, 2113, 1056, 2113, 1056, 2113, 1056);
    const __m128i max255 = _mm_set1_epi16(255);
    auto at = [](const uint16_t* a, int i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)); };
    int x = 3;
    for (; x + 8 <= w - 3; x += 8) {
        const __m128i A = _mm_add_epi16(at(a06, x - 3), at(a06, x + 3));
        const __m128i B = _mm_add_epi16(_mm_add_epi16(at(a24, x - 3), at(a24, x + 3)),
                                        _mm_add_epi16(at(a06, x - 1), at(a06, x + 1)));
        const __m128i D = _mm_add_epi16(at(a24, x - 1), at(a24, x + 1));
        const __m128i E = _mm_add_epi16(at(a15, x - 2), at(a15, x + 2));
        const __m128i F = _mm_add_epi16(_mm_add_epi16(at(a3, x - 2), at(a3, x + 2)), at(a15, x));
        const __m128i H = at(a3, x);
        const __m128i lo = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(A, B), wAB),
                                                       _mm_madd_epi16(_mm_unpacklo_epi16(D, E), wDE)),
                                         _mm_madd_epi16(_mm_unpacklo_epi16(F, H), wFH));
        const __m128i hi = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(A, B), wAB),
                                                       _mm_madd_epi16(_mm_unpackhi_epi16(D, E), wDE)),
                                         _mm_madd_epi16(_mm_unpackhi_epi16(F, H), wFH));
        __m128i v = _mm_packs_epi32(_mm_srai_epi32(lo, 14), _mm_srai_epi32(hi, 14));
        v = _mm_min_epi16(v, max255);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(v, v));
    }
    return x;
}

// Three rows of the second pass into one row of bits, a block of eight pixels at a time (the
// same sums as the plain loop). Answers the first pixel left for that loop.
template <bool lowRes>
__attribute__((target("sse2"))) int ThresholdRowSse2(const uint8_t* a, const uint8_t* b, const uint8_t* c, int width,
                                                      const uint8_t* thresholds, uint16_t* v, uint8_t* out) {
    const __m128i zero = _mm_setzero_si128();
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m128i ra = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + x)), zero);
        const __m128i rb = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + x)), zero);
        const __m128i rc = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c + x)), zero);
        const __m128i s = lowRes ? _mm_add_epi16(_mm_add_epi16(ra, rc), _mm_add_epi16(rb, rb)) : _mm_add_epi16(_mm_add_epi16(ra, rb), rc);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(v + x + 1), s);
    }
    for (; x < width; ++x) v[x + 1] = uint16_t(lowRes ? a[x] + 2 * b[x] + c[x] : a[x] + b[x] + c[x]);
    v[0] = v[2];
    v[width + 1] = v[width - 1];
    static const uint8_t* reverse = [] {
        static uint8_t t[256];
        for (int i = 0; i < 256; ++i) {
            int r = 0;
            for (int k = 0; k < 8; ++k) r |= ((i >> k) & 1) << (7 - k);
            t[i] = uint8_t(r);
        }
        return t;
    }();
    const int total = lowRes ? 16 : 12;
    int bx = 0, x0 = 0;
    for (; x0 + 8 <= width; ++bx, x0 += 8) {
        const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x0));
        const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x0 + 1));
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x0 + 2));
        __m128i sum;
        if (lowRes) {
            sum = _mm_add_epi16(_mm_add_epi16(l, r), _mm_add_epi16(m, m));
        } else {
            const __m128i centre = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + x0)), zero);
            sum = _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(l, m), r),
                                _mm_add_epi16(_mm_add_epi16(centre, centre), centre));
        }
        const __m128i t = _mm_set1_epi16(int16_t(thresholds[bx] * total));
        const __m128i lt = _mm_cmplt_epi16(sum, t);
        const int mask = _mm_movemask_epi8(_mm_packs_epi16(lt, zero)) & 0xff;
        out[bx] = reverse[mask];
    }
    return x0;
}

} // namespace

void UseVectorRowLoops(int on) { g_vectorLoops = on != 0; }

namespace {

void SmoothRowWith(SmoothScratch& sc, const uint8_t* rows, int stride, int width, uint8_t* out) {
    if (g_vectorLoops && CpuHasSse2()) {
        const uint8_t* p[7];
        for (int i = 0; i < 7; ++i) p[i] = rows + size_t(i) * stride;
        const int from = SmoothInteriorSse2(sc, p, width, out);
        for (int x = from; x < width - 3; ++x) {   // the interior's last few pixels
            const uint16_t* a06 = sc.v16;
            const uint16_t* a24 = a06 + (width + 16);
            const uint16_t* a15 = a24 + (width + 16);
            const uint16_t* a3 = a15 + (width + 16);
            const int s = 23 * (a06[x - 3] + a06[x + 3]) + 211 * (a24[x - 3] + a24[x + 3] + a06[x - 1] + a06[x + 1]) +
                          1549 * (a24[x - 1] + a24[x + 1]) + 540 * (a15[x - 2] + a15[x + 2]) +
                          1056 * (a3[x - 2] + a3[x + 2] + a15[x]) + 2113 * a3[x];
            const int v = s >> 14;
            out[x] = uint8_t(v > 255 ? 255 : v);
        }
        for (int x = 0; x < 3 && x < width; ++x) out[x] = SmoothEdge(rows, stride, width, x);
        for (int x = width - 3 < 3 ? 3 : width - 3; x < width; ++x) out[x] = SmoothEdge(rows, stride, width, x);
        return;
    }
    const uint8_t* p0 = rows;
    const uint8_t* p1 = p0 + stride;
    const uint8_t* p2 = p1 + stride;
    const uint8_t* p3 = p2 + stride;
    const uint8_t* p4 = p3 + stride;
    const uint8_t* p5 = p4 + stride;
    const uint8_t* p6 = p5 + stride;
    int* s06 = sc.s06;
    int* s24 = sc.s24;
    int* s15 = sc.s15;
    int* m3 = sc.m3;
    for (int c = 0; c < width; ++c) {
        s06[c] = p0[c] + p6[c];
        s24[c] = p2[c] + p4[c];
        s15[c] = p1[c] + p5[c];
        m3[c] = p3[c];
    }
    // The kernel positions whose row + column is even, grouped by weight.
    for (int x = 3; x < width - 3; ++x) {
        const int s = 23 * (s06[x - 3] + s06[x + 3]) + 211 * (s24[x - 3] + s24[x + 3] + s06[x - 1] + s06[x + 1]) +
                      1549 * (s24[x - 1] + s24[x + 1]) + 540 * (s15[x - 2] + s15[x + 2]) +
                      1056 * (m3[x - 2] + m3[x + 2] + s15[x]) + 2113 * m3[x];
        const int v = s >> 14;
        out[x] = uint8_t(v > 255 ? 255 : v);
    }
    for (int x = 0; x < 3 && x < width; ++x) out[x] = SmoothEdge(rows, stride, width, x);
    for (int x = width - 3 < 3 ? 3 : width - 3; x < width; ++x) out[x] = SmoothEdge(rows, stride, width, x);
}

// Updates the block records of one image row from its smoothed values.
// Minimum and maximum of the two 8-pixel blocks of 16 values at a time. Answers the first
// block left for the plain loop.
__attribute__((target("sse2"))) int GatherRowSse2(uint8_t* rec, const uint8_t* v, int width) {
    int bx = 0;
    for (; (bx + 2) * 8 <= width; bx += 2) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + bx * 8));
        __m128i mn = _mm_min_epu8(x, _mm_srli_si128(x, 4));
        __m128i mx = _mm_max_epu8(x, _mm_srli_si128(x, 4));
        mn = _mm_min_epu8(mn, _mm_srli_si128(mn, 2));
        mx = _mm_max_epu8(mx, _mm_srli_si128(mx, 2));
        mn = _mm_min_epu8(mn, _mm_srli_si128(mn, 1));   // bytes 0 and 8: the two blocks
        mx = _mm_max_epu8(mx, _mm_srli_si128(mx, 1));
        const unsigned mn0 = unsigned(_mm_extract_epi16(mn, 0)) & 0xff, mn1 = unsigned(_mm_extract_epi16(mn, 4)) & 0xff;
        const unsigned mx0 = unsigned(_mm_extract_epi16(mx, 0)) & 0xff, mx1 = unsigned(_mm_extract_epi16(mx, 4)) & 0xff;
        uint8_t* r = rec + 2 * bx;
        if (mn0 < r[0]) r[0] = uint8_t(mn0);
        if (mx0 > r[1]) r[1] = uint8_t(mx0);
        if (mn1 < r[2]) r[2] = uint8_t(mn1);
        if (mx1 > r[3]) r[3] = uint8_t(mx1);
    }
    return bx;
}

void GatherRow(BlockGrid& grid, int imageRow, const uint8_t* v, int width) {
    uint8_t* rec = grid.cells + size_t(imageRow / 8) * grid.across * 2;
    if (imageRow % 8 == 0)
        for (int bx = 0; bx < grid.across; ++bx) {
            rec[2 * bx] = 255;
            rec[2 * bx + 1] = 0;
        }
    int from = 0;
    if (g_vectorLoops && CpuHasSse2()) from = GatherRowSse2(rec, v, width);
    for (int bx = from; bx < grid.across; ++bx) {
        const int x0 = bx * 8;
        const int x1 = x0 + 8 < width ? x0 + 8 : width;
        unsigned mn = rec[2 * bx], mx = rec[2 * bx + 1];
        for (int x = x0; x < x1; ++x) {
            const unsigned s = v[x];
            mn = s < mn ? s : mn;
            mx = s > mx ? s : mx;
        }
        rec[2 * bx] = uint8_t(mn);
        rec[2 * bx + 1] = uint8_t(mx);
    }
}

// One output row from three gray rows (a above, b centre, c below).
template <bool lowRes>
void ThresholdRowT(const uint8_t* a, const uint8_t* b, const uint8_t* c, int width, const uint8_t* thresholds,
                   int* v, uint8_t* out, int outBytes) {
    // Vertical sums, then the horizontal pass with columns -1 and width mirrored.
    if (lowRes)
        for (int x = 0; x < width; ++x) v[x + 1] = a[x] + 2 * b[x] + c[x];
    else
        for (int x = 0; x < width; ++x) v[x + 1] = a[x] + b[x] + c[x];
    v[0] = v[2];
    v[width + 1] = v[width - 1];
    const int total = lowRes ? 16 : 12;
    memset(out, 0, size_t(outBytes));
    for (int bx = 0, x0 = 0; x0 < width; ++bx, x0 += 8) {
        const int t = thresholds[bx] * total;
        const int x1 = x0 + 8 < width ? x0 + 8 : width;
        unsigned acc = 0;
        for (int x = x0; x < x1; ++x) {
            const int s = lowRes ? v[x] + 2 * v[x + 1] + v[x + 2] : v[x] + v[x + 1] + v[x + 2] + 3 * b[x];
            acc = (acc << 1) | unsigned(s < t);
        }
        acc <<= 8 - (x1 - x0);
        out[bx] = uint8_t(acc);
    }
}

inline void ThresholdRow(const uint8_t* a, const uint8_t* b, const uint8_t* c, int width, bool lowRes,
                         const uint8_t* thresholds, int* v, uint8_t* out, int outBytes) {
    if (g_vectorLoops && CpuHasSse2() && width >= 8) {
        uint16_t* v16 = reinterpret_cast<uint16_t*>(v);   // room for width + 2 words
        memset(out, 0, size_t(outBytes));
        const int from = lowRes ? ThresholdRowSse2<true>(a, b, c, width, thresholds, v16, out)
                                : ThresholdRowSse2<false>(a, b, c, width, thresholds, v16, out);
        if (from < width) {   // the last, partial block
            const int t = thresholds[from / 8] * (lowRes ? 16 : 12);
            unsigned acc = 0;
            for (int x = from; x < width; ++x) {
                const int s = lowRes ? v16[x] + 2 * v16[x + 1] + v16[x + 2] : v16[x] + v16[x + 1] + v16[x + 2] + 3 * b[x];
                acc = (acc << 1) | unsigned(s < t);
            }
            out[from / 8] = uint8_t(acc << (8 - (width - from)));
        }
        return;
    }
    if (lowRes)
        ThresholdRowT<true>(a, b, c, width, thresholds, v, out, outBytes);
    else
        ThresholdRowT<false>(a, b, c, width, thresholds, v, out, outBytes);
}

} // namespace

void SmoothRow(const uint8_t* rows, int stride, int width, uint8_t* out) {
    SmoothScratch sc;
    if (!sc.Alloc(width)) return;
    SmoothRowWith(sc, rows, stride, width, out);
}

void BuildBlockThresholds(BlockGrid& grid, const uint8_t** result) {
    const int nb = grid.across * grid.down;
    uint8_t* cells = grid.cells;
    // In place: threshold i goes to byte i, after record i (bytes 2i, 2i + 1) was read.
    for (int i = 0; i < nb; ++i) {
        const int mn = cells[2 * i], mx = cells[2 * i + 1];
        cells[i] = uint8_t(mx - mn <= 40 ? 0 : (mx + mn) / 2);
    }
    uint8_t* from = cells;
    uint8_t* to = cells + nb;
    // The rounded mean of the non-zero thresholds around a block (itself included), when at
    // least two of them have one.
    // (sum + count / 2) / count for the nine or fewer thresholds around a block, from a table.
    static uint8_t* quotients = [] {
        static uint8_t q[10][9 * 255 + 1];
        for (int c = 1; c <= 9; ++c)
            for (int sum = 0; sum <= 9 * 255; ++sum) q[c][sum] = uint8_t((sum + c / 2) / c);
        return &q[0][0];
    }();
    constexpr int kSums = 9 * 255 + 1;
    auto mean = [&](const uint8_t* g, int bx, int by, uint8_t* out) {
        int sum = 0, count = 0;
        for (int y = by > 0 ? by - 1 : 0; y <= by + 1 && y < grid.down; ++y)
            for (int x = bx > 0 ? bx - 1 : 0; x <= bx + 1 && x < grid.across; ++x) {
                const int t = g[y * grid.across + x];
                sum += t;
                count += t != 0;
            }
        if (count < 2) return false;
        *out = quotients[count * kSums + sum];
        return true;
    };
    // Passes 1 and 2 visit every block: sums and counts of three rows per column first, then of
    // three columns.
    int pass = 1;
    bool took = true;
    const int across = grid.across;
    int* colSum = static_cast<int*>(malloc(sizeof(int) * 2 * size_t(across + 2)));
    for (; pass <= 2 && took; ++pass) {
        took = false;
        for (int by = 0; by < grid.down; ++by) {
            if (!colSum) {   // without room for the column sums, block by block
                for (int bx = 0; bx < across; ++bx) {
                    const int idx = by * across + bx;
                    if (mean(from, bx, by, &to[idx])) took = true;
                    else to[idx] = from[idx];
                }
                continue;
            }
            int* cs = colSum + 1;            // columns -1 and across stay 0
            int* cc = colSum + across + 3;
            cs[-1] = cs[across] = cc[-1] = cc[across] = 0;
            const uint8_t* r0 = by > 0 ? from + (by - 1) * across : nullptr;
            const uint8_t* r1 = from + by * across;
            const uint8_t* r2 = by + 1 < grid.down ? from + (by + 1) * across : nullptr;
            for (int x = 0; x < across; ++x) {
                int sum = r1[x], count = r1[x] != 0;
                if (r0) { sum += r0[x]; count += r0[x] != 0; }
                if (r2) { sum += r2[x]; count += r2[x] != 0; }
                cs[x] = sum;
                cc[x] = count;
            }
            uint8_t* out = to + by * across;
            for (int x = 0; x < across; ++x) {
                const int count = cc[x - 1] + cc[x] + cc[x + 1];
                if (count >= 2) {
                    out[x] = quotients[count * kSums + cs[x - 1] + cs[x] + cs[x + 1]];
                    took = true;
                } else {
                    out[x] = r1[x];
                }
            }
        }
        uint8_t* t = from;
        from = to;
        to = t;
    }
    free(colSum);
    if (!took) {
        *result = from;
        return;
    }
    // From pass 3 on only blocks still at 0 change, and a block that had fewer than two
    // thresholds around it can only reach two once a neighbour got one in the pass before: each
    // pass looks at the zero neighbours of the blocks the last pass filled (at first, at every
    // zero block). The means of a pass are all taken from the grid as the pass found it.
    int* cand = static_cast<int*>(malloc(sizeof(int) * size_t(nb)));
    int* filled = static_cast<int*>(malloc(sizeof(int) * size_t(nb)));
    int* seen = static_cast<int*>(calloc(size_t(nb), sizeof(int)));
    uint8_t* values = static_cast<uint8_t*>(malloc(size_t(nb)));
    if (cand && filled && seen && values) {
        int candCount = 0;
        for (int i = 0; i < nb; ++i)
            if (from[i] == 0) cand[candCount++] = i;
        for (; pass <= 100; ++pass) {
            int filledCount = 0;
            for (int k = 0; k < candCount; ++k) {
                const int idx = cand[k];
                if (mean(from, idx % grid.across, idx / grid.across, &values[filledCount])) filled[filledCount++] = idx;
            }
            if (filledCount == 0) break;   // a pass in which no block took a mean
            for (int k = 0; k < filledCount; ++k) from[filled[k]] = values[k];
            candCount = 0;
            for (int k = 0; k < filledCount; ++k) {
                const int bx = filled[k] % grid.across, by = filled[k] / grid.across;
                for (int y = by > 0 ? by - 1 : 0; y <= by + 1 && y < grid.down; ++y)
                    for (int x = bx > 0 ? bx - 1 : 0; x <= bx + 1 && x < grid.across; ++x) {
                        const int n = y * grid.across + x;
                        if (from[n] == 0 && seen[n] != pass) {
                            seen[n] = pass;
                            cand[candCount++] = n;
                        }
                    }
            }
        }
    } else {
        for (; pass <= 100; ++pass) {   // without room for the lists: every zero block, every pass
            took = false;
            for (int by = 0; by < grid.down; ++by)
                for (int bx = 0; bx < grid.across; ++bx) {
                    const int idx = by * grid.across + bx;
                    const uint8_t own = from[idx];
                    if (own == 0 && mean(from, bx, by, &to[idx])) took = true;
                    else to[idx] = own;
                }
            uint8_t* t = from;
            from = to;
            to = t;
            if (!took) break;
        }
    }
    free(cand);
    free(filled);
    free(seen);
    free(values);
    *result = from;   // the grid written last
}

int AdaptiveThresholdRows(int width, int height, int dpi, const BilevelRowIo& io, AdaptiveProgressFn progress,
                          void* data) {
    if (width < kAdaptiveMinWidth || height < kAdaptiveMinHeight || !io.readGray || !io.writeBilevel) return 0;
    const bool lowRes = dpi <= 250;
    const int stride = (width + 3) & ~3;
    const int outStride = ((width + 31) / 32) * 4;

    BlockGrid grid;
    grid.across = (width + 7) / 8;
    grid.down = (height + 7) / 8;
    const uint64_t gridBytes = uint64_t(grid.across) * grid.down * 2;
    if (gridBytes > 0x7fffffffu) return 0;
    grid.cells = static_cast<uint8_t*>(ImgAllocGlobal(uint32_t(gridBytes)));
    if (!grid.cells) return 0;

    // Band buffer: as many rows as fit in 102400 bytes, asked again with half as many when memory
    // is short. The band passes need 9 rows at least (six read and three copied at the page's
    // foot), so the room never goes below that.
    constexpr int kMinRoom = 9;
    int room = int(kAdaptiveBandBytes / uint32_t(stride));
    if (room < kMinRoom) room = kMinRoom;
    uint8_t* buf = nullptr;
    for (;;) {
        buf = static_cast<uint8_t*>(ImgAllocBand(uint32_t(uint64_t(room) * stride)));
        if (buf || room < 14 || room / 2 < kMinRoom) break;
        room /= 2;
    }
    SmoothScratch sc;
    int* v = static_cast<int*>(malloc(sizeof(int) * (size_t(width) + 2)));
    uint8_t* outRow = static_cast<uint8_t*>(malloc(size_t(outStride)));
    int ok = buf && sc.Alloc(width) && v && outRow;

    auto row = [&](int r) { return buf + size_t(r) * stride; };
    auto smoothBand = [&](int g, int n) {   // buffer rows 3 .. n - 4 are image rows g ..
        for (int r = 3; r <= n - 4; ++r) {
            SmoothRowWith(sc, row(r - 3), stride, width, sc.values);
            GatherRow(grid, g + r - 3, sc.values, width);
        }
    };
    auto report = [&](int percent) { return !progress || progress(data, percent) != 0; };

    // First pass: block ranges of the smoothed page.
    if (ok) {
        int g = 0;
        const int n0 = room - 3 < height ? room - 3 : height;
        ok = io.readGray(io.ctx, 0, n0, row(3), stride);
        if (ok) {
            for (int r = 0; r < 3; ++r) memcpy(row(r), row(3), size_t(stride));
            const int n = n0 + 3;
            smoothBand(g, n);
            ok = report(int((int64_t(g + n - 6) * 100 / height) * 2 / 3));
            g += n - 6;
        }
        while (ok && g + 3 < height) {
            const int n = room < height - g + 3 ? room : height - g + 3;
            ok = io.readGray(io.ctx, g - 3, n, row(0), stride);
            if (!ok) break;
            smoothBand(g, n);
            ok = report(int((int64_t(g + n - 6) * 100 / height) * 2 / 3));
            g += n - 6;
        }
        if (ok) {
            ok = io.readGray(io.ctx, g - 3, 6, row(0), stride);
            if (ok) {
                for (int r = 6; r < 9; ++r) memcpy(row(r), row(5), size_t(stride));
                smoothBand(g, 9);
                ok = report(int((int64_t(g + 3) * 100 / height) * 2 / 3));
            }
        }
    }

    const uint8_t* thresholds = nullptr;
    if (ok) {
        BuildBlockThresholds(grid, &thresholds);
        ok = report(75);
    }

    // Second pass: each pixel's 3 x 3 sum against its block's threshold.
    auto thresholdBand = [&](int l, int n) {   // buffer rows 1 .. n - 2 are image rows l ..
        for (int r = 1; r <= n - 2; ++r) {
            const uint8_t* t = thresholds + size_t((l + r - 1) / 8) * grid.across;
            ThresholdRow(row(r - 1), row(r), row(r + 1), width, lowRes, t, v, outRow, outStride);
            // Packed in front of the gray rows still to be read (the 1-bit stride is smaller).
            memcpy(buf + size_t(r - 1) * outStride, outRow, size_t(outStride));
        }
        return io.writeBilevel(io.ctx, l, n - 2, buf, outStride);
    };
    if (ok) {
        int l = 0;
        const int n0 = room - 1 < height ? room - 1 : height;
        ok = io.readGray(io.ctx, 0, n0, row(1), stride);
        if (ok) {
            memcpy(row(0), row(2), size_t(stride));
            const int n = n0 + 1;
            ok = thresholdBand(l, n) && report(int((int64_t(l + n - 2) * 100 / height) / 4 + 75));
            l += n - 2;
        }
        while (ok && l + 1 < height) {
            const int n = room < height - l + 1 ? room : height - l + 1;
            ok = io.readGray(io.ctx, l - 1, n, row(0), stride);
            if (!ok) break;
            ok = thresholdBand(l, n) && report(int((int64_t(l + n - 2) * 100 / height) / 4 + 75));
            l += n - 2;
        }
        if (ok) {
            ok = io.readGray(io.ctx, l - 1, 2, row(0), stride);
            if (ok) {
                memcpy(row(2), row(0), size_t(stride));
                ok = thresholdBand(l, 3) && report(int((int64_t(l + 1) * 100 / height) / 4 + 75));
            }
        }
    }

    free(v);
    free(outRow);
    ImgFreeBand(buf);
    ImgFreeGlobal(grid.cells);
    return ok ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------

int ReadGrayRows(ImageObject* image, int width, int first, int n, uint8_t* rows) {
    const RasterRect r{0, first, width, first + n};
    return RasterReadRows(image, &r, -1, 0, KT_GRAY8, rows) == 0;
}

int WriteBilevelRows(ImageObject* image, int width, int first, int n, const uint8_t* rows) {
    const RasterRect r{0, first, width, first + n};
    return RasterWriteRows(image, &r, -1, 0, KT_BILEVEL, rows) == 0;
}

namespace {

struct KernelRows {
    ImageObject* source;
    ImageObject* target;
    int width;
};

// The raster library's gray rows are padded to 4 bytes, as are the band buffer's.
int ReadKernelGray(void* ctx, int first, int count, uint8_t* rows, int /*stride*/) {
    auto* k = static_cast<KernelRows*>(ctx);
    return ReadGrayRows(k->source, k->width, first, count, rows);
}
int WriteKernelBilevel(void* ctx, int first, int count, const uint8_t* rows, int /*stride*/) {
    auto* k = static_cast<KernelRows*>(ctx);
    return WriteBilevelRows(k->target, k->width, first, count, rows);
}

} // namespace

int AdaptiveThreshold(ImageObject* source, ImageObject* target, AdaptiveProgressFn progress, void* data) {
    if (!source || !target) return 0;
    const int32_t code = KernelGetTypeCode(source);
    memset(target, 0, sizeof(ImageObject));
    KernelInitImage(target);
    KernelImageInfo info{};
    if (!KernelOk(KernelGetImageInfo(source, &info))) return 0;
    if (info.width < kAdaptiveMinWidth || info.height < kAdaptiveMinHeight) return 0;
    switch (code) {
    case KT_GRAY2: case KT_GRAY4: case KT_GRAY8: case KT_PAL4: case KT_PAL8:
    case KT_RGB15: case KT_RGB16: case KT_RGB24: case KT_RGB32:
        break;
    default:
        return 0;   // bilevel sources are refused
    }
    memcpy(reinterpret_cast<uint8_t*>(target) + kImageOrientationOffset,
           reinterpret_cast<const uint8_t*>(source) + kImageOrientationOffset, kImageOrientationBytes);
    if (!KernelOk(KernelCreateRaster(target, info.width, info.height, info.dpi, info.dpi, KT_BILEVEL))) return 0;
    KernelSetTypeCode(target, KT_BILEVEL);
    KernelPrepareRows(source, 0, -1, 0);
    KernelPrepareRows(target, 0, -1, 0);
    KernelRows k{source, target, info.width};
    const BilevelRowIo io{&k, &ReadKernelGray, &WriteKernelBilevel};
    if (!AdaptiveThresholdRows(info.width, info.height, info.dpi, io, progress, data)) {
        KernelReleasePage(target, kReleaseAll);
        return 0;
    }
    return 1;
}

} // namespace qiv

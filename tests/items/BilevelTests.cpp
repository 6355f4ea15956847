// Error diffusion and the adaptive threshold: exact bits against the plain reference of
// reference.py, the level rule, progress and refusals.
#include <gtest/gtest.h>
#include <string.h>
#include <vector>
#include "ImagingFixtures.h"
#include "tests/support/QivTest.h"
#include "items/Bilevel.h"
#include "items/ImgTypes.h"

using namespace qiv;
using namespace imgtest;

namespace {

// Owns one DIB returned by a conversion and frees it at scope end, so a failed ASSERT that leaves
// the test early still releases it. Use one holder per DIB: a copy would hold the same pointer and
// free it twice.
struct DibHolder {
    BITMAPINFOHEADER* p;
    explicit DibHolder(BITMAPINFOHEADER* d) : p(d) {}
    ~DibHolder() { ImgFreeGlobal(p); }
};

// Runs one conversion with the threshold setting it needs. The converter takes no threshold
// argument, so the setting goes through state that outlasts the call. A negative threshold leaves
// the switch off and the configured value untouched. The caller owns the returned DIB.
BITMAPINFOHEADER* Diffuse(const std::vector<uint8_t>& dib, int threshold = -1, DibProgressFn fn = nullptr,
                          void* data = nullptr) {
    // 0 is a real threshold here, so the test is >= 0 and -1 stands for "not configured".
    SetBilevelThresholdSwitch(threshold >= 0);
    if (threshold >= 0) SetConfiguredBilevelThreshold(threshold);
    BITMAPINFOHEADER* out = ErrorDiffuseToBilevel(Hdr(dib), fn, data);
    // Switched off again because other tests call ErrorDiffuseToBilevel directly and expect the
    // unconfigured rule.
    SetBilevelThresholdSwitch(0);
    return out;
}

struct ProgressLog {
    std::vector<int> values;
    // The default matches none of the percentages from 0 to 100, so an untouched log never asks
    // for a stop.
    int stopAt = -1;   // answer 0 at this value
};
// The value is stored before the answer is chosen, so a refused percentage is still the last
// entry. The stop tests rely on this: values.back() == stop also proves that no further call came
// after the refusal.
int __cdecl LogProgress(void* data, int percent) {
    auto* log = static_cast<ProgressLog*>(data);
    log->values.push_back(percent);
    return percent == log->stopAt ? 0 : 1;
}
// The same callback under the other calling convention. On 32-bit x86 the two differ in who clears
// the stack, so one function cannot serve both pointer types.
int WINAPI LogProgressStd(void* data, int percent) { return LogProgress(data, percent); }

} // namespace

TEST(ErrorDiffusion, MatchesReferenceBits) {
    BuildLumaTables();
    // Halves that sit exactly on .5 in double arithmetic round up (x87 extended precision must
    // not push them below).
    EXPECT_EQ(GetDiffusionTables().t06[25], 2);
    EXPECT_EQ(GetDiffusionTables().t44[25], 11);
    // 37 pixels end inside a byte: a 1-bit row has four full bytes and 5 more bits, padded to 8
    // bytes. The hashes therefore also cover the handling of a partial last byte.
    const auto page = Page(37, 23, 7);
    struct Case { const char* what; std::vector<uint8_t> dib; int threshold; uint32_t hash; };
    const Case cases[] = {
        {"gray 8, fixed middle", Gray8Dib(page), -1, 0xf320ec13u},
        {"gray 8, configured 200 (inverted)", Gray8Dib(page), 200, 0xacfea7beu},
        {"gray 8, configured 60", Gray8Dib(page), 60, 0xe4247499u},
        {"rgb 24", Rgb24Dib(page, [](uint8_t v) { return uint32_t(v) << 16 | uint32_t((v * 3) & 255) << 8 | (255 - v); }),
         -1, 0x404c5f19u},
        {"gray 4", Gray4Dib(page), -1, 0x10d984b7u},
    };
    // Both row loops are held to the same hash, so a difference between them shows up as a failure
    // of one pass only.
    for (int vector : {1, 0}) {
        UseVectorRowLoops(vector);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << ", vector " << vector);
            DibHolder out(Diffuse(c.dib, c.threshold));
            ASSERT_NE(out.p, nullptr);
            EXPECT_EQ(BilevelDibHash(out.p), c.hash);
        }
    }
    // The choice of loops persists beyond this test, so the vector loops are turned back on for
    // those that follow.
    UseVectorRowLoops(1);
}

TEST(ErrorDiffusion, HeaderTableAndOrientation) {
    // Top half black, bottom half white: the DIB's last rows (the image's top) come out black.
    auto rows = Flat(40, 10, 255);
    // The fixture's rows run from the top of the image down, so rows 0 to 4 are its upper half.
    for (int y = 0; y < 5; ++y) rows[y].assign(40, 0);
    auto src = Gray8Dib(rows);
    DibHolder out(Diffuse(src));
    ASSERT_NE(out.p, nullptr);
    const BITMAPINFOHEADER& h = *out.p;
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biWidth, 40);
    EXPECT_EQ(h.biHeight, 10);
    EXPECT_EQ(h.biBitCount, 1);
    EXPECT_EQ(h.biPlanes, 1);
    EXPECT_EQ(h.biCompression, DWORD(BI_RGB));
    EXPECT_EQ(h.biClrUsed, 0u);
    EXPECT_EQ(h.biXPelsPerMeter, 11811);
    const uint8_t* t = reinterpret_cast<const uint8_t*>(out.p) + 40;
    // Two four-byte entries in blue, green, red, reserved order: index 0 is white and index 1
    // black, so a set bit means black.
    const uint8_t table[8] = {255, 255, 255, 0, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(t, table, 8), 0);
    const uint8_t* rowsOut = t + 8;
    // 40 pixels fill 5 bytes, but DIB rows are aligned to 4 bytes, which makes the stride 8 and
    // leaves bytes 5 to 7 as padding.
    for (int dibRow = 0; dibRow < 10; ++dibRow) {
        const uint8_t want = dibRow >= 5 ? 0xff : 0x00;   // DIB rows 5..9 are the image's top
        for (int b = 0; b < 5; ++b) EXPECT_EQ(rowsOut[dibRow * 8 + b], want) << dibRow << "/" << b;
        EXPECT_EQ(rowsOut[dibRow * 8 + 5], 0) << "padding";
    }
}

TEST(ErrorDiffusion, LevelRuleOnFlatGray) {
    struct Case { uint8_t gray; int threshold; double minBlack, maxBlack; };
    const Case cases[] = {
        {128, -1, 0.40, 0.60},   // fixed 128: about half black
        {128, 128, 0.40, 0.60},
        {128, 0, 0.0, 0.0},      // threshold 0: all white
        {0, 0, 0.0, 0.0},
        {128, 200, 0.95, 1.0},   // inverted: darker than 200 reads black
        {255, -1, 0.0, 0.0},
        {0, -1, 1.0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.gray) << " at " << c.threshold);
        auto src = Gray8Dib(Flat(64, 64, c.gray));
        DibHolder out(Diffuse(src, c.threshold));
        ASSERT_NE(out.p, nullptr);
        // The share of black among 4096 pixels. The range 0.40 to 0.60 thus accepts 1639 to 2457
        // black pixels, because diffusion fixes the average and not an exact count.
        const double black = double(BlackCount(out.p)) / (64 * 64);
        EXPECT_GE(black, c.minBlack);
        EXPECT_LE(black, c.maxBlack);
    }
}

TEST(ErrorDiffusion, ProgressAndStop) {
    auto src = Gray8Dib(Page(50, 200, 1));
    ProgressLog log;
    {
        DibHolder out(Diffuse(src, -1, LogProgress, &log));
        ASSERT_NE(out.p, nullptr);
    }
    // 0, 25, at least one step between and the final 100. The check also guards the use of
    // values[2] below.
    ASSERT_GE(log.values.size(), 4u);
    EXPECT_EQ(log.values[0], 0);
    EXPECT_EQ(log.values[1], 25);
    EXPECT_EQ(log.values.back(), 100);
    // Steps after 25 must rise by at least 5, so the next value is 30 or more. The last entry is
    // left out, since the closing 100 may follow its predecessor more closely.
    for (size_t i = 2; i + 1 < log.values.size(); ++i) EXPECT_GT(log.values[i], log.values[i - 1] + 4);

    // One stop for each stage: the first two reports, a step during the rows, and the end. Even a
    // refusal at 100 must discard the result.
    for (int stop : {0, 25, log.values[2], 100}) {
        ProgressLog s;
        s.stopAt = stop;
        EXPECT_EQ(Diffuse(src, -1, LogProgress, &s), nullptr) << stop;
        EXPECT_EQ(s.values.back(), stop);
    }
}

TEST(ErrorDiffusion, RefusesWhatItCannotRead) {
    auto one = Gray8Dib(Flat(8, 8, 0));
    auto* h = reinterpret_cast<BITMAPINFOHEADER*>(one.data());
    for (int bits : {1, 2, 16, 32}) {
        h->biBitCount = WORD(bits);
        EXPECT_EQ(ErrorDiffuseToBilevel(h, nullptr, nullptr), nullptr) << bits;
    }
    // The depth is valid again, so the negative height alone must cause the next refusal.
    h->biBitCount = 8;
    h->biHeight = -8;   // top-down
    EXPECT_EQ(ErrorDiffuseToBilevel(h, nullptr, nullptr), nullptr);
    EXPECT_EQ(ErrorDiffuseToBilevel(nullptr, nullptr, nullptr), nullptr);
}

TEST(ErrorDiffusion, OversizedColourTableIsNotReadPastTheDepth) {
    // biClrUsed 300 on an 8-bit DIB: entries past 256 are never taken into the gray lookup.
    const int w = 16, h = 4, used = 300;
    // The pixels start after all 300 entries, at 40 + 1200 bytes, and stay zero, so each one uses
    // index 0.
    std::vector<uint8_t> d(40 + 4 * used + 16 * h, 0);
    auto* bi = reinterpret_cast<BITMAPINFOHEADER*>(d.data());
    bi->biSize = 40;
    bi->biWidth = w;
    bi->biHeight = h;
    bi->biPlanes = 1;
    bi->biBitCount = 8;
    bi->biClrUsed = used;
    // If entry 256 wrapped round to index 0, it would turn that index black and the whole page
    // with it. A black count of zero rules this out.
    memset(&d[40], 255, 4 * 256);   // indices 0..255 white, the surplus entries black
    DibHolder out(ErrorDiffuseToBilevel(bi, nullptr, nullptr));
    ASSERT_NE(out.p, nullptr);
    EXPECT_EQ(BlackCount(out.p), 0u);
}

// ---------------------------------------------------------------------------------------------

namespace {

// A page in memory that serves as both source and target of AdaptiveThresholdRows. Input and
// output are separate buffers, so rows already written cannot affect later reads.
struct MemoryPage {
    int w, h;
    std::vector<std::vector<uint8_t>> gray;
    std::vector<uint8_t> out;   // 1-bit rows, top-down
    int outStride;
    int reads = 0, writes = 0;
    int failReadAt = -1;
    // The members are initialised in declaration order: w and h are taken from g before it is
    // moved, and outStride can use w. A width of 61 gives (61 + 31) / 32 * 4 = 8 bytes. At least
    // one row is required, because g[0] is read.
    MemoryPage(std::vector<std::vector<uint8_t>> g)
        : w(int(g[0].size())), h(int(g.size())), gray(std::move(g)), outStride(((w + 31) / 32) * 4) {
        // The filler makes rows that were never written change the hash instead of passing as
        // white.
        out.assign(size_t(outStride) * h, 0xAA);
    }
    static int Read(void* ctx, int first, int count, uint8_t* rows, int stride) {
        auto* p = static_cast<MemoryPage*>(ctx);
        if (first < 0 || count <= 0 || first + count > p->h) return 0;
        // The count before this read is compared, so failReadAt = 3 fails the fourth read.
        // Requests refused for their range are not counted.
        if (p->reads++ == p->failReadAt) return 0;
        // Copied row by row because the caller's stride may be wider than the page.
        for (int i = 0; i < count; ++i) memcpy(rows + size_t(i) * stride, p->gray[first + i].data(), p->w);
        return 1;
    }
    static int Write(void* ctx, int first, int count, const uint8_t* rows, int stride) {
        auto* p = static_cast<MemoryPage*>(ctx);
        // Requiring the page's own stride allows the whole band to be copied in one block below.
        if (first < 0 || count <= 0 || first + count > p->h || stride != p->outStride) return 0;
        ++p->writes;
        memcpy(p->out.data() + size_t(first) * stride, rows, size_t(count) * stride);
        return 1;
    }
    // The callbacks get a plain pointer to this page, so it must stay alive and in place during
    // the pass.
    BilevelRowIo Io() { return BilevelRowIo{this, &Read, &Write}; }
    uint32_t Hash() const { return Fnv(out.data(), out.size()); }
    // The leftmost pixel is the highest bit: x = 10 is bit 5 of byte 1.
    bool Black(int x, int y) const { return (out[size_t(y) * outStride + x / 8] >> (7 - x % 8)) & 1; }
    size_t BlackCount() const {
        size_t n = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) n += Black(x, y);
        return n;
    }
};

} // namespace

TEST(AdaptiveThreshold, MatchesReferenceBits) {
    struct Case { int w, h; uint32_t seed; int dpi; uint32_t hash; };
    const Case cases[] = {
        {61, 47, 3, 300, 0x40de0b74u},
        {61, 47, 3, 200, 0x67cc6c6du},   // low resolution: the 16-weight sum
        {3000, 70, 11, 300, 0xfcbed26cu},  // 34-row bands: several bands per pass
    };
    for (int vector : {1, 0}) {   // the vector loops and the plain ones give the same bits
        UseVectorRowLoops(vector);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " at " << c.dpi << ", vector " << vector);
            MemoryPage page(Page(c.w, c.h, c.seed));
            ASSERT_EQ(AdaptiveThresholdRows(c.w, c.h, c.dpi, page.Io(), nullptr, nullptr), 1);
            EXPECT_EQ(page.Hash(), c.hash);
        }
    }
    UseVectorRowLoops(1);
}

TEST(AdaptiveThreshold, UniformPageIsWhiteAndTextIsBlack) {
    MemoryPage flat(Flat(40, 30, 128));
    ASSERT_EQ(AdaptiveThresholdRows(40, 30, 300, flat.Io(), nullptr, nullptr), 1);
    EXPECT_EQ(flat.BlackCount(), 0u);

    // A dark bar on white, and a faint mark far away: the bar is black, the white around it and
    // the blocks between take their neighbours' thresholds and stay white.
    auto rows = Flat(96, 64, 255);
    for (int y = 20; y < 23; ++y)
        for (int x = 8; x < 56; ++x) rows[y][x] = 0;
    MemoryPage text(rows);
    ASSERT_EQ(AdaptiveThresholdRows(96, 64, 300, text.Io(), nullptr, nullptr), 1);
    for (int x = 9; x < 55; ++x) EXPECT_TRUE(text.Black(x, 21)) << x;
    // Exactly the bar's 144 pixels, so its edges neither spread nor shrink.
    EXPECT_EQ(text.BlackCount(), size_t(3 * 48));
}

TEST(AdaptiveThreshold, RefusesSmallPagesAndStopsOnRequest) {
    // Each size is one short of the minimum in one direction: 5 of 6 columns, then 9 of 10 rows.
    const int sizes[][2] = {{5, 40}, {40, 9}};
    for (auto& s : sizes) {
        MemoryPage p(Flat(s[0], s[1], 0));
        EXPECT_EQ(AdaptiveThresholdRows(s[0], s[1], 300, p.Io(), nullptr, nullptr), 0);
        // The refusal must come before the first row is requested.
        EXPECT_EQ(p.reads, 0);
    }
    MemoryPage ok(Page(6, 10, 5));   // the smallest page taken
    EXPECT_EQ(AdaptiveThresholdRows(6, 10, 300, ok.Io(), nullptr, nullptr), 1);

    MemoryPage page(Page(3000, 70, 11));
    ProgressLog log;
    ASSERT_EQ(AdaptiveThresholdRows(3000, 70, 300, page.Io(), LogProgressStd, &log), 1);
    ASSERT_GE(log.values.size(), 5u);
    EXPECT_EQ(log.values.back(), 100);
    // 75 must be reported, since the loop below stops there.
    EXPECT_NE(std::find(log.values.begin(), log.values.end(), 75), log.values.end());
    for (size_t i = 1; i < log.values.size(); ++i) EXPECT_GE(log.values[i], log.values[i - 1]);

    for (int stop : {log.values[0], 75, 100}) {
        MemoryPage p(Page(3000, 70, 11));
        ProgressLog s;
        s.stopAt = stop;
        EXPECT_EQ(AdaptiveThresholdRows(3000, 70, 300, p.Io(), LogProgressStd, &s), 0) << stop;
        EXPECT_EQ(s.values.back(), stop);
    }
    MemoryPage failing(Page(3000, 70, 11));
    failing.failReadAt = 3;
    EXPECT_EQ(AdaptiveThresholdRows(3000, 70, 300, failing.Io(), nullptr, nullptr), 0);
}

namespace {

// Sets how many buffer requests are refused: 1 lets the second try succeed, 2 refuses that as
// well, 0 refuses none. A failed ASSERT here leaves only this helper, not the calling test.
void SetFailMemAlloc(DWORD n) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\QivStandins\\XQIVUTIL", 0, nullptr, 0, KEY_SET_VALUE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, L"FailMemAlloc", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), sizeof n);
    RegCloseKey(key);
}

} // namespace

// The band is limited to 102400 bytes, which holds 34 rows of 3000 pixels. A refused request is
// halved to 17 rows; another halving would give 8, under the minimum of nine.
TEST(AdaptiveThreshold, BandBufferAskedAgainWithHalfTheRows) {
    qivtest::ScratchRegistry scratch;
    // 3000 pixels wide: 34 rows fit in the band; refused once, the pass runs with 17 rows.
    MemoryPage full(Page(3000, 70, 11));
    ASSERT_EQ(AdaptiveThresholdRows(3000, 70, 300, full.Io(), nullptr, nullptr), 1);
    SetFailMemAlloc(1);
    MemoryPage half(Page(3000, 70, 11));
    ASSERT_EQ(AdaptiveThresholdRows(3000, 70, 300, half.Io(), nullptr, nullptr), 1);
    // Smaller bands need more reads, which shows that the retry really took place.
    EXPECT_GT(half.reads, full.reads);
    EXPECT_EQ(half.Hash(), 0xfcbed26cu);   // the same bits in smaller bands

    // Never below the nine rows the passes need: 34 -> 17 -> no further; all refused fails.
    SetFailMemAlloc(2);
    MemoryPage refused(Page(3000, 70, 11));
    EXPECT_EQ(AdaptiveThresholdRows(3000, 70, 300, refused.Io(), nullptr, nullptr), 0);
    // The buffer is obtained before any output, so a failed pass leaves the target untouched.
    EXPECT_EQ(refused.writes, 0);
    SetFailMemAlloc(0);

    // A page so wide that 102400 bytes hold fewer than nine rows still gets nine.
    MemoryPage wide(Page(12000, 12, 4));
    // 102400 / 12000 gives only 8 whole rows, so the minimum of nine must override the byte limit.
    ASSERT_EQ(AdaptiveThresholdRows(12000, 12, 300, wide.Io(), nullptr, nullptr), 1);
    EXPECT_EQ(wide.Hash(), 0x38f28d75u);
}

// Image type vocabulary, target picks, luma tables and the bugcheck on unknown types.
#include <gtest/gtest.h>
#include <algorithm>
#include <vector>
#include "tests/support/QivTest.h"
#include "items/ImgTypes.h"

using namespace qiv;

TEST(ImgTypes, VocabularyBothWays) {
    struct Row { uint32_t type, code, bits, storage; };
    const Row rows[] = {
        {1, 1, 1, 1}, {2, 34, 4, 4}, {4, 2, 8, 4}, {8, 35, 4, 32}, {16, 36, 8, 32}, {32, 3, 24, 32},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.type);
        EXPECT_EQ(ImgTypeRuxCode(r.type), r.code);
        EXPECT_EQ(ImgTypeValue(r.code), r.type);
        EXPECT_EQ(ImgTypeBitsPerPixel(r.type), r.bits);
        EXPECT_EQ(ImgNBits(r.type), r.bits);
        EXPECT_EQ(ImgInternalType(r.type), r.storage);
        EXPECT_EQ(IsColourType(r.type), r.type >= 8);
        EXPECT_EQ(IsGrayType(r.type), r.type == 2 || r.type == 4);
    }
    // Codes that only come from DIBs are read as the nearest type and never written.
    const uint32_t readOnly[][2] = {{33, 2}, {37, 32}, {38, 32}, {39, 32}};
    for (auto& c : readOnly) EXPECT_EQ(ImgTypeValue(c[0]), c[1]) << c[0];
}

TEST(ImgTypes, TargetPicks) {
    struct Case { uint32_t source, mask, best; };
    const Case cases[] = {
        {16, 0x40, 16},  // no valid bit: the own type
        {16, 1, 1},      {16, 6, 4},   {4, 0x2A, 32},  {4, 0, 4},    {1, 0x3e, 2},
        {2, 0x30, 16},   {8, 0x14, 16}, {32, 0x0b, 8}, {32, 1, 1},   {1, 0x30, 16},
        {4, 1, 1},       {2, 1, 1},    {8, 6, 4},
    };
    for (const Case& c : cases) EXPECT_EQ(ImgBestApproxFor(c.source, c.mask), c.best) << c.source << "/" << c.mask;

    uint32_t m = 0x2A;
    EXPECT_EQ(PickPreferredTypeFor(4, &m), 1);
    EXPECT_EQ(m, 32u);
    m = 1;   // bilevel is not among the preferred targets of a gray page: mask left alone
    EXPECT_EQ(PickPreferredTypeFor(4, &m), 0);
    EXPECT_EQ(m, 1u);
    m = 0;
    EXPECT_EQ(PickPreferredTypeFor(8, &m), 1);
    EXPECT_EQ(m, 8u);
    // The second choice never holds the own type.
    for (uint32_t t = 1; t <= 32; t <<= 1) EXPECT_EQ(ImgSecondChoiceFor(t, t), 0u) << t;
}

TEST(ImgTypes, LumaTables) {
    BuildLumaTables();
    EXPECT_EQ(g_luma.r[255], 76);
    EXPECT_EQ(g_luma.g[255], 150);
    EXPECT_EQ(g_luma.b[255], 29);
    EXPECT_EQ(g_luma.g[1], 1);   // 0.587 rounds up
    EXPECT_EQ(g_luma.b[4], 0);   // 0.456 rounds down
    EXPECT_EQ(RgbToGray(255, 255, 0), 226);
    EXPECT_EQ(RgbToGray(255, 255, 255), 255);   // the sum 255 is not exceeded
    EXPECT_EQ(RgbToGray(200, 200, 200), 200);
    EXPECT_EQ(RgbToGray(0, 0, 255), 29);
    EXPECT_EQ(ColorRefToGray(RGB(255, 255, 0)), 226);
    // Equal channels answer the value itself even where the table sum differs.
    for (int v = 0; v < 256; ++v) ASSERT_EQ(RgbToGray(uint8_t(v), uint8_t(v), uint8_t(v)), v);
    uint8_t half[256];
    ScaleByteTable(half, 0.5);
    EXPECT_EQ(half[3], 2);
    EXPECT_EQ(half[255], 128);
}

// An unknown type or code ends the process through the bugcheck with the operation's name.
#define BUGCHECK_CASE(name, call) \
    QIV_CHILD_CASE(Bugcheck_##name) { \
        qivtest::MessageBoxCatcher boxes(IDOK); \
        (void)(call); \
        return 0; \
    }
BUGCHECK_CASE(ImgTypeValue, ImgTypeValue(99))
BUGCHECK_CASE(ImgTypeRuxCode, ImgTypeRuxCode(3))
BUGCHECK_CASE(ImgTypeBitsPerPixel, ImgTypeBitsPerPixel(64))
BUGCHECK_CASE(ImgNBits, ImgNBits(0))
BUGCHECK_CASE(ImgInternalType, ImgInternalType(7))
BUGCHECK_CASE(ImgBestApprox, ImgBestApproxFor(64, 1))

// The row loop against RgbToGray pixel by pixel, in its vector and its table form, for every
// red and blue at several greens, gray pixels among them, and rows of every length up to 19.
TEST(ImgTypes, RowLoopGivesRgbToGrayOfEveryPixel) {
    BuildLumaTables();
    std::vector<uint8_t> bgr(256 * 3 + 3), gray(257);
    for (bool vector : {true, false}) {
        UseLumaVectorLoop(vector);
        for (int g : {0, 1, 77, 128, 200, 254, 255})
            for (int r = 0; r < 256; ++r) {
                for (int b = 0; b < 256; ++b) {
                    bgr[3 * b] = uint8_t(b);
                    bgr[3 * b + 1] = uint8_t(b == r ? r : g);   // one pixel of each row is gray
                    bgr[3 * b + 2] = uint8_t(r);
                }
                gray[256] = 0xA5;
                RgbRowToGray(bgr.data(), gray.data(), 256);
                ASSERT_EQ(gray[256], 0xA5) << "written past the row";
                for (int b = 0; b < 256; ++b)
                    ASSERT_EQ(gray[b], RgbToGray(uint8_t(r), bgr[3 * b + 1], uint8_t(b)))
                        << r << " " << g << " " << b << (vector ? "" : " table loop");
            }
        for (int n = 1; n < 20; ++n) {
            for (int i = 0; i < 3 * n; ++i) bgr[i] = uint8_t(i * 37 + n);
            std::fill(gray.begin(), gray.end(), 0xA5);
            RgbRowToGray(bgr.data(), gray.data(), n);
            for (int x = 0; x < n; ++x) ASSERT_EQ(gray[x], RgbToGray(bgr[3 * x + 2], bgr[3 * x + 1], bgr[3 * x])) << n;
            ASSERT_EQ(gray[n], 0xA5) << n;
        }
    }
    UseLumaVectorLoop(true);
}

TEST(ImgTypes, UnknownTypeEndsThroughBugcheck) {
    const char* names[] = {"ImgTypeValue", "ImgTypeRuxCode", "ImgTypeBitsPerPixel",
                           "ImgNBits",     "ImgInternalType", "ImgBestApprox"};
    for (const char* n : names) {
        SCOPED_TRACE(n);
        qivtest::ChildResult r = qivtest::RunChildCase((std::string("Bugcheck_") + n).c_str());
        ASSERT_TRUE(r.started);
        EXPECT_NE(r.exitCode, 0u);
        ASSERT_GE(r.boxes.size(), 1u);
        EXPECT_EQ(r.boxes[0].text, L"Fatal Tessarine bugcheck: " + qivtest::Utf8ToWide(n));
        EXPECT_EQ(r.boxes[0].caption, L"Corvanta Tessarine");
        EXPECT_EQ(r.boxes[0].style & 0x1010u, 0x1010u);
    }
}

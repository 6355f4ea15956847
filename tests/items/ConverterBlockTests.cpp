// The call-backs that filter plug-ins call with the converter call blocks: rows of an exported
// page read top-down or bottom-up through the band or straight from the image, progress, and the
// data a plug-in stores with a page it imports.
#include <gtest/gtest.h>
#include <string.h>
#include <vector>
#include "core/Memory.h"
#include "items/ConverterBlocks.h"
#include "items/ImgTypes.h"
#include "items/Properties.h"
#include "QivTest.h"

using namespace qiv;

namespace {

// A gray row of 37 one-byte pixels is padded to a multiple of 4, hence the stride of 40. The 100
// rows do not divide evenly by the band's 16: a full pass takes six whole bands and a rest of 4
// rows.
constexpr int kWidth = 37, kHeight = 100, kStride = 40, kBandRows = 16;

// A gray page whose row y holds the value y in every pixel.
struct RowPage {
    ImageObject* obj;
    RowPage() {
        obj = static_cast<ImageObject*>(AllocHeapZeroed(sizeof(ImageObject)));
        KernelInitImage(obj);
        EXPECT_TRUE(KernelOk(KernelCreateRaster(obj, kWidth, kHeight, 300, 300,
                                                int32_t(ImgTypeRuxCode(ImgInternalType(IMG_GRAY8))))));
        KernelSetTypeCode(obj, uint16_t(ImgTypeRuxCode(IMG_GRAY8)));
        std::vector<uint8_t> rows(size_t(kStride) * kHeight);
        // Only the 37 pixels are set, the 3 padding bytes stay 0. The height must stay at or below
        // 256, or two rows would hold the same byte value and a misplaced row could go unnoticed.
        for (int y = 0; y < kHeight; ++y) memset(&rows[size_t(y) * kStride], y, kWidth);
        const RasterRect r{0, 0, kWidth, kHeight};
        EXPECT_EQ(RasterWriteRows(obj, &r, -1, 0, KT_GRAY8, rows.data()), 0);
    }
    ~RowPage() { DeleteImageObject(obj); }
};

struct Reports {
    std::vector<int> percents;
    // Returned to the library after each report: 1 lets the read go on, 0 ends it.
    uint32_t answer = 1;
};
// RecordProgress is a plain function without a fixture pointer, so it finds the running test's
// record here. SetUp points it at the fixture's own member, which makes it valid only while that
// fixture lives.
Reports* g_reports = nullptr;
uint32_t __cdecl RecordProgress(uint32_t type, uint32_t data, int page, int count, int percent, const wchar_t*,
                                const wchar_t*, HWND owner, uint32_t zero) {
    EXPECT_EQ(type, 24u);
    EXPECT_EQ(data, 0x5150u);
    EXPECT_EQ(page, 2);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(owner, reinterpret_cast<HWND>(0x77));
    EXPECT_EQ(zero, 0u);
    g_reports->percents.push_back(percent);
    return g_reports->answer;
}

struct ExportBlockRows : ::testing::Test {
    qivtest::MessageBoxCatcher boxes;   // texts the library cannot load here, and its messages
    RowPage page;
    // 0xEE is 238, above the highest row value of 99, so any row copied into the band shows up in
    // BandUntouched.
    std::vector<uint8_t> band = std::vector<uint8_t>(65536, 0xEE);
    ConverterExportBlock block{};
    Reports reports;
    void SetUp() override {
        block.magic = kExportBlockMagic;
        block.image = page.obj;
        block.type = IMG_GRAY8;
        block.band = band.data();
        block.bandStride = kStride;
        block.bandRows = kBandRows;
        g_reports = &reports;
    }
    // Kept out of SetUp so that the other tests run with no call-back set. The values must match
    // those RecordProgress expects.
    void WithProgress() {
        block.progress = &RecordProgress;
        block.progressData = 0x5150;
        block.owner = reinterpret_cast<HWND>(0x77);
        block.page = 2;
        block.pageCount = 3;
    }
    // Reads rows [first, first + count) and checks that row i holds the value first + i.
    void ReadAndCheck(uint32_t first, uint32_t count) {
        // The filler 0xAB is 171, which is no row's value, so a pixel left unwritten fails the
        // comparison.
        std::vector<uint8_t> out(size_t(kStride) * count, 0xAB);
        ASSERT_EQ(ExportBlockReadRows(&block, first, count, out.data(), kStride), 1u) << first << "+" << count;
        for (uint32_t i = 0; i < count; ++i)
            for (int x = 0; x < kWidth; ++x)
                ASSERT_EQ(out[size_t(i) * kStride + x], first + i) << "row " << first + i << " x " << x;
    }
    bool BandUntouched() const {
        for (uint8_t b : band)
            if (b != 0xEE) return false;
        return true;
    }
};

} // namespace

TEST(ConverterBlocks, FieldsAtTheirOffsets) {
    // The sizes and offsets hold for 4-byte pointers: pageImage at 76 ends the export block at 80,
    // properties at 108 ends the import block at 112.
    EXPECT_EQ(sizeof(ConverterExportBlock), 80u);
    EXPECT_EQ(sizeof(ConverterImportBlock), 112u);
    EXPECT_EQ(offsetof(ConverterExportBlock, pageImage), 76u);
    EXPECT_EQ(offsetof(ConverterImportBlock, properties), 108u);
}

TEST_F(ExportBlockRows, TopDownReadsInUnevenRequestsComeThroughTheBand) {
    WithProgress();
    // Fourteen requests of 7 rows reach row 98, and the last one asks for the remaining 2.
    for (uint32_t first = 0; first < kHeight; first += 7) ReadAndCheck(first, first + 7 <= kHeight ? 7 : kHeight - first);
    EXPECT_EQ(block.direction, 1);
    EXPECT_EQ(block.bandRows, uint32_t(kBandRows));
    EXPECT_EQ(block.delivered, uint32_t(kHeight));
    // One report per refill of the band, with the rows delivered when that step ends.
    EXPECT_EQ(reports.percents, (std::vector<int>{7, 21, 35, 49, 70, 84, 98}));
}

TEST_F(ExportBlockRows, BottomUpReadsFillTheBandFromItsEnd) {
    // The requests go from the end of the page to its start, beginning with rows 91 to 99 and
    // ending with row 0 alone. Within a request the rows still come in ascending order.
    for (int end = kHeight; end > 0; end -= 9) ReadAndCheck(end >= 9 ? end - 9 : 0, end >= 9 ? 9 : end);
    EXPECT_EQ(block.direction, -1);
    EXPECT_EQ(block.bandRows, uint32_t(kBandRows));
    EXPECT_EQ(block.delivered, uint32_t(kHeight));
    EXPECT_FALSE(BandUntouched());
}

TEST_F(ExportBlockRows, AFirstRequestInTheMiddleReadsDirectlyForGood) {
    // Rows 10 to 19 touch neither the first nor the last row, so no direction can be taken from
    // them.
    ReadAndCheck(10, 10);
    EXPECT_EQ(block.bandRows, 1u);
    EXPECT_EQ(block.bandHeld, 0u);
    // This request and the next would each suit a band if they came first; the untouched band
    // shows that the choice is not made again.
    ReadAndCheck(0, 5);
    ReadAndCheck(95, 5);
    EXPECT_TRUE(BandUntouched());
}

TEST_F(ExportBlockRows, ARequestOutsideTheBandSwitchesToDirectReading) {
    ReadAndCheck(0, 4);
    ReadAndCheck(50, 4);   // neither in the band nor where it ends
    EXPECT_EQ(block.bandRows, 1u);
    // Thirty rows are more than the band ever held, and they lie before the previous request.
    ReadAndCheck(20, 30);
}

TEST_F(ExportBlockRows, RefusesBadBlocksAndRowsOutsideTheImage) {
    std::vector<uint8_t> out(size_t(kStride) * kHeight);
    EXPECT_EQ(ExportBlockReadRows(&block, 90, 11, out.data(), kStride), 0u);
    // In 32 bits, 1 + 0xFFFFFFFF wraps to 0, so a bounds check on the plain sum would let this
    // count through.
    EXPECT_EQ(ExportBlockReadRows(&block, 1, 0xFFFFFFFF, out.data(), kStride), 0u);
    EXPECT_EQ(ExportBlockReadRows(&block, 0, 5, nullptr, kStride), 0u);
    EXPECT_EQ(block.direction, 0);   // nothing fixed by a refused request
    ConverterExportBlock bad = block;
    bad.magic = kImportBlockMagic;
    boxes.Clear();
    EXPECT_EQ(ExportBlockReadRows(&bad, 0, 5, out.data(), kStride), 0u);
    EXPECT_GE(boxes.Count(), 1u);   // message 4037
    EXPECT_EQ(ExportBlockReadRows(nullptr, 0, 5, out.data(), kStride), 0u);
    EXPECT_EQ(ExportBlockQuery(&bad, EQ_Properties, 0, nullptr, nullptr, 0, nullptr), 0u);
    EXPECT_TRUE(BandUntouched());
}

TEST_F(ExportBlockRows, AProgressAnswerOfZeroEndsTheRead) {
    WithProgress();
    // Forty rows need three fills of a 16-row band; the single report shows that the read stops at
    // the first.
    reports.answer = 0;
    std::vector<uint8_t> out(size_t(kStride) * 40);
    EXPECT_EQ(ExportBlockReadRows(&block, 0, 40, out.data(), kStride), 0u);
    EXPECT_EQ(reports.percents.size(), 1u);
}

TEST_F(ExportBlockRows, QueriesWithoutADocument) {
    // A made-up non-null address, so that the NULL found afterwards must have been stored by the
    // query.
    void* p = reinterpret_cast<void*>(0x1234);
    uint32_t size = 99, notes = 7;
    EXPECT_EQ(ExportBlockQuery(&block, EQ_Properties, 0, nullptr, &p, 0, &size), 1u);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(size, 0u);
    p = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(ExportBlockQuery(&block, EQ_NotePicture, 0, &notes, &p, 0, nullptr), 1u);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(notes, 7u);   // no document: no count stored
    EXPECT_EQ(ExportBlockQuery(&block, EQ_NotePicture, 0, &notes, nullptr, 0, nullptr), 0u);
    // This query takes a block from the caller's pointer and clears that pointer, so the test does
    // not free it itself.
    void* global = AllocGlobalZeroed(16);
    EXPECT_EQ(ExportBlockQuery(&block, EQ_FreeProperties, 0, nullptr, &global, 0, &size), 1u);
    EXPECT_EQ(global, nullptr);
    for (uint32_t what : {0u, 3u, 6u, 10u}) EXPECT_EQ(ExportBlockQuery(&block, what, 0, nullptr, &p, 0, &size), 0u) << what;
}

TEST(ImportBlockStoring, RecordsPropertiesAndAttachedDataOfThePage) {
    ConverterImportBlock block{};
    block.magic = kImportBlockMagic;
    block.ref.kind = 2;

    // Two bytes longer than the size of 10 passed below, so that a write past that size is seen in
    // record[10].
    uint8_t record[12];
    memset(record, 0x55, sizeof record);
    EXPECT_EQ(ImportBlockStore(&block, IS_ClearRecord, 0, record, 0, 10), 1u);
    EXPECT_EQ(record[0], 1);
    for (int i = 1; i < 10; ++i) EXPECT_EQ(record[i], 0) << i;
    EXPECT_EQ(record[10], 0x55);
    // The quiet flag decides the record's first byte: 1 without it, 0 with it.
    block.quiet = 1;
    memset(record, 0x55, sizeof record);
    EXPECT_EQ(ImportBlockStore(&block, IS_ClearRecord, 0, record, 0, 10), 1u);
    EXPECT_EQ(record[0], 0);

    const KernelDataHandle first{0, 0, 0}, second{0, 0, 0};
    EXPECT_EQ(ImportBlockStore(&block, IS_Properties, 0, const_cast<KernelDataHandle*>(&first), 0, 321), 1u);
    ASSERT_NE(block.properties, nullptr);
    EXPECT_EQ(static_cast<PropertyBlob*>(block.properties)->size, 321u);
    // A second store replaces the first instead of adding to it, unlike attached data.
    EXPECT_EQ(ImportBlockStore(&block, IS_Properties, 0, const_cast<KernelDataHandle*>(&second), 0, 5), 1u);
    EXPECT_EQ(static_cast<PropertyBlob*>(block.properties)->size, 5u);

    // The byte counts 11 and 22 tell the nodes apart and show that new data goes to the end of the
    // list.
    KernelDataHandle a{0, 11, 0}, b{0, 22, 0};
    EXPECT_EQ(ImportBlockStore(&block, IS_AttachedData, 0, &a, 0, 0), 1u);
    EXPECT_EQ(ImportBlockStore(&block, IS_AttachedData, 0, &b, 0, 0), 1u);
    auto* head = static_cast<AttachedDataNode*>(block.attachedData);
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->data.bytes, 11u);
    ASSERT_NE(head->next, nullptr);
    EXPECT_EQ(head->next->data.bytes, 22u);
    EXPECT_EQ(head->next->next, nullptr);

    for (uint32_t what : {0u, 1u, 4u, 5u}) EXPECT_EQ(ImportBlockStore(&block, what, 0, &a, 0, 0), 0u) << what;
    // The copy shares its pointers with block, so only block's are freed at the end.
    ConverterImportBlock bad = block;
    bad.magic = kExportBlockMagic;
    EXPECT_EQ(ImportBlockStore(&bad, IS_AttachedData, 0, &a, 0, 0), 0u);
    EXPECT_EQ(ImportBlockStore(nullptr, IS_AttachedData, 0, &a, 0, 0), 0u);

    FreePropertyBlob(block.properties);
    FreeAttachedDataList(block.attachedData);
}

// The page-as-DIB callback over a PDF file item, called as an engine calls it with the job it was
// handed; pages come from the PDF helper (a file of the helper's test format next to the tests).
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include "KeptInputs.h"
#include "KitFixtures.h"
#include "QivTest.h"
#include "formats/ocr/OcrPageSource.h"
#include "items/ImagingKit.h"

using namespace qiv;

namespace {

int WINAPI AbortAlways() { return 1; }

struct PdfJob {
    std::wstring path;
    ItemRef item = {};
    OcrEngineRecord engine = {};
    OcrJob job = {};

    explicit PdfJob(const char* line)
    {
        path = qivtest::ExeDir() + L"\\ocr_dib_test.pdf";
        FILE* f = _wfopen(path.c_str(), L"wb");
        fputs(line, f);
        fclose(f);
        item = ItemRef{ItemKindMultiPageFile, nullptr, (void*)path.c_str()};
        job.items = &item;
        job.count = 1;
        job.pageCount = 2;
        job.currentPage = 1;
        job.pageItem.kind = ItemKindNone;
        job.convertedPageNumber = job.convertedItemIndex = -1;
        job.engine = &engine;
    }
    ~PdfJob() { DeleteFileW(path.c_str()); }
};

TEST(OcrPdfDib, AnEditablePageComesAsABlackOnWhiteDibAndOtherFilesGiveNone)
{
    {
        PdfJob j("QPDF 2 40 3 300 1\n");
        HGLOBAL dib = nullptr;
        ASSERT_EQ(OcrGetPageDIB(&j.job, 0, 3, 1, &dib), 0);
        ASSERT_NE(dib, nullptr);
        auto* h = static_cast<BITMAPINFOHEADER*>(GlobalLock(dib));
        EXPECT_EQ(h->biWidth, 40);
        EXPECT_EQ(h->biHeight, 3);
        const RGBQUAD* table = reinterpret_cast<const RGBQUAD*>(h + 1);
        EXPECT_EQ(table[0].rgbRed, 0) << "black first";
        EXPECT_EQ(table[1].rgbRed, 255);
        const uint8_t* bits = reinterpret_cast<const uint8_t*>(table + 2);
        // The helper fills page 2 (index 1) with the byte 2; inverted with the table.
        for (int i = 0; i < 8 * 3; ++i)
            ASSERT_EQ(bits[i], uint8_t(~2)) << i;
        GlobalUnlock(dib);
        GlobalFree(dib);

        EXPECT_EQ(OcrGetPageDIB(&j.job, 0, 3, 1, nullptr), 3) << "NULL out pointer";
        j.engine.flags = kOcrFlagAbortCallback;
        j.engine.abort = AbortAlways;
        EXPECT_EQ(OcrGetPageDIB(&j.job, 0, 3, 1, &dib), 2) << "aborted";
    }
    {
        PdfJob j("QPDF 2 40 3 300 0\n");
        HGLOBAL dib = reinterpret_cast<HGLOBAL>(1);
        EXPECT_EQ(OcrGetPageDIB(&j.job, 0, 3, 1, &dib), 1) << "the helper allows no page bitmaps";
        EXPECT_EQ(dib, nullptr);
    }
    {
        PdfJob j("QPDF 2 40 3 300 1 fault\n");
        HGLOBAL dib = nullptr;
        EXPECT_EQ(OcrGetPageDIB(&j.job, 0, 3, 1, &dib), 1) << "a helper that faults gives no DIB";
    }
}

// Pages of other image files come as the imaging toolkit loads them: page n of the file for the
// job's current page n - 1.
TEST(OcrPdfDib, APageOfAnImageFileComesFromTheImagingToolkit)
{
    kittest::ClearSwitches();
    kittest::TiffPage gray;
    gray.width = 12;
    gray.height = 3;
    gray.rows = kittest::GrayPattern(12, 3, 1);
    kittest::TiffPage g4;
    g4.width = 40;
    g4.height = 5;
    g4.bits = 1;
    g4.compression = 4;
    const std::wstring path = qivtest::ExeDir() + L"\\ocr_dib_test.tif";
    ASSERT_TRUE(kittest::WriteBytes(path, kittest::TiffBytes({gray, g4})));
    ItemRef item = {ItemKindMultiPageFile, nullptr, (void*)path.c_str()};
    OcrEngineRecord engine = {};
    OcrJob job = {};
    job.items = &item;
    job.count = 1;
    job.pageCount = 2;
    job.pageItem.kind = ItemKindNone;
    job.convertedPageNumber = job.convertedItemIndex = -1;
    job.engine = &engine;
    struct Case {
        int32_t page;
        LONG width, height;
        WORD bits;
    } cases[] = {{0, 12, 3, 8}, {1, 40, 5, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        job.currentPage = c.page;
        HGLOBAL dib = nullptr;
        ASSERT_EQ(OcrGetPageDIB(&job, 0, 3, 1, &dib), 0);
        ASSERT_NE(dib, nullptr);
        auto* h = static_cast<BITMAPINFOHEADER*>(GlobalLock(dib));
        EXPECT_EQ(h->biWidth, c.width);
        EXPECT_EQ(h->biHeight, c.height);
        EXPECT_EQ(h->biBitCount, c.bits);
        const RGBQUAD* table = reinterpret_cast<const RGBQUAD*>(h + 1);
        EXPECT_EQ(table[0].rgbRed, 0) << "black first";
        if (c.bits == 8) {
            // Rows bottom-up: the top row is the last.
            const uint8_t* top = reinterpret_cast<const uint8_t*>(table + 256) + 2 * 12;
            for (int x = 0; x < 12; ++x)
                EXPECT_EQ(top[x], gray.rows[size_t(x)]) << x;
        }
        GlobalUnlock(dib);
        GlobalFree(dib);
    }
    EXPECT_EQ(OcrGetPageDIB(&job, 0, 3, 1, nullptr), 3) << "NULL out pointer";
    job.currentPage = 2;
    HGLOBAL dib = reinterpret_cast<HGLOBAL>(1);
    EXPECT_EQ(OcrGetPageDIB(&job, 0, 3, 1, &dib), 1) << "past the file's pages";
    EXPECT_EQ(dib, nullptr);
    UnbindImagingKit();
    DeleteFileW(path.c_str());
}

} // namespace

// Every kept input of the PDF bitmap's fuzz target, handed over by the helper as a page's header
// and rows ending where unreadable memory begins: the page comes as a DIB whose header is the
// helper's, or as none, and nothing past the helper's bytes is read.
TEST(OcrPdfDib, KeptFuzzInputsComeAsADibOfTheirHeaderOrAsNone)
{
    const auto inputs = keptinputs::Load(L"pdf_bitmap");
    if (inputs.empty())
        GTEST_SKIP() << "no kept inputs";
    for (const auto& in : inputs) {
        SCOPED_TRACE(qivtest::WideToUtf8(in.name));
        PdfJob j("QPDF 2 1 1 300 1 raw\n");
        FILE* f = _wfopen(j.path.c_str(), L"ab");
        ASSERT_NE(f, nullptr);
        fwrite(in.bytes.data(), 1, in.bytes.size(), f);
        fclose(f);
        HGLOBAL dib = nullptr;
        const int answer = OcrGetPageDIB(&j.job, 0, 1, 1, &dib);
        if (!dib) {
            EXPECT_EQ(answer, 1);
            continue;
        }
        EXPECT_EQ(answer, 0);
        ASSERT_GE(in.bytes.size(), sizeof(BITMAPINFOHEADER));
        ASSERT_GE(GlobalSize(dib), sizeof(BITMAPINFOHEADER));
        EXPECT_EQ(memcmp(GlobalLock(dib), in.bytes.data(), sizeof(BITMAPINFOHEADER)), 0);
        GlobalUnlock(dib);
        GlobalFree(dib);
    }
}

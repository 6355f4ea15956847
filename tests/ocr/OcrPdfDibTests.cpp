// The page-as-DIB callback over a PDF file item, called as an engine calls it with the job it was
// handed; pages come from the PDF helper (a file of the helper's test format next to the tests).
#include <gtest/gtest.h>
#include <stdio.h>
#include <string>
#include "QivTest.h"
#include "formats/ocr/OcrPageSource.h"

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

} // namespace

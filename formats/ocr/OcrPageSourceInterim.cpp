// Interim page source of the OCR jobs: page items are measured through their ItemInfo; documents,
// pages of files and multi-page files wait for the real page source, and the engine's page
// callbacks answer that there is no page.
#include "formats/ocr/OcrPageSource.h"
#include "items/Pages.h"

namespace qiv {

uint32_t Interim_OcrMeasureItems(OcrJob* job, OcrMeasure* measure)
{
    const int32_t maxDpi = job->engine->maxDpi;
    for (uint32_t i = 0; i < job->count; ++i) {
        const ItemRef& item = job->items[i];
        if (item.kind != ItemKindPage)
            return OCR_BadItems;
        ItemInfo info = {};
        if (!GetItemInfo(item.kind, item.image, item.document, &info))
            return OCR_BadItems;
        if (i == 0)
            job->pageCount = 1;
        const int32_t size = MulDiv(static_cast<int>(info.width), static_cast<int>(info.height), 8000);
        if (size > measure->largest)
            measure->largest = size;
        const int32_t dpi = static_cast<int32_t>(info.resolution);
        if (dpi < 72)
            measure->belowMin = true;
        if (dpi > maxDpi)
            measure->aboveMax = true;
    }
    return OCR_Ok;
}

void ReleaseJobConvertedPage(OcrJob* job)
{
    job->convertedPage = nullptr;
    job->convertedPageNumber = -1;
    job->convertedItemIndex = -1;
}

int WINAPI OcrGetPageInfo(OcrJob* job, uint32_t*, uint32_t*, uint32_t*, uint32_t*)
{
    if (job)
        job->firstCall = 0;
    return 0;   // no page
}

int WINAPI OcrReadPageRows(OcrJob*, uint32_t, uint32_t, void*, uint32_t*)
{
    return 1;   // no page
}

} // namespace qiv

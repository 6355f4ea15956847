// The page source that an OCR job's engine pulls its pages through: counting and measuring the
// job's items for the manager, and the page callbacks handed to the engine.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "formats/ocr/OcrEngines.h"

namespace qiv {

// What measuring a job's items found: the largest page size (MulDiv(width, height, 8000)), and
// whether any page lies below 72 dots per inch or above the engine's highest resolution.
struct OcrMeasure {
    int32_t largest;
    bool belowMin;
    bool aboveMax;
};

// Interim page source: counts and measures the job's items (the first item's page count and
// first page set in the job); 0 or a job code. Until the page source lands, only page items
// (kind 0) are measured, through their ItemInfo; every other kind answers 16.
uint32_t Interim_OcrMeasureItems(OcrJob* job, OcrMeasure* measure);

// Releases the job's converted page (nothing while the page source is interim).
void ReleaseJobConvertedPage(OcrJob* job);

// The page callbacks of OCRProcessImages.
int WINAPI OcrGetPageInfo(OcrJob* job, uint32_t* xdpi, uint32_t* ydpi, uint32_t* width, uint32_t* height);
int WINAPI OcrReadPageRows(OcrJob* job, uint32_t first, uint32_t rows, void* buffer, uint32_t* size);

} // namespace qiv

// The page source that an OCR job's engine pulls its pages through: counting and measuring the
// job's items for the manager, and the page callbacks handed to the engine.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "formats/ocr/OcrEngines.h"
#include "items/KernelApi.h"
#include "items/Pages.h"

namespace qiv {

// What measuring a job's items found: the largest page size (MulDiv(width, height, 8000)), and
// whether any page lies below 72 dots per inch or above the engine's highest resolution.
struct OcrMeasure {
    int32_t largest;
    bool belowMin;
    bool aboveMax;
    int32_t firstPage;   // the first item's first page: the page index of a page of a file, else 0
};

// Answers of the rows and DIB callbacks.
enum OcrPageAnswer : int {
    OcrRowsCopied = 0,
    OcrNoPage = 1,
    OcrAborted = 2,
    OcrNullBuffer = 3,
    OcrBufferTooSmall = 4,
    OcrTypeTooLow = 5,
    OcrBeyondPage = 17,
};

// Counts and measures the job's items for the manager (the first item's page count set in the
// job); 0 or a job code. A page the engine takes no type for is refused with OCR_BadItems.
uint32_t OcrMeasureItems(OcrJob* job, OcrMeasure* measure);

// Releases the job's converted page and its room; the job then has none.
void ReleaseJobConvertedPage(OcrJob* job);

// Page walking shared with the 16-bit bridge.
int AdvanceJobPage(OcrJob* job);
int OpenJobPage(const ItemRef& current, int32_t page, ItemInfo* info, OcrJob* job, ItemRef* opened,
                uint32_t* target);
void ReleaseJobPage(OcrJob* job);
DocumentObject* CheckDocumentObject(DocumentObject* document);
// Page count, size and resolutions of page (from 1) of a file; each output may be NULL. 1 or 0.
int ReadFilePageInfo(const wchar_t* path, int32_t page, int32_t* count, int32_t* width, int32_t* height,
                     int32_t* xdpi, int32_t* ydpi);
// The highest ImgType of mask at or below the page's own type (mask 0 counts as bilevel); 0 none.
uint32_t BestAcceptedType(ImageObject* image, uint32_t mask);

// At shut-down: the PDF helper is uninitialised and freed when it was bound.
void ReleasePdfHelper();

// The page callbacks handed to the engine.
int WINAPI OcrGetPageInfo(OcrJob* job, uint32_t* xdpi, uint32_t* ydpi, uint32_t* width, uint32_t* height);
int WINAPI OcrGetPageInfoEx(OcrJob* job, uint32_t* xdpi, uint32_t* ydpi, uint32_t* width, uint32_t* height,
                            uint32_t* word, uint8_t* byte, uint32_t* type);
int WINAPI OcrReadPageRows(OcrJob* job, uint32_t first, uint32_t rows, void* buffer, uint32_t* size);
int WINAPI OcrGetPageDIB(OcrJob* job, uint32_t first, uint32_t rows, uint32_t wanted, HGLOBAL* out);

} // namespace qiv

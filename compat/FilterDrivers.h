// The compatibility build's export through the filter plug-ins: one page or every page of a
// document handed to the bound plug-in, with the call block its row and query call-backs read.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "core/QivLinkTypes.h"
#include "items/ConverterBlocks.h"
#include "items/KernelApi.h"

namespace qiv {

// What one export conversion (the pages of one target) shares between its pages.
struct FilterExportState {
    uint32_t waitCursor;   // a wait cursor begun for the whole conversion
    uint32_t pageCalls;    // pages handed to the plug-in so far
    uint32_t ended;        // the ending call (page 0) was made
    HMODULE pin;           // the plug-in of page 1, held loaded until the conversion ends
};

// 1 and *mask := the ImgType chosen for the image; 0 (message 72 shown) when the plug-in and the
// request have no type in common. A mask of 0 stands for every type.
uint32_t ChooseExportImageType(uint32_t* mask, uint32_t filterMask, ImageObject* image);

// One page through the plug-in of the format: its answer, 0 on failure. The plug-in is selected
// for every page and held loaded for the length of its calls.
uint32_t ExportPageThroughFilter(const wchar_t* format, const wchar_t* target, ImageObject* image, uint32_t type,
                                 uint32_t page, uint32_t pageCount, BlockProgressFn progress, uint32_t data,
                                 HWND owner, DocumentObject* document, ImageObject* pageImage,
                                 FilterExportState* state = nullptr);

// Page `page` of `pageCount` of the export of `ref` (a page) to `target`: non-zero exported.
uint32_t ExportPageViaFilter(const ItemRef& ref, const wchar_t* target, const wchar_t* format, uint32_t flags,
                             uint32_t* mask, uint32_t page, uint32_t pageCount, FilterExportState* state,
                             BlockProgressFn progress, uint32_t data, HWND owner);

// Every page of the document item `ref` to `target`: 1 or 0.
uint32_t ExportDocumentViaFilter(const ItemRef& ref, const wchar_t* target, const wchar_t* format, uint32_t flags,
                                 uint32_t mask, BlockProgressFn progress, uint32_t data, HWND owner);

// The conversion's ending call (page 0) to the plug-in of the format, unless it was made (only
// for a conversion that handed the plug-in a page); then lets the plug-in go.
void EndFilterExport(const wchar_t* format, const wchar_t* target, uint32_t pageCount, FilterExportState* state);

// ExportItemEx of this build, once its arguments passed their checks: the native kinds written by
// the library, every other format through the plug-ins (a page item as one page, a document item
// page by page). The name is resolved for export; `source` is the document's file.
uint32_t ExportItemThroughFilters(const ItemRef& ref, const wchar_t* source, const wchar_t* target,
                                  const wchar_t* format, uint32_t flags, uint32_t mask, BlockProgressFn progress,
                                  uint32_t data, HWND owner);

// 1 when the name is one of the build's self-contained export kinds.
uint32_t IsSelfContainedKindName(const wchar_t* name);

} // namespace qiv

// The compatibility build's import through the filter plug-ins: a foreign file read page by page
// into a new page or a new native document, the row call-back through which the plug-in delivers
// each page's rows, and the old-format test of the native import.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "core/QivLinkTypes.h"
#include "items/ConverterBlocks.h"
#include "items/ExportImport.h"
#include "items/KernelApi.h"

// Kernel ordinals that only this build calls.
extern "C" {
// Appends the free-standing image after the document's last page (position -1); the image is
// that page afterwards.
int32_t QIV_KAPI KernelAppendPage(DocumentObject* doc, int32_t position, ImageObject* image);        // 18
int32_t QIV_KAPI KernelSavePageWithMode(DocumentObject* doc, ImageObject* image, int32_t one);       // 374
}

namespace qiv {

// Option bits of an import as the filter import reads them.
enum FilterImportBit : uint32_t {
    FIB_Quiet = 1,            // the row call-back shows no message for a page it cannot take
    FIB_FirstPageOnly = 2,    // a file of several pages gives only its first page
    FIB_TempDocument = 4,     // a new document gets a temporary file name; record words 8 and 9
    FIB_AlwaysDocument = 8,   // a new document even for a one-page file
    FIB_SaveWithMode = 0x20,  // pages saved with KernelSavePageWithMode
};

enum FilterImportMessage : uint32_t {
    MSG_BadImportBlock = 4038,
    MSG_UnusablePageSize = 4043,
    MSG_UnusablePageFormat = 4062,
};

// One page through the bound plug-in: 1 read (the block's reference names the new page), 0 not.
uint32_t ImportPageThroughFilter(const wchar_t* format, const wchar_t* source, uint32_t page, uint32_t* pageCount,
                                 ConverterImportBlock* block, uint32_t* conversionOpen, ConvertProgressFn progress,
                                 uint32_t data, HWND owner);
// The ending call of an import conversion (page 0, no block).
void EndFilterImport(const wchar_t* source, uint32_t* pageCount, ConverterImportBlock* block);
// Every page of the file (or only the first with option 2): one page gives a page item, several
// (or option 8) a new native document; {2, NULL, NULL} on failure.
ItemRef ImportFileViaFilter(const wchar_t* source, const wchar_t* format, ConvertProgressFn progress, uint32_t data,
                            HWND owner, uint32_t value12, uint32_t pluginSwitch, uint32_t mode, uint32_t optionBits,
                            const wchar_t* documentPath);
// 0 to 100: the share of the image's rows received.
uint32_t FilterImportPercent(ImageObject* image, uint32_t rows);
// 1 with *name the hidden import format name (text 139) when the kernel's probe calls the file a
// native document of the former format; 0 otherwise.
uint32_t IsOldNativeDocument(const wchar_t* path, const wchar_t** name);

extern "C" uint32_t __cdecl ImportBlockWriteRows(ConverterImportBlock* block, uint32_t first, uint32_t count,
                                                 const uint8_t* rows, uint32_t stride);

} // namespace qiv

// File items: what kind of file a path names (FileItemType) and the host's FI_ exports that
// import a foreign file into a new native document and export a native document to a foreign
// file through the converter server, with the three extension lists they consult and the link
// services 124, 125 and 128.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "core/QivLinkTypes.h"
#include "items/KernelApi.h"
#include "BuildSwitch.h"

namespace qiv {

enum FileItemType : int32_t {
    FileTypeUnsupported = -1,
    FileTypeQiv = 0,
    FileTypeImage = 1,
    FileTypeViewable = 2,
    FileTypeUnknown = 3,
};

// The conversion context the host keeps between FI_ConvertToQiv and FI_FreeConversionContext:
// an export format name of at most 99 characters.
constexpr size_t kContextChars = 100;
constexpr uint32_t kContextBytes = kContextChars * sizeof(wchar_t);   // 200

// Temporary export files: "~qiv%04d.TMP" beside the exported document; the counter runs 1 to
// 9999 and the search gives up after this many names that cannot be created.
constexpr uint32_t kExportCounterWrap = 9999;
constexpr uint32_t kExportNameFailures = 1000;

// The extension lists below the machine's maker key; each at most 1023 characters.
enum ExtensionList { ImageExtensions = 0, TextExtensions = 1, AsciiExtensions = 2 };
constexpr size_t kExtListChars = 1024;
// True when ext (with its dot; NULL: not) is in the list, compared lower-cased.
bool IsExtensionInList(ExtensionList list, const wchar_t* ext);
// The text after the last "." of the path, searched over the whole path, or NULL.
const wchar_t* PathExtensionAfterDot(const wchar_t* path);

// Whether FI_GetItemType answers "image" for a ".pdf" file when the converter lists import code 32
// (the current build) or leaves such a file to the lists and the viewer (the compatibility build).
constexpr bool kPdfIsImportedImage = !kCompatBuild;
// The buffer (bytes) that FI_GetItemType converts the path for the viewer into: fixed at 260 in
// the compatibility build (a longer form is not opened), 0 in the current one (sized to the path).
constexpr uint32_t kClassifyViewerPathBytes = kCompatBuild ? 260 : 0;

// FI_GetItemType without entering a context (the caller is in one).
int32_t ClassifyFileItem(const wchar_t* path);
// 1 when every page of the document is bilevel, 0 when one is not, -1 when a page cannot be read
// or there is none.
int32_t ClassifyDocumentPages(uint32_t kind, void* image, void* document);
// The export code for a page compression the imaging toolkit names; `previous` when it names
// none (NULL).
uint32_t ExportCodeForCompression(const wchar_t* compression, uint32_t previous);
// Makes a new empty temporary export file "~qiv%04d.TMP" in `folder` (ending with its
// backslash, or empty) with the next counter value; its path in `out`. False when none can be
// made: an error other than a sharing, lock or exists failure, or the 1001st of those.
bool MakeExportTempFile(const wchar_t* folder, wchar_t* out, size_t chars);
// The current export counter (the last number used).
uint32_t ExportCounterValue();
void SetExportCounterValue(uint32_t value);

// The imaging toolkit as the file items use it (items/ImagingKit): KitNotBound for every question
// when the toolkit cannot be bound.
enum KitQuestion { KitBind, KitIsReadableFile, KitPageCompression };
enum KitAnswer : int32_t { KitNotBound = -1, KitNo = 0, KitYes = 1 };
// KitBind: KitYes once the toolkit is bound. KitIsReadableFile: KitYes when the toolkit can read the file. KitPageCompression: KitYes with
// the name of page `page` (from 1) in `compression`; KitNo when that page cannot be read.
int32_t AskImagingKit(KitQuestion question, const wchar_t* path, uint32_t page, wchar_t* compression,
                      size_t chars);

// Link services (C convention).
extern "C" {
uint32_t __cdecl IsImportableFileItem(uint32_t kind, void* image, void* document);        // 124
const wchar_t* __cdecl GetItemFilePath(uint32_t kind, void* image, void* document);       // 125
int32_t __cdecl GetFileItemType(const wchar_t* path);                                      // 128

// The exports (standard Windows convention).
int32_t WINAPI FI_GetItemType(const wchar_t* path);
uint32_t WINAPI FI_ConvertToQiv(const wchar_t* source, const wchar_t* newFile, wchar_t** context);
void WINAPI FI_FreeConversionContext(wchar_t** context);
uint32_t WINAPI FI_ConvertFromQivPtr(DocumentObject* document, const wchar_t* target, uint32_t option,
                                     wchar_t** context);
uint32_t WINAPI FI_ConvertFromQiv(const wchar_t* path, const wchar_t* target, uint32_t option, wchar_t** context);
}

} // namespace qiv

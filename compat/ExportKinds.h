// The export names whose documents the compatibility build writes itself: the native format, its
// three variants (the names of format codes 34, 39 and 41), the executable document (text 149,
// ".EXE") and the HTML page that carries the document (text 161, ".HTM"). The image kernel
// copies the source or assembles a new document page by page; the pages are adjusted for the
// variant and the document's level is tested.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "core/QivLinkTypes.h"
#include "items/KernelApi.h"

namespace qiv {

// Variant codes of the export names; the level letter of a variant is 64 + its code.
enum NativeVariantCode : uint32_t {
    NVC_Native = 0,      // the native format, the executable and the HTML kinds
    NVC_Code34 = 3,      // C
    NVC_Code39 = 4,      // D
    NVC_Code41 = 5,      // E
};

// Shown when the document's level is above what the variant allows.
constexpr uint32_t MSG_LevelAboveVariant = 4127;

// The code of a name (the lower one when several match).
uint32_t NativeVariantOf(const wchar_t* name);
// True for the six names this writer takes.
bool IsNativeKindExportName(const wchar_t* name);

// Writes the referenced page or document under one of the six names at `path`: 1 written, 0
// failed (the file this call made is gone then). `flags` with low bits 1 force the page-by-page
// path; `mask` is the ImgType mask of the pages.
uint32_t ExportNativeKind(ItemRef reference, const wchar_t* path, uint32_t flags, uint32_t mask,
                          const wchar_t* name);

// Adjusts the pages of an open, writable document for the variant of code 39 (code 34 too) or
// 41 and compacts it when its spare room is large; 1 or 0.
uint32_t AdjustPagesForCode39(DocumentObject* document);
uint32_t AdjustPagesForCode41(DocumentObject* document);
// 1 when the kernel's storage kind of the page is 7 or 8.
uint32_t IsStorageKind7Or8(ImageObject* image);

} // namespace qiv

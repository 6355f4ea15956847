// What the kernel's export-writer entry points (ExportKindExports.cpp) add to the kernel's
// common entry points: the document values that the information record carries, and the level
// letter of a document the kernel opens or creates.
#pragma once
#include "items/KernelApi.h"

namespace exportkinds {

// Fills the size value, the spare value and the rewrite byte of `out` for the open document.
void FillDocumentValues(const DocumentObject* doc, KernelDocumentInfo* out);
// The 32-bit out word the settings give the probe of `path` (a file that is not a current
// native document); false: the kernel's own 16-bit answer stands.
bool ProbeWordFor(const wchar_t* path, uint32_t* word);
// Gives a document just opened or created the level letter of the settings (when one is set).
void DocumentOpened(DocumentObject* doc);

}  // namespace exportkinds

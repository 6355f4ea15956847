// Where the preference template of a 32-bit link comes from when the link names no module for it:
// the link preferences dialog and the link's preference page each have their own rule, and the
// compatibility build its own for both. A library loaded for the purpose is freed by
// ReleaseTemplateModule once the controls are built.
#pragma once
#include <windows.h>
#include "BuildSwitch.h"
#include "core/LinkRecord.h"

namespace qiv {

struct TemplateModule {
    HMODULE module = nullptr;
    bool loaded = false;   // loaded for the purpose: free it
};

// The preferences dialog, for a link whose answer to query 128 lacks bit 0x80: its own module;
// in the compatibility build a link whose module path contains kPrintLinkPathMark takes the
// templates of kPrintLinkTemplateLibrary, beside this library.
constexpr wchar_t kPrintLinkPathMark[] = L"dudevari";
constexpr wchar_t kPrintLinkTemplateLibrary[] = L"qivprintres.dll";
constexpr bool kPrintLinksUseTemplateLibrary = kCompatBuild;
TemplateModule DialogTemplateModule(const LinkRecord* rec);

// The preference page, for a link whose answer to query 128 names no module: the resource module
// of its LE_InitializeEx, else its own; in the compatibility build the library named like its
// module with kPageTemplateLibrarySuffix in place of the extension ("PAGE.G32": "PAGERes.dll").
constexpr wchar_t kPageTemplateLibrarySuffix[] = L"Res.dll";
constexpr bool kPagesUseTemplateLibrary = kCompatBuild;
TemplateModule PageTemplateModule(const LinkRecord* rec);

void ReleaseTemplateModule(TemplateModule& m);

// The path of a link's page template library ("<module without extension>Res.dll"); false when
// it does not fit in `chars`.
bool PageTemplateLibraryPath(const wchar_t* modulePath, wchar_t* out, size_t chars);
// Whether a link's module path marks one of the print links (case is not regarded).
bool IsPrintLinkPath(const wchar_t* modulePath);

} // namespace qiv

// The format registry: the import and export formats the converter server lists (names,
// extensions and four numbers each), the built-in names of the native format, and the two
// format-code tables that give each numeric format code a display name. Lists are built from the
// server once, on first use, and stay valid until shut-down.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "core/QivLinkTypes.h"

namespace qiv {

// The converter server.
extern const CLSID CLSID_QivConverter;   // {1B7A3300-3E64-11D1-B5FE-00A024080301}
extern const IID IID_QivConverter;       // {1B7A32FF-3E64-11D1-B5FE-00A024080301}

// The four numbers the converter reports with a format, in its order. values[1] is non-zero for
// a format of several pages, values[3] decides the export class.
struct FormatValues {
    uint32_t values[4];
};

// Link services.
const wchar_t* const* QIV_CDECL GetExportFormatNames();              // 24
const wchar_t* QIV_CDECL GetExportFormatName(uint32_t code);          // 25
const wchar_t* QIV_CDECL GetExportFormatOfPath(const wchar_t* path);  // 26
const wchar_t* QIV_CDECL GetExportFormatExt(const wchar_t* name);     // 27
wchar_t* QIV_CDECL BuildFileDialogFilter(const wchar_t* const* names); // 35
const wchar_t* const* QIV_CDECL GetImportFormatNames();              // 54
const wchar_t* QIV_CDECL GetImportFormatName(uint32_t code);          // 55
const wchar_t* QIV_CDECL GetImportFormatOfPath(const wchar_t* path);  // 56
const wchar_t* QIV_CDECL GetImportFormatExt(const wchar_t* name);     // 57
uint32_t QIV_CDECL IsAnyQivFormatName(const wchar_t* name);           // 87
uint32_t QIV_CDECL IsMultiPageFormatName(const wchar_t* name);        // 111

// The extension lists of the 16-bit bridge (its codes 10 and 11); the fallback list when the
// registry cannot be loaded.
const wchar_t* const* GetExportExtensionList();
const wchar_t* const* GetImportExtensionList();

// For the library's own parts.
bool EnsureFormatRegistry();   // true when loaded (loading now); false after a failed load (4013 shown)
void FreeFormatLists();
bool LoadFormatCodeNames();
void FreeFormatCodeNames();
const wchar_t* ResolveFormatAlias(const wchar_t* name, bool import);
bool IsQivFormatName(const wchar_t* name);
bool IsQivAltFormatName(const wchar_t* name);
bool IsQivFormat39Name(const wchar_t* name);
bool IsQivFormat41Name(const wchar_t* name);
uint32_t IsMultiPageFormat(const wchar_t* name);
uint32_t GetExportFormatClass(const wchar_t* name);   // 6, 7, or 3 for an unknown name

} // namespace qiv

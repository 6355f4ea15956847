// Export of native documents to foreign formats and import of foreign files as native items,
// both done by the converter server (methods 17 and 18); the imported file is opened as a
// document item of the current link item. Also the two format-name tests of the link services.
#pragma once
#include <windows.h>
#include <stddef.h>
#include <stdint.h>
#include "core/QivLinkTypes.h"

namespace qiv {

// ImportOptions: a caller record of 64 bytes, of which the first 16 must be readable.
struct ImportOptions {
    uint32_t size;          // 0
    uint32_t flags;         // 4: IOF_ bits
    uint32_t mode;          // 8: mode value for the converter (IOF_Mode)
    uint32_t value12;       // 12
    const void* properties; // 16: DocProperties; its texts go to the converter whenever given
    const wchar_t* title;   // 20: title for the hand-off (IOF_Title)
    uint32_t optionBits;    // 24: IOF_OptionBits; IOB_CallerOwns
    const wchar_t* path;    // 28: the native file to make (IOF_Path)
    uint8_t reserved[32];
};
static_assert(sizeof(ImportOptions) == 64, "ImportOptions");
static_assert(offsetof(ImportOptions, path) == 28, "ImportOptions.path");

enum ImportOptionFlags : uint32_t {
    IOF_Value12 = 1,            // the compatibility build: the value at +12, 0 to 255
    IOF_Mode = 2,
    IOF_PluginSwitch = 4,       // the compatibility build: a switch for the filter plug-ins
    IOF_HostProperties = 0x80,
    IOF_Title = 0x100,
    IOF_Path = 0x200,
    IOF_OptionBits = 0x8000,
};
constexpr uint32_t IOB_CallerOwns = 0x10;
constexpr uint32_t kImportOptionsReadable = 16;

enum ImportType : uint32_t { ImportWritableIfAllowed = 0, ImportReadOnly = 1, ImportWritable = 2 };

enum ExportImportMessage : uint32_t { MSG_ImportedFileUnusable = 4041 };

// The progress function a link may pass (that of ShowStepProgress).
typedef uint32_t(__cdecl* ConvertProgressFn)(uint32_t, uint32_t, int, int, int, const wchar_t*, const wchar_t*,
                                             HWND, uint32_t);

// Opens a native file as a document item of the current link item (import type 0, 1 or 2);
// {2, NULL, NULL} on failure (4041 shown with the path). A temporary file is the library's own:
// its record has word 7 set, so that the file is deleted when the item is closed.
ItemRef OpenImportedFile(const wchar_t* path, uint32_t importType, bool temporary);

// The conversion flags of a page's export: 8 for every item.
uint32_t GetPageExportMode(uint32_t kind, void* image, void* document);

extern "C" {
uint32_t __cdecl ExportItem(uint32_t kind, void* image, void* document, const wchar_t* target,
                            const wchar_t* format, uint32_t flags);                                   // 28
uint32_t __cdecl ExportItemEx(uint32_t kind, void* image, void* document, const wchar_t* target,
                              const wchar_t* format, uint32_t flags, ConvertProgressFn progress, uint32_t data,
                              HWND owner, const ImageReadOptions* options);                           // 65
ItemRef* __cdecl ImportItem(ItemRef* out, const wchar_t* source, const wchar_t* format, uint32_t type); // 58
ItemRef* __cdecl ImportItemEx(ItemRef* out, const wchar_t* source, const wchar_t* format, uint32_t type,
                              ConvertProgressFn progress, uint32_t data, HWND owner,
                              const ImportOptions* options);                                          // 66
uint32_t __cdecl ImportFileToHost(const wchar_t* source, const wchar_t* format, uint32_t type, void* buffer,
                                  uint32_t size, uint32_t value);                                     // 72
uint32_t __cdecl ImportFileToHostEx(const wchar_t* source, const wchar_t* format, uint32_t type,
                                    ConvertProgressFn progress, uint32_t data, HWND owner, void* buffer,
                                    uint32_t size, uint32_t value, const ImportOptions* options);     // 73
uint32_t __cdecl IsForeignFormatName(uint32_t, void*, void*, const wchar_t* name);                         // 75
uint32_t __cdecl IsNonQivFormatName(uint32_t, void*, void*, const wchar_t* name);                          // 76
}

} // namespace qiv

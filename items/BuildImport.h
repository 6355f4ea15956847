// The import of the compatibility build, which has no converter server (compat/FilterImport.cpp):
// native files opened directly (old-format documents converted first), other formats through the
// filter plug-ins. ImportItemEx hands it the checked request.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "core/QivLinkTypes.h"
#include "items/ExportImport.h"

namespace qiv {

struct BuildImportRequest {
    const wchar_t* source;
    const wchar_t* format;        // after ResolveFormatAlias for import
    uint32_t type;                // import type 0, 1 or 2
    ConvertProgressFn progress;
    uint32_t data;
    HWND owner;
    const wchar_t* path;          // the native file to make (options flag 0x200), or NULL
    uint32_t mode;                // 0 or 1 (options flag 2; 1 when not given)
    uint32_t value12;             // options flag 1: the value at +12, 0 to 255
    uint32_t pluginSwitch;        // options flag 4
    uint32_t optionBits;          // options flag 0x8000
};

// The imported item, or {2, NULL, NULL}; the messages are recorded or shown on the way.
ItemRef ImportItemThroughBuild(const BuildImportRequest& request);

} // namespace qiv

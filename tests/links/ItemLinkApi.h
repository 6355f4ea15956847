// ITEMLINK.G32, the link module of the item tests: every entry point forwards to hooks that the
// test program exports (ItemLink_Hooks), together with the module's own path, so that a test
// decides what the link answers and sees every call. It registers with the level and LinkInfo size
// the hooks give and starts itself through link service 4.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "core/QivLinkTypes.h"

namespace itemlink {

struct Hooks {
    uint32_t level = qiv::kInterfaceLevel;
    uint32_t infoSize = qiv::kLinkInfoSize;
    int giveResources = 1;   // LE_InitializeEx names the module as its resource module
    int (__cdecl* init)(const wchar_t* path, HINSTANCE module, qiv::LinkServiceTable* services, uint32_t linkId) = nullptr;
    uint32_t (__cdecl* query)(const wchar_t* path, uint32_t id, uint32_t data, uint32_t code, void* out) = nullptr;
    int (__cdecl* drop)(const wchar_t* path, uint32_t id, uint32_t data, const void* refs, uint32_t count,
                        uint32_t flags) = nullptr;
    int (__cdecl* command)(const wchar_t* path, uint32_t id, uint32_t data, const qiv::LinkCommand* command) = nullptr;
    int (__cdecl* uninit)(const wchar_t* path) = nullptr;
};
typedef Hooks*(__cdecl* HooksProc)(void);
constexpr char kHooksExport[] = "ItemLink_Hooks";
// String resources of the module.
constexpr UINT kVerbStringId = 5;   // "Fax It"

} // namespace itemlink

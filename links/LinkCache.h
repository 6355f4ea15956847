// The link cache below "Tessarine\LinkCache": what each link item showed last time, written at
// shut-down and read at the next start into fake links, which are truly loaded on first use or
// one per call of the host's idle entry.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "core/LinkItem.h"
#include "core/QivLinkTypes.h"

namespace qiv {

// One cached link item, the item data of a fake item.
struct CachedLinkItemDesc {
    uint32_t caps;
    wchar_t* verb;
    wchar_t* noun;
    HGLOBAL normal;          // packed DIB of "Icon_N48", or NULL
    HGLOBAL highlighted;     // packed DIB of "Icon_H48", or NULL
    HBITMAP icon32Colour, icon32Mask;
    HBITMAP icon16Colour, icon16Mask;
};
void FreeCachedLinkItemDesc(CachedLinkItemDesc* desc);

extern const wchar_t kLinkCacheKey[];        // "Tessarine\\LinkCache"
extern const wchar_t kLinkCacheValidKey[];   // "Tessarine\\LinkCacheValid"

// 1 when the whole cache was written.
uint32_t WriteLinkCache();
// 1 when the whole cache was turned into fake links.
uint32_t FakeCreateAllLinks(uint32_t slots, const wchar_t* printerFile, const wchar_t* mailFile);
uint32_t FakeCreateLink(const wchar_t* subkey, const wchar_t* printerFile, const wchar_t* mailFile);

// The entries of a fake link.
extern "C" {
int __cdecl LinkEntryFake_Initialize(HINSTANCE module);
int __cdecl LinkEntryFake_InitializeEx(HINSTANCE module, HMODULE* resources);
int __cdecl LinkEntryFake_Uninitialize();
uint32_t __cdecl LinkEntryFake_Query(uint32_t itemId, uint32_t itemData, uint32_t code, void* out);
int __cdecl LinkEntryFake_Drop(uint32_t itemId, uint32_t itemData, const void* refs, uint32_t count, uint32_t flags);
int __cdecl LinkEntryFake_Command(uint32_t itemId, uint32_t itemData, const LinkCommand* command);
LRESULT __cdecl LinkEntryFake_DialogMessage(uint32_t itemId, uint32_t itemData, HWND window, UINT message,
                                            WPARAM wParam, LPARAM lParam);

uint32_t __cdecl TrueLoadNextLink();                          // host entry 18
uint32_t __cdecl TrueLoadLinkFile(const wchar_t* path);       // host entry 22
void __cdecl SetLinkCacheDirty();                             // host entry 28
}

} // namespace qiv

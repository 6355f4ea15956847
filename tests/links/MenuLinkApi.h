// MENULINK.G32, the link module of the Links-menu and preference tests: every entry point of every
// copy is passed on to the test program that loaded the library (its export QivMenuLink_Hooks),
// with the copy's upper-case file name, so that a test decides what each copy answers.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "core/QivLinkTypes.h"

namespace menulink {

struct Hooks {
    // After the copy registered and started: its instance, the service table and its link id.
    void(__cdecl* registered)(const wchar_t* file, HINSTANCE instance, qiv::LinkServiceTable* services,
                              uint32_t linkId);
    // Items the copy makes in LE_Initialize; item data is 1, 2, ...
    int(__cdecl* items)(const wchar_t* file);
    // Each item made, inside LE_Initialize.
    void(__cdecl* created)(const wchar_t* file, uint32_t data, uint32_t itemId, qiv::LinkServiceTable* services);
    uint32_t(__cdecl* query)(const wchar_t* file, uint32_t itemId, uint32_t data, uint32_t code, void* out);
    int(__cdecl* command)(const wchar_t* file, uint32_t itemId, uint32_t data, const qiv::LinkCommand* command);
    LRESULT(__cdecl* dialog)(const wchar_t* file, uint32_t itemId, uint32_t data, HWND window, UINT message,
                             WPARAM wParam, LPARAM lParam);
};
typedef const Hooks*(__cdecl* HooksProc)(void);
constexpr char kHooksExport[] = "QivMenuLink_Hooks";

// Dialog templates of the module.
constexpr uint32_t kWideTemplate = 200;      // twice as wide as the preferences placeholder
constexpr uint32_t kExTemplate = 201;        // extended form, as wide as the placeholder
constexpr int kWideEdit = 301, kWideLabel = 302, kExButton = 311, kExEdit = 312, kFixedId = 10651;

} // namespace menulink

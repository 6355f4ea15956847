// MENULINK.G32 (see MenuLinkApi.h).
#include "MenuLinkApi.h"
#include <wchar.h>

using namespace qiv;

namespace {

// Set at process attach, because the exported initializer needs the module handle to find its own
// file name.
HINSTANCE g_instance;
wchar_t g_file[MAX_PATH];
LinkServiceTable* g_services;
uint32_t g_linkId;
LinkInfo g_info;

// Looked up afresh on each call, with nothing cached. The null module name means the program's
// executable; if it lacks the export the result is null and each entry falls back to its default
// answer.
const menulink::Hooks* H()
{
    auto get = reinterpret_cast<menulink::HooksProc>(GetProcAddress(GetModuleHandleW(nullptr), menulink::kHooksExport));
    return get ? get() : nullptr;
}

int __cdecl LE_Initialize(HINSTANCE)
{
    const menulink::Hooks* h = H();
    // Without the hook the copy makes one item. An answer of 3 creates items with data 1, 2 and 3;
    // zero or less creates none.
    const int items = h && h->items ? h->items(g_file) : 1;
    auto create = reinterpret_cast<uint32_t(__cdecl*)(uint32_t)>(g_services->entry[LS_CreateService]);
    for (int i = 0; i < items; ++i) {
        const uint32_t id = create(static_cast<uint32_t>(i + 1));
        if (h && h->created)
            h->created(g_file, static_cast<uint32_t>(i + 1), id, g_services);
    }
    return 0;
}

int __cdecl LE_Uninitialize() { return 0; }

uint32_t __cdecl LE_Query(uint32_t id, uint32_t data, uint32_t code, void* out)
{
    const menulink::Hooks* h = H();
    return h && h->query ? h->query(g_file, id, data, code, out) : LC_ShowButton;
}

int __cdecl LE_Drop(uint32_t, uint32_t, const void*, uint32_t, uint32_t) { return 0; }

int __cdecl LE_Command(uint32_t id, uint32_t data, const LinkCommand* command)
{
    const menulink::Hooks* h = H();
    return h && h->command ? h->command(g_file, id, data, command) : 0;
}

LRESULT __cdecl LE_DialogMessage(uint32_t id, uint32_t data, HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const menulink::Hooks* h = H();
    return h && h->dialog ? h->dialog(g_file, id, data, window, message, wParam, lParam) : 0;
}

} // namespace

extern "C" DWORD WINAPI VODUZAV_Initialize(void)
{
    wchar_t path[MAX_PATH] = {};
    // Passing g_instance gives the path of this copy, where null would give the executable's. A
    // path ending in \Page.g32 leaves PAGE.G32 in g_file, the name under which the hooks tell
    // copies apart.
    GetModuleFileNameW(g_instance, path, MAX_PATH);
    const wchar_t* slash = wcsrchr(path, L'\\');
    lstrcpynW(g_file, slash ? slash + 1 : path, MAX_PATH);
    CharUpperW(g_file);
    g_info = LinkInfo{};
    g_info.level = kInterfaceLevel;
    g_info.size = kLinkInfoSizeNoEx;
    g_info.LE_Initialize = LE_Initialize;
    g_info.LE_Uninitialize = LE_Uninitialize;
    g_info.LE_Query = LE_Query;
    g_info.LE_Drop = LE_Drop;
    g_info.LE_Command = LE_Command;
    g_info.LE_DialogMessage = LE_DialogMessage;
    auto gate = reinterpret_cast<QivLink_Entry_Gate_Proc>(
        GetProcAddress(GetModuleHandleW(L"QIVLINK3.DLL"), "QivLink_Entry_Gate"));
    // The gate fills g_services and g_linkId, which the lines below use, so a missing or refusing
    // gate ends here with 2.
    if (!gate || gate(g_instance, &g_info, &g_services, &g_linkId) != 0)
        return 2;
    auto start = reinterpret_cast<uint32_t(__cdecl*)(uint32_t)>(g_services->entry[LS_InitializeLink]);
    start(g_linkId);
    if (const menulink::Hooks* h = H())
        if (h->registered)
            h->registered(g_file, g_instance, g_services, g_linkId);
    return 0;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        g_instance = instance;
    return TRUE;
}

// ITEMLINK.G32 (see ItemLinkApi.h).
#include "ItemLinkApi.h"

using namespace qiv;
using namespace itemlink;

namespace {

// Passes the link's calls on to a hook table that the program running in the process exports, so
// that program decides the answers. DllMain keeps the instance; VODUZAV_Initialize, which needs
// it, fetches the hooks, fills g_info and registers it through the gate in QIVLINK3.DLL. The entry
// points then share g_hooks and g_path, and answer 0 when the table or their hook is absent.
HINSTANCE g_instance;
Hooks* g_hooks;
LinkInfo g_info;
wchar_t g_path[MAX_PATH];
LinkServiceTable* g_services;
uint32_t g_linkId;

int __cdecl Init(HINSTANCE)
{
    return g_hooks && g_hooks->init ? g_hooks->init(g_path, g_instance, g_services, g_linkId) : 0;
}

int __cdecl InitEx(HINSTANCE instance, HMODULE* resources)
{
    // Without giveResources the caller's *resources stays as it was.
    if (resources && g_hooks && g_hooks->giveResources)
        *resources = g_instance;
    return Init(instance);
}

int __cdecl Uninit() { return g_hooks && g_hooks->uninit ? g_hooks->uninit(g_path) : 0; }

uint32_t __cdecl Query(uint32_t id, uint32_t data, uint32_t code, void* out)
{
    return g_hooks && g_hooks->query ? g_hooks->query(g_path, id, data, code, out) : 0;
}

int __cdecl Drop(uint32_t id, uint32_t data, const void* refs, uint32_t count, uint32_t flags)
{
    return g_hooks && g_hooks->drop ? g_hooks->drop(g_path, id, data, refs, count, flags) : 0;
}

int __cdecl Command(uint32_t id, uint32_t data, const LinkCommand* command)
{
    return g_hooks && g_hooks->command ? g_hooks->command(g_path, id, data, command) : 0;
}

LRESULT __cdecl DialogMessage(uint32_t, uint32_t, HWND, UINT, WPARAM, LPARAM) { return 0; }

} // namespace

extern "C" DWORD WINAPI VODUZAV_Initialize(void)
{
    GetModuleFileNameW(g_instance, g_path, MAX_PATH);
    if (auto get = reinterpret_cast<HooksProc>(GetProcAddress(GetModuleHandleW(nullptr), kHooksExport)))
        g_hooks = get();
    g_info = LinkInfo{};
    // Level and size come from the hooks when there are any, so the program can announce a record
    // unlike the one built here.
    g_info.level = g_hooks ? g_hooks->level : kInterfaceLevel;
    g_info.size = g_hooks ? g_hooks->infoSize : kLinkInfoSize;
    g_info.LE_Initialize = Init;
    g_info.LE_Uninitialize = Uninit;
    g_info.LE_Query = Query;
    g_info.LE_Drop = Drop;
    g_info.LE_Command = Command;
    g_info.LE_DialogMessage = DialogMessage;
    g_info.LE_InitializeEx = InitEx;
    auto gate = reinterpret_cast<QivLink_Entry_Gate_Proc>(
        GetProcAddress(GetModuleHandleW(L"QIVLINK3.DLL"), "QivLink_Entry_Gate"));
    // The gate fills g_services and g_linkId, so the start call below must wait for its answer 0.
    if (!gate || gate(g_instance, &g_info, &g_services, &g_linkId) != 0)
        return 0;
    auto start = reinterpret_cast<uint32_t(__cdecl*)(uint32_t)>(g_services->entry[LS_InitializeLink]);
    start(g_linkId);
    return 0;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    // Thread notices and the detach leave the instance alone.
    if (reason == DLL_PROCESS_ATTACH)
        g_instance = instance;
    return TRUE;
}

// TESTLINK.G32, the test link module (see TestLinkApi.h).
#include "TestLinkApi.h"
#include <stdio.h>

using namespace qiv;
using namespace testlink;

namespace {

// Plays a link module whose conduct a test decides, and records what the host does with it.
// VODUZAV_Initialize asks the host executable for the behaviour, fills the callback block and
// registers it at the gate, which hands back the service table and link id. The callbacks then
// count their calls, run the test's hook and return the chosen answers. All of them work through
// S, which points to the module's own state unless the test supplies one.
HINSTANCE g_instance = nullptr;
State g_own;
State* S = &g_own;
LinkInfo g_info;
wchar_t g_title[MAX_PATH];

// The cast is unchecked, so F must match the entry's real signature. Gives null while no service
// table is held, which callers test for.
template <class F>
F Service(int n) { return S->services ? reinterpret_cast<F>(S->services->entry[n]) : nullptr; }

HWND Owner()
{
    auto get = Service<HWND(__cdecl*)(void)>(LS_GetOwnerWindow);
    return get ? get() : nullptr;
}

void Enter(int event)
{
    ++S->counts[event];
    HWND owner = Owner();
    // 1 is enabled, 0 disabled, -1 no owner window. Stored before the hook runs, so the hook can
    // read it.
    S->ownerEnabled[event] = owner ? (IsWindowEnabled(owner) ? 1 : 0) : -1;
    if (S->b.hook)
        S->b.hook(S, event);
}

void MakeItems()
{
    auto create = Service<uint32_t(__cdecl*)(uint32_t)>(LS_CreateService);
    // itemIds is filled for at most four items: with items = 2 the service gets 1 and 2, with
    // items = 6 it gets 1 to 4.
    for (int i = 0; create && i < S->b.items && i < 4; ++i)
        S->itemIds[i] = create(static_cast<uint32_t>(i + 1));
    if (auto level = Service<uint32_t(__cdecl*)(uint32_t)>(LS_QueryInterfaceLevel))
        S->levelSeen = level(0);
}

int __cdecl LE_Initialize(HINSTANCE)
{
    Enter(EvInitialize);
    MakeItems();
    return S->b.initAnswer;
}

int __cdecl LE_InitializeEx(HINSTANCE, HMODULE* resources)
{
    Enter(EvInitializeEx);
    if (resources)
        *resources = g_instance;
    MakeItems();
    return S->b.initAnswer;
}

int __cdecl LE_Uninitialize()
{
    Enter(EvUninitialize);
    return 0;
}

uint32_t __cdecl LE_Query(uint32_t, uint32_t, uint32_t code, void* out)
{
    Enter(EvQuery);
    // The caller receives a pointer to g_title, not a copy, so the text must stay in static
    // storage.
    if ((code == LQ_VerbTitle || code == LQ_NounTitle) && out)
        *static_cast<const wchar_t**>(out) = g_title;
    return S->b.caps;
}

int __cdecl LE_Drop(uint32_t, uint32_t, const void*, uint32_t, uint32_t)
{
    Enter(EvDrop);
    return S->b.dropAnswer;
}

int __cdecl LE_Command(uint32_t, uint32_t, const LinkCommand*)
{
    Enter(EvCommand);
    return 0;
}

LRESULT __cdecl LE_DialogMessage(uint32_t, uint32_t, HWND, UINT, WPARAM, LPARAM)
{
    Enter(EvDialogMessage);
    return 0;
}

} // namespace

extern "C" State* __cdecl TestLink_State(void) { return S; }

extern "C" DWORD WINAPI VODUZAV_Initialize(void)
{
    Behaviour b;
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(g_instance, path, MAX_PATH);
    if (auto ask = reinterpret_cast<BehaviourProc>(GetProcAddress(GetModuleHandleW(nullptr), kBehaviourExport)))
        ask(path, &b);
    // Must precede the counting and service calls below, which all go through S.
    S = b.state ? b.state : &g_own;
    S->b = b;
    S->instance = g_instance;
    lstrcpynW(S->path, path, MAX_PATH);
    const wchar_t* file = wcsrchr(path, L'\\');
    _snwprintf(g_title, MAX_PATH, L"Sample %s", file ? file + 1 : path);
    // _snwprintf writes no terminator when the text fills the buffer.
    g_title[MAX_PATH - 1] = 0;

    g_info = LinkInfo{};
    g_info.level = b.level;
    g_info.size = b.infoSize;
    g_info.LE_Initialize = LE_Initialize;
    g_info.LE_Uninitialize = LE_Uninitialize;
    g_info.LE_Query = LE_Query;
    g_info.LE_Drop = LE_Drop;
    g_info.LE_Command = LE_Command;
    g_info.LE_DialogMessage = LE_DialogMessage;
    g_info.LE_InitializeEx = b.nullInitializeEx ? nullptr : LE_InitializeEx;

    auto gate = reinterpret_cast<QivLink_Entry_Gate_Proc>(
        GetProcAddress(GetModuleHandleW(L"QIVLINK3.DLL"), "QivLink_Entry_Gate"));
    // Counted here rather than through Enter, because the owner window can be asked for only once
    // the gate has supplied the services.
    ++S->counts[EvVoduzav];
    for (int r = 0; gate && r < b.registrations; ++r) {
        LinkServiceTable* services = nullptr;
        uint32_t id = 0;
        const int answer = gate(g_instance, &g_info, &services, &id);
        if (r < 4)
            S->gateAnswer[r] = answer;
        // A refused repeat keeps the table and id of an earlier success.
        if (answer == 0) {
            S->services = services;
            S->linkId = id;
        }
        if (r < 4 && S->services)
            S->sizeWord[r] = S->services->size;
    }
    if (S->services && S->services->loadFlags) {
        S->loadFlagsAtVoduzav[0] = S->services->loadFlags->IsPrinterLink;
        S->loadFlagsAtVoduzav[1] = S->services->loadFlags->IsMailLink;
    }
    if (S->linkId && b.startItself)
        if (auto start = Service<uint32_t(__cdecl*)(uint32_t)>(LS_InitializeLink))
            S->startAnswer = start(S->linkId);
    HWND owner = Owner();
    S->ownerEnabled[EvVoduzav] = owner ? (IsWindowEnabled(owner) ? 1 : 0) : -1;
    if (b.hook)
        b.hook(S, EvVoduzav);
    return S->b.voduzavStatus;   // the hook may have changed it
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        g_instance = instance;
    return TRUE;
}

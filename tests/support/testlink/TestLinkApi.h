// The test link module TESTLINK.G32: a 32-bit link whose behaviour the program that loaded the
// library chooses, copy by copy. When that program (the process's .exe) exports
// QivTestLink_Behaviour, the module asks it in VODUZAV_Initialize what to do, by the copy's own
// path; otherwise it behaves as a plain sample link: it registers with a 44-byte LinkInfo of level
// 10240, starts itself through link service 4 and makes one item named after its file. The copies
// SAMPLE1.G32 and SAMPLE2.G32 look like a printer and a mail link (titles, icons, a bitmap).
// Everything the module sees is written into a State, which the test program may own, so
// that it can still be read after the module was freed; the hooks of a behaviour let the test
// answer an entry itself. The module's resources: a string (kVerbStringId) and two preference
// page templates (kWideTemplate, kExTemplate).
#pragma once
#include <windows.h>
#include <stdint.h>
#include "core/QivLinkTypes.h"

namespace testlink {

enum Event : int {
    EvVoduzav = 0,
    EvInitialize,
    EvInitializeEx,
    EvUninitialize,
    EvQuery,
    EvDrop,
    EvCommand,
    EvDialogMessage,
    EvCount,
};

struct State;
// Called at every entry after the module counted it; `event` is one of Event.
typedef void(__cdecl* Hook)(State* state, int event);

// Entries a test answers itself; each is given the copy's upper-case file name. NULL: the module's
// own answer.
struct Hooks {
    // After the copy registered and started itself: its instance, the service table, its link id.
    void(__cdecl* registered)(const wchar_t* file, HINSTANCE instance, qiv::LinkServiceTable* services,
                              uint32_t linkId) = nullptr;
    // Each item the module makes in LE_Initialize(Ex); item data is 1, 2, ...
    void(__cdecl* created)(const wchar_t* file, uint32_t data, uint32_t itemId,
                           qiv::LinkServiceTable* services) = nullptr;
    // In LE_Initialize(Ex) after the module's own items; its answer is the entry's.
    int(__cdecl* init)(const wchar_t* file, HINSTANCE instance, qiv::LinkServiceTable* services,
                       uint32_t linkId) = nullptr;
    uint32_t(__cdecl* query)(const wchar_t* file, uint32_t itemId, uint32_t data, uint32_t code, void* out) = nullptr;
    int(__cdecl* drop)(const wchar_t* file, uint32_t itemId, uint32_t data, const void* refs, uint32_t count,
                       uint32_t flags) = nullptr;
    int(__cdecl* command)(const wchar_t* file, uint32_t itemId, uint32_t data, const qiv::LinkCommand* command) = nullptr;
    LRESULT(__cdecl* dialog)(const wchar_t* file, uint32_t itemId, uint32_t data, HWND window, UINT message,
                             WPARAM wParam, LPARAM lParam) = nullptr;
    int(__cdecl* uninit)(const wchar_t* file) = nullptr;
};

struct Behaviour {
    int registrations = 1;          // calls of QivLink_Entry_Gate in VODUZAV_Initialize (0: never)
    uint32_t level = qiv::kInterfaceLevel;   // declared interface level
    uint32_t infoSize = qiv::kLinkInfoSize;  // size word of the LinkInfo (44 or 40)
    int nullInitializeEx = 0;       // the word at offset 40 is NULL
    int startItself = 1;            // VODUZAV_Initialize calls link service 4 after registering
    int items = 1;                  // items made through link service 11 in LE_Initialize(Ex)
                                    // (the first 4 ids are kept in State::itemIds)
    DWORD voduzavStatus = 0;        // the answer of VODUZAV_Initialize
    int initAnswer = 0;             // the answer of LE_Initialize and LE_InitializeEx
    int dropAnswer = 0;             // the answer of LE_Drop
    Hook hook = nullptr;
    State* state = nullptr;         // where the module writes what it sees; NULL: its own
    void* user = nullptr;           // free for the hook
    uint32_t caps = qiv::LC_ShowButton;   // the LinkCaps of every LE_Query answer
    Hooks hooks;
};

struct State {
    Behaviour b;
    HINSTANCE instance = nullptr;
    wchar_t path[MAX_PATH] = {};
    qiv::LinkServiceTable* services = nullptr;
    uint32_t linkId = 0;
    int gateAnswer[4] = {-1, -1, -1, -1};    // answers of the first registrations
    uint32_t sizeWord[4] = {};               // the table's size word right after each of them
    uint32_t startAnswer = 0xFFFFFFFF;       // answer of link service 4 in VODUZAV_Initialize
    uint32_t loadFlagsAtVoduzav[2] = {};     // IsPrinterLink, IsMailLink during VODUZAV_Initialize
    int counts[EvCount] = {};                // calls per event
    int ownerEnabled[EvCount] = {-1, -1, -1, -1, -1, -1, -1, -1};   // at the last call, -1 never
    uint32_t itemIds[4] = {};                // ids of the items made
    uint32_t levelSeen = 0;                  // QueryInterfaceLevel(0) in LE_Initialize(Ex)
};

// What the exe exports to choose the behaviour: false leaves the defaults.
typedef int(__cdecl* BehaviourProc)(const wchar_t* modulePath, Behaviour* behaviour);
constexpr char kBehaviourExport[] = "QivTestLink_Behaviour";
// The module's export of its state.
typedef State*(__cdecl* StateProc)(void);
constexpr char kStateExport[] = "TestLink_State";

// Resources of the module (TestLink.rc).
constexpr UINT kVerbStringId = 5;            // "Fax It"
constexpr uint32_t kWideTemplate = 200;      // twice as wide as the preferences placeholder
constexpr uint32_t kExTemplate = 201;        // extended form, as wide as the placeholder
constexpr int kWideEdit = 301, kWideLabel = 302, kExButton = 311, kExEdit = 312, kFixedId = 10651;

} // namespace testlink

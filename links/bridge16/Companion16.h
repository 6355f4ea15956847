// Calls from the library into the 16-bit companion: one function code and ten 32-bit arguments
// per call, through the port of the bridge (Port16()). The loading and freeing of 16-bit link
// modules, the six forwarders that stand in for a 16-bit link's entry points, the 16-bit
// preference-page template, host events, the module name of a 16-bit link for error texts and
// the companion's shut-down notice.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "core/QivLinkTypes.h"

namespace qiv {

struct LinkRecord;

// Function codes of the companion.
enum Companion16Code : uint32_t {
    Comp16_Greet = 0,              // () -> 1 when ready
    Comp16_LastCall = 1,           // () at shut-down, after Comp16_Shutdown
    Comp16_LoadLink = 5,           // (short path16, quiet) -> status word
    Comp16_LinkInitialize = 6,     // (handle16, instance16) -> link's answer
    Comp16_LinkUninitialize = 7,   // (handle16) -> link's answer
    Comp16_LinkQuery = 8,          // (handle16, item id, data, query code, instance16 or 0)
    Comp16_LinkDrop = 9,           // (handle16, item id, data, refs16, count, flags)
    Comp16_LinkCommand = 10,       // (handle16, item id, data, command id)
    Comp16_LinkDialogMessage = 11, // (handle16, item id, data, window16, message, wParam16, lParam)
    Comp16_PageTemplate = 12,      // (handle16, item id, data, buffer16 or 0, template id)
    Comp16_IsModuleLoaded = 13,    // (name16) -> non-zero when loaded
    Comp16_FreeModule = 14,        // (instance16)
    Comp16_FreeLibrary = 15,       // () frees the library of the link uninitialised just before
    Comp16_Shutdown = 16,          // ()
    Comp16_ModuleName = 19,        // (instance16) -> block with the module's name
    Comp16_HostEvent = 27,         // (five values, five strings16)
    Comp16_FreeSystemResources = 28, // (resource type, low byte) -> free share (Windows 9x services)
};

// Bit carried by every answer of a 16-bit link's query.
constexpr uint32_t kLink16Caps = 0x4000;
// Characters of a 16-bit link's title kept in the shared title buffer (a terminator follows).
constexpr size_t kLink16TitleChars = 255;

// True while the companion is connected (it answered the hand-shake).
bool IsCompanionConnected();
// One call into the companion through the bridge's port; its answer.
uint32_t CallCompanion(uint32_t code, const uint32_t args[10]);
// The call of the 32-to-16 flat thunk itself (the port of the Windows 9x family sends through it).
uint32_t CallCompanionThunk(uint32_t code, const uint32_t args[10]);

// Loads a 16-bit link module: its short path copied into 16-bit memory and code 5 sent with the
// quiet flag; the companion's status word (low two bits 0: loaded), 2 when nothing was sent.
uint32_t Load16BitLink(const wchar_t* path, uint32_t quiet);
// Non-zero when the companion has a 16-bit module of that name loaded (companion connected
// only); 0 when the name cannot be copied.
uint32_t Is16BitModuleLoaded(const wchar_t* name);
// Code 14 with the module's low 16 bits.
void Free16BitModule(uint32_t module16);
// Code 15.
void FreeLibrary16();
// Code 16 while the companion is connected.
void NotifyCompanionShutdown();
// Host entry 16: -1 unless the companion is connected; otherwise the strings are copied (NULL
// sends 0) and code 27 answers. An unreadable string, or one that cannot be copied, sends nothing
// and answers -1.
uint32_t QIV_CDECL ForwardHostEvent16(uint32_t value1, uint32_t value2, uint32_t value3, uint32_t value4,
                                      uint32_t value5, const wchar_t* text1, const wchar_t* text2,
                                      const wchar_t* text3, const wchar_t* text4, const wchar_t* text5);
// The preference-page template of the current 16-bit link's item: a zero-filled locked global
// block (AllocGlobalZeroed) holding the template, the caller's to free; NULL when there is none.
void* FetchPageTemplate16(uint32_t itemId, uint32_t itemData, uint32_t templateId);
// The module name of a 16-bit link (code 19), copied into name (chars characters with the
// terminator); false when there is none.
bool GetLink16ModuleName(LinkRecord* rec, wchar_t* name, size_t chars);

// The six entry points of a 16-bit link's record. They act on the current link record, which the
// call guard made current, and send its 16-bit handle as the first argument.
int QIV_CDECL LinkEntry16_Initialize(HINSTANCE instance);
int QIV_CDECL LinkEntry16_Uninitialize();
uint32_t QIV_CDECL LinkEntry16_Query(uint32_t itemId, uint32_t itemData, uint32_t code, void* out);
int QIV_CDECL LinkEntry16_Drop(uint32_t itemId, uint32_t itemData, const void* refs, uint32_t count, uint32_t flags);
int QIV_CDECL LinkEntry16_Command(uint32_t itemId, uint32_t itemData, const LinkCommand* cmd);
LRESULT QIV_CDECL LinkEntry16_DialogMessage(uint32_t itemId, uint32_t itemData, HWND window, UINT message,
                                            WPARAM wParam, LPARAM lParam);
struct LinkInfo;
void FillLink16Forwarders(LinkInfo* info);

// The title buffer shared by all 16-bit links (the last title a query answered).
const wchar_t* Link16TitleBuffer();

} // namespace qiv

// The debug trace channel: lines of text sent to an outside viewer, a window of class
// "TQDEBUG$MAIN", as WM_COPYDATA messages. A module registers once at process attach; the
// channel is on only when the module's "SendMessagess" switch is set and a viewer window exists
// at that moment. While it is off every trace call returns at once.
#pragma once
#include <windows.h>
#include "BuildSwitch.h"
#include <cstddef>
#include <cstdint>

// What a message carries (wParam and COPYDATASTRUCT.dwData).
enum TraceKind : uint32_t {
    TraceKindLine = 0,       // a trace line
    TraceKindRegistered = 1, // the module has registered; the text is its name
    TraceKindLeaving = 2,    // the module is leaving; the text is empty
};

const wchar_t kTraceViewerClass[] = L"TQDEBUG$MAIN";
// Longest line sent (longer ones are cut) and the record's text field: 1022 characters in a field
// of 1024, in the compatibility build 599 in a field of 601.
const int kTraceTextChars = qiv::kCompatBuild ? 599 : 1022;
const int kTraceTextField = qiv::kCompatBuild ? 601 : 1024;
const unsigned kTraceSendTimeoutMs = 3000;   // longest wait for the viewer's reply to one message

#pragma pack(push, 1)
// The data of every message: 2057 bytes (1211 in the compatibility build), no padding.
struct TraceRecord {
    uint8_t marker;        // always 1
    uint32_t module;       // instance handle of the registered module
    uint32_t processId;
    wchar_t text[kTraceTextField];    // UTF-16, at most kTraceTextChars characters and the terminator
};
#pragma pack(pop)
static_assert(sizeof(TraceRecord) == (qiv::kCompatBuild ? 1211 : 2057), "TraceRecord is 2057 bytes (1211)");
static_assert(offsetof(TraceRecord, module) == 1 && offsetof(TraceRecord, processId) == 5 &&
                  offsetof(TraceRecord, text) == 9,
              "TraceRecord layout");

// Registers the module: records it below "Tessarine\LinkDebug\Modules\<name>" of the current
// user ("SendMessagess" read and written back, "ModuleFileName" written) and, when the switch is
// set and a viewer window exists, switches the channel on and sends a registration message.
void TraceRegisterModule(HINSTANCE module);
// Sends the leaving message (empty text).
void TraceModuleLeaving();
// Sends one message of the current kind (NULL is the empty text; longer than 1022 characters
// is cut). Answers the viewer's reply; 0 while the channel is off, and when the viewer's thread
// is hung or has not answered within kTraceSendTimeoutMs.
LRESULT TraceSend(const wchar_t* text);
// Formats a line (wvsprintfW syntax, at most 1023 characters) and sends it while the channel is on.
void __cdecl TracePrintf(const wchar_t* format, ...);
// The module's name: its version block's InternalName, else its file name, cut at the first ".".
// At most `size` characters, terminator included, are written.
void GetModuleInternalName(const wchar_t* modulePath, wchar_t* buffer, int size);
// The channel is on exactly when the known viewer window is a window.
void TraceUpdateEnabled();
// Switches the channel off.
void TraceDisable();

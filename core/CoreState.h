// Process-wide state of the library core: what process attach, the one-time initialisation and
// the host hand-shake keep.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "core/QivLinkTypes.h"

namespace qiv {

enum CompanionState : uint32_t {
    CompanionAbsent = 0,
    CompanionConnected = 1,
    CompanionGreetFailed = 2,       // connected, but the hand-shake failed
};

constexpr size_t kTextBlockChars = 1024;

struct CoreState {
    // Process attach.
    HINSTANCE instance;
    wchar_t ownPath[MAX_PATH];
    wchar_t companionPath[MAX_PATH];
    uint32_t companionState;
    bool versionChecked;            // the one Windows version test is done
    bool companionGreeted;          // the one hand-shake with the companion is done
    bool companionNoticePending;    // the greeting failed; message 4079 waits for InitLibrary

    // One-time initialisation.
    bool initialised;
    HMODULE resourceModule;         // NULL: the host program's own resources
    wchar_t* problemCaption;        // heap blocks while loaded, NULL for the built-in texts
    wchar_t* noMemText;
    wchar_t* noMemCaption;
    bool afterShutdown;             // the built-in caption is the one of a finished run
    HWND owner;
    HWND statusWindow;
    wchar_t hostIniPath[MAX_PATH];
    bool traceLinks;
    UINT helpRequestMessage;

    // Host hand-shake.
    HostCallbackTable* hostCallbacks;
    uint32_t hostLinkId;
    HINSTANCE hostModule;
    uint32_t menuStringIds[3];
    UINT buttonMessage1;
    UINT buttonMessage2;
    HBRUSH buttonBrush;
    uint32_t storedWord;
};

CoreState& Core();

// The caption of every message box: the loaded message 4018 after initialisation, a built-in
// text before it and after shut-down.
const wchar_t* ProblemCaption();

} // namespace qiv

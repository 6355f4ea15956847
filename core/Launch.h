// Helper programs that links start: the program's own search path from its "App Paths"
// registration is added to PATH, the library waits (bounded) until it is ready for input, and
// every program is tracked by its process handle until the link forgets it, it ends, or the link
// item that started it goes away.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "core/LinkItem.h"

namespace qiv {

// Longest wait for a started program to become idle.
constexpr DWORD kLaunchIdleWaitMs = 30000;
// Pause after that wait.
constexpr DWORD kLaunchSettleMs = 1000;

// One launched program. The handle (SYNCHRONIZE and query rights) keeps its id from being reused
// while the node exists.
struct LaunchedProcess {
    LaunchedProcess* next;
    LaunchedProcess* prev;
    uint32_t processId;
    uint32_t itemId;                 // the link item that launched it
    HANDLE process;
};

extern "C" {
// Link service 97: 1 when the program started; *outId gets its id, or -1 (0xFFFFFFFF).
uint32_t __cdecl LaunchProgram(const wchar_t* commandLine, int showMode, uint32_t* outId, uint32_t unused);
// Link service 98: always 1.
uint32_t __cdecl ForgetProcess(uint32_t processId);
// Link service 99: 1 while the program runs; an ended one is released and forgotten.
uint32_t __cdecl IsProcessRunning(uint32_t processId, uint32_t unused);
}

// A new environment block (UTF-16, free with free()) that adds the App Paths "Path" entries of
// the command line's program to PATH, or NULL to inherit the library's own.
wchar_t* BuildLaunchEnvironment(const wchar_t* commandLine);
// Forgets every program that the item launched.
void ForgetItemProcesses(LinkItem* item);

} // namespace qiv

// The one-time initialisation and the ordered shut-down of the library.
#pragma once
#include <windows.h>

namespace qiv {

// 1 when the library is initialised; 0 after a failure (its message already shown).
int InitLibrary();
// Frees what initialisation made, in a fixed order; safe to call when nothing is initialised.
void ShutdownLibrary();
// Searches the calling thread's windows for the owner ("ORLENDO$MAIN") and status
// ("ORLENDO$STATUS") windows that the host did not give.
void FindHostWindows();

} // namespace qiv

extern "C" HMODULE WINAPI InitLinksRes(HMODULE resources);

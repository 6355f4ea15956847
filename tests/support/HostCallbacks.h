// A HostCallbackTable for test hosts: every one of the forty entries is a stub with the argument
// list the library calls it with (standard Windows convention, so each removes its own
// arguments), answering what a host without items, selection or opinions would answer. A test
// replaces the entries it wants to watch or steer with its own functions of the same type; the
// stubs count their calls so a test can see that the library reached (or left alone) an entry.
#pragma once
#include <windows.h>
#include "core/QivLinkTypes.h"

namespace qivtest {

// Size word sizeof(HostCallbackTable), the unused word 0, every entry (160 and 164 included) a
// default stub. The call counters are left as they are.
void FillDefaultHostCallbacks(qiv::HostCallbackTable* t);

// An entry of the table, e.g. &qiv::HostCallbackTable::Yield.
using HostCallbackEntry = qiv::HostCallbackProc qiv::HostCallbackTable::*;

// How often the default stub of that entry ran (in any table) since the last reset.
int DefaultHostCallbackCalls(HostCallbackEntry entry);
void ResetDefaultHostCallbackCalls();

} // namespace qivtest

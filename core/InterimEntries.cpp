#include "core/InterimEntries.h"
#include "core/Checks.h"
#include "core/CoreState.h"
#include "core/Errors.h"
#include "items/KernelApi.h"
#include "items/Pages.h"
#include <initializer_list>
#include <wchar.h>

namespace qiv {
// ---- LinkServiceTable -------------------------------------------------------------------------
// Failure values where success would mislead (see the header): results that hand something out
// (NULL, "no item", 0), questions (0 = no), InitializeLink (2: no such link can be registered
// yet), DropOnLink (2: nothing takes the drop), CreateService (0: no item is made), the item and
// format services (nothing opened, converted or found), GetHostVariant (-1: as without a host
// table). ReservedService8 and 9 answer 2, as they always will.
uint32_t QIV_CDECL Interim_ReservedService8() { return 2; }
uint32_t QIV_CDECL Interim_ReservedService9() { return 2; }

// ---- HostEntryTable ---------------------------------------------------------------------------
// Failure values where success would mislead: DropOnLinkItem (2: refused), the queries (0), and
// the entries that hand out a window, a path, an icon, a bitmap or a name (NULL).
// ---- Initialisation and shut-down steps ------------------------------------------------------


} // namespace qiv


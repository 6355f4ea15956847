// The one process-wide LinkServiceTable, its PrefPageCallbackTable and the LinkLoadFlags.
#pragma once
#include "core/QivLinkTypes.h"

namespace qiv {

LinkServiceTable* GetLinkServiceTable();
PrefPageCallbackTable* GetPrefPageCallbackTable();
LinkLoadFlags* GetLinkLoadFlags();

// Writes the header, the 130 entries and the PrefPageCallbackTable, in that order; the header's
// pointer to the PrefPageCallbackTable is set last.
void FillLinkServiceTable();
// The size word that a registration with this declared level sets: 496 below 10240, else 540.
void SetServiceTableSizeForLevel(uint32_t declaredLevel);
// The level word of the table header.
uint32_t GetLibraryInterfaceLevel();
// Copies the 44-byte PrefPageCallbackTable into buffer; answers buffer.
PrefPageCallbackTable* CopyPrefPageCallbacks(PrefPageCallbackTable* buffer);

} // namespace qiv

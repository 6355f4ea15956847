// LinkContext: the process-wide current link, current link item and call flag.
//
// Error reporting takes the current record and item from here and the shut-down clears it;
// entering and leaving (link services 0 to 3, host entries 6 and 7), the call guard, the
// keep-modules switch and the path of the module being loaded are in core/LinkCalls.h.
#pragma once
#include <stdint.h>
#include "core/LinkRecord.h"

namespace qiv {

struct LinkContext {
    uint32_t currentLinkId;          // 0 when no link is current
    LinkRecord* currentRecord;       // the record of that id, NULL when none
    uint32_t currentItemId;          // the LinkItem whose call is in progress, 0 when none
    uint32_t callInProgress;         // 1 while the library itself calls into a link
    uint32_t savedCallFlag;          // the call flag when the host entered its own context
    uint32_t keepModules;            // keep a freed record's module loaded
    uint32_t loading;                // a link is being loaded by the host's idle entry
    uint32_t destructionPending;     // link items wait for the deferred destruction
    const wchar_t* loadPath;         // path of the module being loaded (core/LinkCalls.h), or NULL
};

LinkContext& Context();

// The live item of the current link with the current item id, or NULL.
LinkItem* GetCurrentLinkItem();
// Forgets the current link and item (used when the library shuts down).
void ResetLinkContext();

} // namespace qiv

// LinkContext: the process-wide current link, current link item and call flag.
//
// So far the core only reads it (error reporting takes the current record and item from here)
// and clears it at shut-down; entering and leaving (link services 0 to 3, host entries 6 and 7)
// and the call guard are still interim entries and will fill and use the remaining fields.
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

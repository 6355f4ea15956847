// The host hand-shake (QIVLINK_LOAD_GATE, QivLink_Unload_Gate), the registration gate of link
// modules (QivLink_Entry_Gate) and the HostEntryTable.
#pragma once
#include "core/QivLinkTypes.h"

namespace qiv {
HostEntryTable* GetHostEntryTable();
} // namespace qiv

extern "C" {
int __cdecl QIVLINK_LOAD_GATE(uint32_t magic, uint32_t menuStr1, uint32_t menuStr2, uint32_t menuStr3,
                              HINSTANCE hostInstance, HWND owner, qiv::HostCallbackTable* callbacks,
                              uint32_t* outHostLinkId, qiv::LinkServiceTable** outServices,
                              qiv::HostEntryTable** outEntries, UINT buttonMsg1, UINT buttonMsg2, HBRUSH buttonBrush,
                              uint32_t unusedWord);
void WINAPI QivLink_Unload_Gate(void);
int WINAPI QivLink_Entry_Gate(HINSTANCE module, const qiv::LinkInfo* info, qiv::LinkServiceTable** outServices,
                              uint32_t* outLinkId);
}

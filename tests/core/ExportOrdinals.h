// The export table of QIVLINK3.DLL, ordinal by ordinal, as hosts and the 16-bit companion bind it.
// Ordinals 18 to 22 are kept for the file conversion exports and stay free until they come.
#pragma once
#include <cstdint>

namespace coretest {

struct ExportOrdinal {
    uint32_t ordinal;
    const char* name;
    bool data;   // a data block, not an entry point
};

const ExportOrdinal kExportOrdinals[] = {
    {2, "QivLink_Entry_Gate", false},
    {3, "QIVLINK_LOAD_GATE", false},
    {4, "QivLink_Unload_Gate", false},
    {5, "QIVLINK_IMPORTFILEFROMV2TOV3", false},
    {6, "QIVLINK_IMPORTFILEFROMV2TOV3EX", false},
    {7, "QIVLINK_CREATE_DIB_DC", false},
    {8, "QIVLINK_DELETE_DIB_DC", false},
    {9, "DDB2RUX", false},
    {10, "DIB2RUX", false},
    {11, "thk16_ThunkData32", true},
    {12, "LMUtil_LinkLeftClicked", false},
    {13, "LMUtil_ShowLinkPreferences", false},
    {14, "LMUtil_GetLinkMenu", false},
    {15, "LMUtil_LinkMenuCommand", false},
    {16, "LMUtil_SetOwnerWindow", false},
    {17, "LMUtil_SetNotifyWindow", false},
    {23, "InitLinksRes", false},
    {24, "thk32_ThunkData32", true},
};

} // namespace coretest

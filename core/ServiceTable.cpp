/*
 * Fills and hands out the one table of function pointers through which link modules call the
 * library, with the preference-page callbacks and load flags it points to. All three blocks are
 * static and the getters return their addresses, so a holder sees later changes at once.
 * FillLinkServiceTable has to run before the entries are used; until then the addresses are valid
 * but the contents are zero. SetServiceTableSizeForLevel belongs after it, because filling writes
 * the full size again.
 */
#include "core/ServiceTable.h"
#include "core/Errors.h"
#include "core/InterimEntries.h"
#include "links/PrefPages.h"
#include "core/LinkCalls.h"
#include "core/RegStrings.h"
#include "links/ItemImages.h"
#include "links/LinkItems.h"
#include "core/Memory.h"
#include "core/Checks.h"
#include "core/HostWrappers.h"
#include "core/Launch.h"
#include "core/LinkSettings.h"
#include "core/Progress.h"
#include "core/SmallServices.h"
#include "core/TempFiles.h"
#include "items/BlankItems.h"
#include "items/ConvertItem.h"
#include "items/DrawItems.h"
#include "items/InsertPages.h"
#include "items/ItemRows.h"
#include "items/ItemText.h"
#include "items/ItemRefs.h"
#include "items/ExportImport.h"
#include "items/OpenItems.h"
#include "items/Pages.h"
#include "formats/ocr/OcrEngines.h"
#include "formats/FormatRegistry.h"
#include "formats/FileItems.h"
#include "formats/Viewer.h"
#include <string.h>

namespace qiv {
namespace {

LinkServiceTable g_services;
PrefPageCallbackTable g_prefPages;
// Nothing in this file sets the flags, so they start as zero. Writing them through
// GetLinkLoadFlags changes what links read through the table, without a refill.
LinkLoadFlags g_loadFlags;

// The cast drops the signature, so the compiler accepts wrong parameters or a wrong calling
// convention; the function has to match the prototype callers cast the entry back to. The service
// number is the index and is not range-checked: in the 32-bit build service 49 lies at byte 20 + 4
// * 49 = 216.
template <class F>
void Set(LinkService n, F f)
{
    g_services.entry[n] = reinterpret_cast<LinkServiceProc>(f);
}

// Page callbacks remove their own arguments in 32-bit code, unlike the services. The cast would
// hide a mix-up of the two conventions, which leaves the stack pointer wrong after the call.
template <class F>
PrefPageProc Page(F f) { return reinterpret_cast<PrefPageProc>(f); }

} // namespace

LinkServiceTable* GetLinkServiceTable() { return &g_services; }
PrefPageCallbackTable* GetPrefPageCallbackTable() { return &g_prefPages; }
LinkLoadFlags* GetLinkLoadFlags() { return &g_loadFlags; }
uint32_t GetLibraryInterfaceLevel() { return g_services.level; }

// Changes only the size field; the entries past it stay filled. Level 10239 gives 496, which is 20
// + 4 * 119 and covers services 0 to 118; level 10240 gives 540. The size is shared by all links,
// and the last call decides it.
void SetServiceTableSizeForLevel(uint32_t declaredLevel)
{
    g_services.size = declaredLevel < kInterfaceLevel ? kServiceTableSizeOld : kServiceTableSizeFull;
}

// The copy does not follow later changes to the table. The buffer needs room for the whole
// structure, 44 bytes in the 32-bit build; a null buffer comes back as null.
PrefPageCallbackTable* CopyPrefPageCallbacks(PrefPageCallbackTable* buffer)
{
    if (buffer)
        memcpy(buffer, &g_prefPages, sizeof g_prefPages);
    return buffer;
}

// Slots 0 to 129 are filled by number, so the order of these lines is free, but the numbers are
// not: links call by position. A slot left out would stay null and crash the link calling it.
void FillLinkServiceTable()
{
    g_services.level = kInterfaceLevel;
    g_services.size = kServiceTableSizeFull;
    g_services.loadFlags = &g_loadFlags;
    g_services.zero = 0;

    Set(LS_EnterLinkContext, EnterLinkContext);
    Set(LS_LeaveLinkContext, LeaveLinkContext);
    Set(LS_EnterNestedLinkContext, EnterNestedLinkContext);
    Set(LS_LeaveNestedLinkContext, LeaveNestedLinkContext);
    Set(LS_InitializeLink, InitializeLink);
    Set(LS_TerminateLink, TerminateLink);
    Set(LS_QueryLinkFirstItem, QueryLinkFirstItem);
    Set(LS_DropOnLink, DropOnLink);
    Set(LS_ReservedService8, Interim_ReservedService8);
    Set(LS_ReservedService9, Interim_ReservedService9);
    Set(LS_LowerInterfaceLevel, LowerInterfaceLevel);
    Set(LS_CreateService, CreateService);
    Set(LS_DestroyService, DestroyService);
    Set(LS_GetOwnerWindow, GetOwnerWindow);
    Set(LS_QueryInterfaceLevel, QueryInterfaceLevel);
    Set(LS_IsFeatureAvailable, IsFeatureAvailable);
    Set(LS_GetItemKind, GetItemKind);
    Set(LS_GetItemPageCount, GetItemPageCount);
    Set(LS_OpenItemPage, OpenItemPage);
    Set(LS_CloseItemPage, CloseItemPage);
    Set(LS_GetItemTextList, GetItemTextList);
    Set(LS_FreeItemTextList, FreeItemTextList);
    Set(LS_GetItemInfo, GetItemInfo);
    Set(LS_SetItemRotation, SetItemRotation);
    Set(LS_GetExportFormatNames, GetExportFormatNames);
    Set(LS_GetExportFormatName, GetExportFormatName);
    Set(LS_GetExportFormatOfPath, GetExportFormatOfPath);
    Set(LS_GetExportFormatExt, GetExportFormatExt);
    Set(LS_ExportItem, ExportItem);
    Set(LS_CheckExportFormat, CheckExportFormat);
    Set(LS_CreateKeptTempFile, CreateKeptTempFile);
    Set(LS_DeleteItemTempFiles, DeleteItemTempFiles);
    Set(LS_ReadItemRows, ReadItemRows);
    Set(LS_GetItemDIB, GetItemDIB);
    Set(LS_DrawItem, DrawItem);
    Set(LS_BuildFileDialogFilter, BuildFileDialogFilter);
    Set(LS_ShowLinkItemPreferences, ShowLinkItemPreferences);
    Set(LS_SetStatusText, SetStatusText);
    Set(LS_GetHostIniFileName, GetHostIniFileName);
    Set(LS_GetLinkItemData, GetLinkItemData);
    Set(LS_SetLinkItemData, SetLinkItemData);
    Set(LS_AllocGlobalZeroed, AllocGlobalZeroed);
    Set(LS_ReallocGlobal, ReallocGlobal);
    Set(LS_FreeGlobal, FreeGlobal);
    Set(LS_AllocHeapZeroed, AllocHeapZeroed);
    Set(LS_ReallocHeap, ReallocHeap);
    Set(LS_FreeHeap, FreeHeap);
    Set(LS_FillComboBox, FillComboBox);
    Set(LS_GetComboSelection, GetComboSelection);
    Set(LS_ShowProgress, ShowProgress);
    Set(LS_SetLinkVerbose, SetLinkVerbose);
    Set(LS_GetLastLinkError, GetLastLinkError);
    Set(LS_CreateTempFile, CreateTempFile);
    Set(LS_GetLinkItemIdList, GetLinkItemIdList);
    Set(LS_GetImportFormatNames, GetImportFormatNames);
    Set(LS_GetImportFormatName, GetImportFormatName);
    Set(LS_GetImportFormatOfPath, GetImportFormatOfPath);
    Set(LS_GetImportFormatExt, GetImportFormatExt);
    Set(LS_ImportItem, ImportItem);
    Set(LS_CreateBlankItem, CreateBlankItem);
    Set(LS_AddItemToHost, AddItemToHost);
    Set(LS_CloseAllItems, CloseAllItems);
    Set(LS_CloseItem, CloseItem);
    // This has a slot of its own beside service 49 because the parameters differ: a link calling
    // 49 pushes five arguments, and a function that also reads a parent window would take it from
    // beyond them.
    Set(LS_ShowProgressEx, ShowProgressEx);
    Set(LS_ShowStepProgress, ShowStepProgress);
    Set(LS_ExportItemEx, ExportItemEx);
    Set(LS_ImportItemEx, ImportItemEx);
    Set(LS_HostGetItemRefList, HostGetItemRefList);
    Set(LS_HostFindItemByPath, HostFindItemByPath);
    Set(LS_HostGetItemPath, HostGetItemPath);
    Set(LS_HostGetItemNamePart, HostGetItemNamePart);
    Set(LS_HostItemCommand, HostItemCommand);
    Set(LS_ImportFileToHost, ImportFileToHost);
    Set(LS_ImportFileToHostEx, ImportFileToHostEx);
    Set(LS_HostPathQuery, HostPathQuery);
    Set(LS_IsForeignFormatName, IsForeignFormatName);
    Set(LS_IsNonQivFormatName, IsNonQivFormatName);
    Set(LS_GetLinkItemMenu, GetLinkItemMenu);
    Set(LS_WriteItemRows, WriteItemRows);
    Set(LS_WriteItemDIB, WriteItemDIB);
    Set(LS_InsertItemPage, InsertItemPage);
    Set(LS_CreateDocumentFromPages, CreateDocumentFromPages);
    Set(LS_CloseDocumentItem, CloseDocumentItem);
    Set(LS_RequestLinkItemNotify, RequestLinkItemNotify);
    Set(LS_NotifyLinkItemCapsChanged, NotifyLinkItemCapsChanged);
    Set(LS_IsUniqueLinkItemName, IsUniqueLinkItemName);
    Set(LS_VetoLinkDialogClose, VetoLinkDialogClose);
    Set(LS_IsAnyQivFormatName, IsAnyQivFormatName);
    Set(LS_DrawItemEx, DrawItemEx);
    Set(LS_GetItemDIBEx, GetItemDIBEx);
    Set(LS_SignalHost, SignalHost);
    Set(LS_GetOcrEngineNames, GetOcrEngineNames);
    Set(LS_GetOcrEngineFormats, GetOcrEngineFormats);
    Set(LS_ShowOcrEnginePreferences, ShowOcrEnginePreferences);
    Set(LS_OcrProcessItems, OcrProcessItems);
    Set(LS_ReplaceHostItem, ReplaceHostItem);
    Set(LS_ReplaceHostItemEx, ReplaceHostItemEx);
    Set(LS_LaunchProgram, LaunchProgram);
    Set(LS_ForgetProcess, ForgetProcess);
    Set(LS_IsProcessRunning, IsProcessRunning);
    // The size argument counts bytes: 20 gives ten characters, terminator included, and 1 is
    // refused because it holds no whole character.
    Set(LS_ReadRegString, ReadRegString);
    Set(LS_ServiceControl, ServiceControl);
    Set(LS_ShowOcrEnginePreferencesEx, ShowOcrEnginePreferencesEx);
    Set(LS_HostPathRecordQuery, HostPathRecordQuery);
    Set(LS_HostRecordQuery, HostRecordQuery);
    Set(LS_HostPathNotify, HostPathNotify);
    Set(LS_HostPathRecordQuery2, HostPathRecordQuery2);
    Set(LS_HostRecordQuery2, HostRecordQuery2);
    Set(LS_AddItemToHostEx, AddItemToHostEx);
    Set(LS_HostPlainCall, HostPlainCall);
    Set(LS_SetOcrEngineFlags, SetOcrEngineFlags);
    Set(LS_IsMultiPageFormatName, IsMultiPageFormatName);
    Set(LS_AllocGlobal, AllocGlobal);
    Set(LS_GetLinkSettingsPath, GetLinkSettingsPath);
    Set(LS_GetLinkSettingString, GetLinkSettingString);
    Set(LS_GetLinkSettingInt, GetLinkSettingInt);
    Set(LS_SetLinkSettingString, SetLinkSettingString);
    Set(LS_SetLinkSettingInt, SetLinkSettingInt);
    Set(LS_DeleteLinkSetting, DeleteLinkSetting);
    // Service 119 is the first past byte 496. It and its successors are filled regardless of the
    // size announced, since a later registration can raise the size to 540 again.
    Set(LS_ConvertItem, ConvertItem);
    Set(LS_GetHostVariant, GetHostVariant);
    Set(LS_GetLinkSettingsBase, GetLinkSettingsBase);
    Set(LS_SetLinkSettingsBase, SetLinkSettingsBase);
    Set(LS_CallHostExtension, CallHostExtension);
    Set(LS_IsImportableFileItem, IsImportableFileItem);
    Set(LS_GetItemFilePath, GetItemFilePath);
    Set(LS_DrawFileWithViewer, DrawFileWithViewer);
    Set(LS_ConvertFileToQiv, ConvertFileToQiv);
    Set(LS_GetFileItemType, GetFileItemType);
    // The last slot ends at byte 540. Another service needs a higher kLinkServiceCount and full
    // size, or the layout checks of the 32-bit build fail.
    Set(LS_ForwardToKernel115, ForwardToKernel115);
    g_prefPages.version = 1;
    g_prefPages.size = sizeof(PrefPageCallbackTable);
    g_prefPages.Create = Page(PrefPage_Create);
    g_prefPages.GetImage = Page(PrefPage_GetImage);
    g_prefPages.Message = Page(PrefPage_Message);
    g_prefPages.Show = Page(PrefPage_Show);
    g_prefPages.Hide = Page(PrefPage_Hide);
    g_prefPages.Reserved = Page(PrefPage_Reserved);
    g_prefPages.OK = Page(PrefPage_OK);
    g_prefPages.Cancel = Page(PrefPage_Cancel);
    g_prefPages.Draw = Page(PrefPage_Draw);

    // Set last, so during the first fill prefPages stays null until the callbacks are in place.
    g_services.prefPages = &g_prefPages;
}

} // namespace qiv

#include "core/ServiceTable.h"
#include "core/Errors.h"
#include "core/InterimEntries.h"
#include "core/Memory.h"
#include "core/Checks.h"
#include <string.h>

namespace qiv {
namespace {

LinkServiceTable g_services;
PrefPageCallbackTable g_prefPages;
LinkLoadFlags g_loadFlags;

template <class F>
void Set(LinkService n, F f)
{
    g_services.entry[n] = reinterpret_cast<LinkServiceProc>(f);
}

// Preference-page callbacks of later parts, with their argument lists (the standard Windows
// convention: each removes its own arguments). Create hands out nothing and says so only through
// its out-parameter, which stays NULL; Show answers a failed status (nothing can be shown yet);
// the reserved entry always answers 2.
uint32_t WINAPI Interim_PrefPage_Create(void** out)
{
    if (out && IsWritableBuffer(out, sizeof *out))
        *out = nullptr;
    return 0;
}
uint32_t WINAPI Interim_PrefPage_GetImage(uint32_t, uint32_t, void*) { return 7; }
uint32_t WINAPI Interim_PrefPage_Message(HWND, UINT, WPARAM, LPARAM) { return 0; }
uint32_t WINAPI Interim_PrefPage_Show(HWND) { return 2; }
uint32_t WINAPI Interim_PrefPage_Hide(HWND) { return 0; }
uint32_t WINAPI Interim_PrefPage_Reserved(uint32_t) { return 2; }
uint32_t WINAPI Interim_PrefPage_OK(HWND) { return 0; }
uint32_t WINAPI Interim_PrefPage_Cancel(HWND) { return 0; }
uint32_t WINAPI Interim_PrefPage_Draw(HDC, int, int, int, int, uint32_t) { return 0; }

template <class F>
PrefPageProc Page(F f) { return reinterpret_cast<PrefPageProc>(f); }

} // namespace

LinkServiceTable* GetLinkServiceTable() { return &g_services; }
PrefPageCallbackTable* GetPrefPageCallbackTable() { return &g_prefPages; }
LinkLoadFlags* GetLinkLoadFlags() { return &g_loadFlags; }
uint32_t GetLibraryInterfaceLevel() { return g_services.level; }

void SetServiceTableSizeForLevel(uint32_t declaredLevel)
{
    g_services.size = declaredLevel < kInterfaceLevel ? kServiceTableSizeOld : kServiceTableSizeFull;
}

PrefPageCallbackTable* CopyPrefPageCallbacks(PrefPageCallbackTable* buffer)
{
    if (buffer)
        memcpy(buffer, &g_prefPages, sizeof g_prefPages);
    return buffer;
}

void FillLinkServiceTable()
{
    g_services.level = kInterfaceLevel;
    g_services.size = kServiceTableSizeFull;
    g_services.loadFlags = &g_loadFlags;
    g_services.zero = 0;

    Set(LS_EnterLinkContext, Interim_EnterLinkContext);
    Set(LS_LeaveLinkContext, Interim_LeaveLinkContext);
    Set(LS_EnterNestedLinkContext, Interim_EnterNestedLinkContext);
    Set(LS_LeaveNestedLinkContext, Interim_LeaveNestedLinkContext);
    Set(LS_InitializeLink, Interim_InitializeLink);
    Set(LS_TerminateLink, Interim_TerminateLink);
    Set(LS_QueryLinkFirstItem, Interim_QueryLinkFirstItem);
    Set(LS_DropOnLink, Interim_DropOnLink);
    Set(LS_ReservedService8, Interim_ReservedService8);
    Set(LS_ReservedService9, Interim_ReservedService9);
    Set(LS_LowerInterfaceLevel, Interim_LowerInterfaceLevel);
    Set(LS_CreateService, Interim_CreateService);
    Set(LS_DestroyService, Interim_DestroyService);
    Set(LS_GetOwnerWindow, Interim_GetOwnerWindow);
    Set(LS_QueryInterfaceLevel, Interim_QueryInterfaceLevel);
    Set(LS_IsFeatureAvailable, Interim_IsFeatureAvailable);
    Set(LS_GetItemKind, Interim_GetItemKind);
    Set(LS_GetItemPageCount, Interim_GetItemPageCount);
    Set(LS_OpenItemPage, Interim_OpenItemPage);
    Set(LS_CloseItemPage, Interim_CloseItemPage);
    Set(LS_GetItemTextList, Interim_GetItemTextList);
    Set(LS_FreeItemTextList, Interim_FreeItemTextList);
    Set(LS_GetItemInfo, Interim_GetItemInfo);
    Set(LS_SetItemRotation, Interim_SetItemRotation);
    Set(LS_GetExportFormatNames, Interim_GetExportFormatNames);
    Set(LS_GetExportFormatName, Interim_GetExportFormatName);
    Set(LS_GetExportFormatOfPath, Interim_GetExportFormatOfPath);
    Set(LS_GetExportFormatExt, Interim_GetExportFormatExt);
    Set(LS_ExportItem, Interim_ExportItem);
    Set(LS_CheckExportFormat, Interim_CheckExportFormat);
    Set(LS_CreateKeptTempFile, Interim_CreateKeptTempFile);
    Set(LS_DeleteItemTempFiles, Interim_DeleteItemTempFiles);
    Set(LS_ReadItemRows, Interim_ReadItemRows);
    Set(LS_GetItemDIB, Interim_GetItemDIB);
    Set(LS_DrawItem, Interim_DrawItem);
    Set(LS_BuildFileDialogFilter, Interim_BuildFileDialogFilter);
    Set(LS_ShowLinkItemPreferences, Interim_ShowLinkItemPreferences);
    Set(LS_SetStatusText, Interim_SetStatusText);
    Set(LS_GetHostIniFileName, Interim_GetHostIniFileName);
    Set(LS_GetLinkItemData, Interim_GetLinkItemData);
    Set(LS_SetLinkItemData, Interim_SetLinkItemData);
    Set(LS_AllocGlobalZeroed, AllocGlobalZeroed);
    Set(LS_ReallocGlobal, ReallocGlobal);
    Set(LS_FreeGlobal, FreeGlobal);
    Set(LS_AllocHeapZeroed, AllocHeapZeroed);
    Set(LS_ReallocHeap, ReallocHeap);
    Set(LS_FreeHeap, FreeHeap);
    Set(LS_FillComboBox, Interim_FillComboBox);
    Set(LS_GetComboSelection, Interim_GetComboSelection);
    Set(LS_ShowProgress, Interim_ShowProgress);
    Set(LS_SetLinkVerbose, SetLinkVerbose);
    Set(LS_GetLastLinkError, GetLastLinkError);
    Set(LS_CreateTempFile, Interim_CreateTempFile);
    Set(LS_GetLinkItemIdList, Interim_GetLinkItemIdList);
    Set(LS_GetImportFormatNames, Interim_GetImportFormatNames);
    Set(LS_GetImportFormatName, Interim_GetImportFormatName);
    Set(LS_GetImportFormatOfPath, Interim_GetImportFormatOfPath);
    Set(LS_GetImportFormatExt, Interim_GetImportFormatExt);
    Set(LS_ImportItem, Interim_ImportItem);
    Set(LS_CreateBlankItem, Interim_CreateBlankItem);
    Set(LS_AddItemToHost, Interim_AddItemToHost);
    Set(LS_CloseAllItems, Interim_CloseAllItems);
    Set(LS_CloseItem, Interim_CloseItem);
    Set(LS_ShowProgressEx, Interim_ShowProgressEx);
    Set(LS_ShowStepProgress, Interim_ShowStepProgress);
    Set(LS_ExportItemEx, Interim_ExportItemEx);
    Set(LS_ImportItemEx, Interim_ImportItemEx);
    Set(LS_HostGetItemRefList, Interim_HostGetItemRefList);
    Set(LS_HostFindItemByPath, Interim_HostFindItemByPath);
    Set(LS_HostGetItemPath, Interim_HostGetItemPath);
    Set(LS_HostGetItemNamePart, Interim_HostGetItemNamePart);
    Set(LS_HostItemCommand, Interim_HostItemCommand);
    Set(LS_ImportFileToHost, Interim_ImportFileToHost);
    Set(LS_ImportFileToHostEx, Interim_ImportFileToHostEx);
    Set(LS_HostPathQuery, Interim_HostPathQuery);
    Set(LS_IsForeignFormatName, Interim_IsForeignFormatName);
    Set(LS_IsNonQivFormatName, Interim_IsNonQivFormatName);
    Set(LS_GetLinkItemMenu, Interim_GetLinkItemMenu);
    Set(LS_WriteItemRows, Interim_WriteItemRows);
    Set(LS_WriteItemDIB, Interim_WriteItemDIB);
    Set(LS_InsertItemPage, Interim_InsertItemPage);
    Set(LS_CreateDocumentFromPages, Interim_CreateDocumentFromPages);
    Set(LS_CloseDocumentItem, Interim_CloseDocumentItem);
    Set(LS_RequestLinkItemNotify, Interim_RequestLinkItemNotify);
    Set(LS_NotifyLinkItemCapsChanged, Interim_NotifyLinkItemCapsChanged);
    Set(LS_IsUniqueLinkItemName, Interim_IsUniqueLinkItemName);
    Set(LS_VetoLinkDialogClose, Interim_VetoLinkDialogClose);
    Set(LS_IsAnyQivFormatName, Interim_IsAnyQivFormatName);
    Set(LS_DrawItemEx, Interim_DrawItemEx);
    Set(LS_GetItemDIBEx, Interim_GetItemDIBEx);
    Set(LS_SignalHost, Interim_SignalHost);
    Set(LS_GetOcrEngineNames, Interim_GetOcrEngineNames);
    Set(LS_GetOcrEngineFormats, Interim_GetOcrEngineFormats);
    Set(LS_ShowOcrEnginePreferences, Interim_ShowOcrEnginePreferences);
    Set(LS_OcrProcessItems, Interim_OcrProcessItems);
    Set(LS_ReplaceHostItem, Interim_ReplaceHostItem);
    Set(LS_ReplaceHostItemEx, Interim_ReplaceHostItemEx);
    Set(LS_LaunchProgram, Interim_LaunchProgram);
    Set(LS_ForgetProcess, Interim_ForgetProcess);
    Set(LS_IsProcessRunning, Interim_IsProcessRunning);
    Set(LS_ReadRegString, Interim_ReadRegString);
    Set(LS_ServiceControl, Interim_ServiceControl);
    Set(LS_ShowOcrEnginePreferencesEx, Interim_ShowOcrEnginePreferencesEx);
    Set(LS_HostPathRecordQuery, Interim_HostPathRecordQuery);
    Set(LS_HostRecordQuery, Interim_HostRecordQuery);
    Set(LS_HostPathNotify, Interim_HostPathNotify);
    Set(LS_HostPathRecordQuery2, Interim_HostPathRecordQuery2);
    Set(LS_HostRecordQuery2, Interim_HostRecordQuery2);
    Set(LS_AddItemToHostEx, Interim_AddItemToHostEx);
    Set(LS_HostPlainCall, Interim_HostPlainCall);
    Set(LS_SetOcrEngineFlags, Interim_SetOcrEngineFlags);
    Set(LS_IsMultiPageFormatName, Interim_IsMultiPageFormatName);
    Set(LS_AllocGlobal, AllocGlobal);
    Set(LS_GetLinkSettingsPath, Interim_GetLinkSettingsPath);
    Set(LS_GetLinkSettingString, Interim_GetLinkSettingString);
    Set(LS_GetLinkSettingInt, Interim_GetLinkSettingInt);
    Set(LS_SetLinkSettingString, Interim_SetLinkSettingString);
    Set(LS_SetLinkSettingInt, Interim_SetLinkSettingInt);
    Set(LS_DeleteLinkSetting, Interim_DeleteLinkSetting);
    Set(LS_ConvertItem, Interim_ConvertItem);
    Set(LS_GetHostVariant, Interim_GetHostVariant);
    Set(LS_GetLinkSettingsBase, Interim_GetLinkSettingsBase);
    Set(LS_SetLinkSettingsBase, Interim_SetLinkSettingsBase);
    Set(LS_CallHostExtension, Interim_CallHostExtension);
    Set(LS_IsImportableFileItem, Interim_IsImportableFileItem);
    Set(LS_GetItemFilePath, Interim_GetItemFilePath);
    Set(LS_DrawFileWithViewer, Interim_DrawFileWithViewer);
    Set(LS_ConvertFileToQiv, Interim_ConvertFileToQiv);
    Set(LS_GetFileItemType, Interim_GetFileItemType);
    Set(LS_ForwardToKernel115, Interim_ForwardToKernel115);
    g_prefPages.version = 1;
    g_prefPages.size = sizeof(PrefPageCallbackTable);
    g_prefPages.Create = Page(Interim_PrefPage_Create);
    g_prefPages.GetImage = Page(Interim_PrefPage_GetImage);
    g_prefPages.Message = Page(Interim_PrefPage_Message);
    g_prefPages.Show = Page(Interim_PrefPage_Show);
    g_prefPages.Hide = Page(Interim_PrefPage_Hide);
    g_prefPages.Reserved = Page(Interim_PrefPage_Reserved);
    g_prefPages.OK = Page(Interim_PrefPage_OK);
    g_prefPages.Cancel = Page(Interim_PrefPage_Cancel);
    g_prefPages.Draw = Page(Interim_PrefPage_Draw);

    g_services.prefPages = &g_prefPages;
}

} // namespace qiv

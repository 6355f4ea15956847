// Public records that cross the boundary between QIVLINK3.DLL, its host program and the link
// modules. Every field is a 32-bit word unless noted; layouts are fixed for the 32-bit build and
// checked below. Include this header from the host, link modules and tests as well as the library.
#pragma once
#include "BuildSwitch.h"
#include <windows.h>
#include <stddef.h>
#include <stdint.h>

#ifndef QIV_CDECL
#define QIV_CDECL __cdecl
#endif

namespace qiv {

// The library's interface level, carried by the LinkServiceTable header.
constexpr uint32_t kInterfaceLevel = 10240;   // 0x2800
constexpr uint32_t kServiceTableSizeFull = 540;
constexpr uint32_t kServiceTableSizeOld = 496;  // a registering link declared less than 10240
constexpr uint32_t kHostGateMagic = 27;

// ---------------------------------------------------------------------------------------------
// Generic entry point types. Entries of the HostEntryTable and the LinkServiceTable use the C
// convention; entries of the HostCallbackTable and the PrefPageCallbackTable the standard Windows
// convention. Callers cast an entry to the prototype its service defines.
typedef void (QIV_CDECL* HostEntryProc)(void);
typedef void (QIV_CDECL* LinkServiceProc)(void);
typedef void (WINAPI* HostCallbackProc)(void);
typedef void (WINAPI* PrefPageProc)(void);

// ---------------------------------------------------------------------------------------------
// HostEntryTable: 144 bytes, handed to the host by QIVLINK_LOAD_GATE. Header {1, 3, 144, 0}.
enum HostEntry : int {
    HE_CreateAllLinks = 1,
    HE_QueryLinkItem,
    HE_DrawLinkItem,
    HE_GetLinkItemBitmapSize,
    HE_DropOnLinkItem,
    HE_EnterLinkItemContext,
    HE_LeaveLinkItemContext,
    HE_TerminateAllLinks,
    HE_ProcessLinkItemNotifications,
    HE_BuildLinksMenu,
    HE_RunLinksMenuCommand,
    HE_FlushHostImageCache,
    HE_WriteDocumentProperties,
    HE_ApplyAttachedData,
    HE_IsLinksMenu,
    HE_ForwardHostEvent16,
    HE_GetMailLinkWindow,
    HE_TrueLoadNextLink,
    HE_GetLinkItemFile,
    HE_GetLinkItemIcon,
    HE_GetLinkItemBitmap,
    HE_TrueLoadLinkFile,
    HE_IsFleetLinkAvailable,
    HE_InvokeFleetLink,
    HE_ShowFocusTaker,
    HE_CacheLinkItemImages,
    HE_FreeLinkItemImages,
    HE_SetLinkCacheDirty,
    HE_GetLinksMenuItemName,
    HE_PreLoadLinks,
    HE_CreateOneLink,
    HE_SetCopyDataWindow,      // 32
};
constexpr int kHostEntryCount = 32;
// The entries the table hands out: the compatibility build's table has 136 bytes, entries 1 to 30
// (no CreateOneLink, no SetCopyDataWindow).
constexpr int kHostEntriesHandedOut = kCompatBuild ? 30 : kHostEntryCount;

struct HostEntryTable {
    uint32_t version;          // 1
    uint32_t kind;             // 3
    uint32_t size;             // 144
    uint32_t reserved;         // 0
    HostEntryProc entry[kHostEntryCount];   // entry n (1-based) at entry[n - 1]
};

// ---------------------------------------------------------------------------------------------
// HostCallbackTable: the host's own table, at least 168 bytes. The gate requires the entries at
// offsets 8 to 156 to be code; 160 and 164 may be NULL.
struct HostCallbackTable {
    uint32_t size;                          // >= 168
    uint32_t unused;                        // never read by the library
    HostCallbackProc ShowStatusText;        // 8
    HostCallbackProc AddItem;               // 12
    HostCallbackProc AddLinkButton;         // 16
    HostCallbackProc RemoveLinkButton;      // 20
    HostCallbackProc SendSelectionToButton; // 24
    HostCallbackProc ShowButtonText;        // 28
    HostCallbackProc GetItemRefList;        // 32
    HostCallbackProc FindItemByPath;        // 36
    HostCallbackProc GetItemPath;           // 40
    HostCallbackProc GetItemNamePart;       // 44
    HostCallbackProc ItemCommand;           // 48
    HostCallbackProc Reserved52;            // 52
    HostCallbackProc PathQuery;             // 56
    HostCallbackProc Reserved60;            // 60
    HostCallbackProc QueryState;            // 64
    HostCallbackProc LinkItemChanged;       // 68
    HostCallbackProc IsLinkInputAllowed;    // 72
    HostCallbackProc GetDocumentTitle;      // 76
    HostCallbackProc BeforeLinkCommand;     // 80
    HostCallbackProc Reserved84;            // 84
    HostCallbackProc Signal;                // 88
    HostCallbackProc GetPathState;          // 92
    HostCallbackProc ReplaceItem;           // 96
    HostCallbackProc ReplaceItemPage;       // 100
    HostCallbackProc PathRecordQuery;       // 104
    HostCallbackProc RecordQuery;           // 108
    HostCallbackProc PathNotify;            // 112
    HostCallbackProc PathRecordQuery2;      // 116
    HostCallbackProc RecordQuery2;          // 120
    HostCallbackProc IsTitleAccepted;       // 124
    HostCallbackProc PlainCall;             // 128
    HostCallbackProc BeginButtonMove;       // 132
    HostCallbackProc GetLinksMenuSlot;      // 136
    HostCallbackProc LinkLoadingNotice;     // 140
    HostCallbackProc GetPageNamePart;       // 144
    HostCallbackProc IsHostDocument;        // 148
    HostCallbackProc GetVariant;            // 152
    HostCallbackProc Yield;                 // 156
    HostCallbackProc GetNewDocumentPath;    // 160 (not checked)
    HostCallbackProc Extension;             // 164 (not checked, called only when not NULL)
};
constexpr uint32_t kHostCallbackTableMinSize = 168;
constexpr uint32_t kHostCallbackFirstChecked = 8;
constexpr uint32_t kHostCallbackLastChecked = 156;

// ---------------------------------------------------------------------------------------------
// PrefPageCallbackTable: {1, 44} and nine callbacks (standard Windows convention).
struct PrefPageCallbackTable {
    uint32_t version;          // 1
    uint32_t size;             // 44
    PrefPageProc Create;
    PrefPageProc GetImage;
    PrefPageProc Message;
    PrefPageProc Show;
    PrefPageProc Hide;
    PrefPageProc Reserved;     // answers 2
    PrefPageProc OK;
    PrefPageProc Cancel;
    PrefPageProc Draw;
};

// LinkLoadFlags: {0, IsPrinterLink, IsMailLink}.
struct LinkLoadFlags {
    uint32_t zero;
    uint32_t IsPrinterLink;
    uint32_t IsMailLink;
};

// ---------------------------------------------------------------------------------------------
// LinkServiceTable: header and 130 entries (C convention) in this fixed order.
enum LinkService : int {
    LS_EnterLinkContext = 0,
    LS_LeaveLinkContext = 1,
    LS_EnterNestedLinkContext = 2,
    LS_LeaveNestedLinkContext = 3,
    LS_InitializeLink = 4,
    LS_TerminateLink = 5,
    LS_QueryLinkFirstItem = 6,
    LS_DropOnLink = 7,
    LS_ReservedService8 = 8,
    LS_ReservedService9 = 9,
    LS_LowerInterfaceLevel = 10,
    LS_CreateService = 11,
    LS_DestroyService = 12,
    LS_GetOwnerWindow = 13,
    LS_QueryInterfaceLevel = 14,
    LS_IsFeatureAvailable = 15,
    LS_GetItemKind = 16,
    LS_GetItemPageCount = 17,
    LS_OpenItemPage = 18,
    LS_CloseItemPage = 19,
    LS_GetItemTextList = 20,
    LS_FreeItemTextList = 21,
    LS_GetItemInfo = 22,
    LS_SetItemRotation = 23,
    LS_GetExportFormatNames = 24,
    LS_GetExportFormatName = 25,
    LS_GetExportFormatOfPath = 26,
    LS_GetExportFormatExt = 27,
    LS_ExportItem = 28,
    LS_CheckExportFormat = 29,
    LS_CreateKeptTempFile = 30,
    LS_DeleteItemTempFiles = 31,
    LS_ReadItemRows = 32,
    LS_GetItemDIB = 33,
    LS_DrawItem = 34,
    LS_BuildFileDialogFilter = 35,
    LS_ShowLinkItemPreferences = 36,
    LS_SetStatusText = 37,
    LS_GetHostIniFileName = 38,
    LS_GetLinkItemData = 39,
    LS_SetLinkItemData = 40,
    LS_AllocGlobalZeroed = 41,
    LS_ReallocGlobal = 42,
    LS_FreeGlobal = 43,
    LS_AllocHeapZeroed = 44,
    LS_ReallocHeap = 45,
    LS_FreeHeap = 46,
    LS_FillComboBox = 47,
    LS_GetComboSelection = 48,
    LS_ShowProgress = 49,
    LS_SetLinkVerbose = 50,
    LS_GetLastLinkError = 51,
    LS_CreateTempFile = 52,
    LS_GetLinkItemIdList = 53,
    LS_GetImportFormatNames = 54,
    LS_GetImportFormatName = 55,
    LS_GetImportFormatOfPath = 56,
    LS_GetImportFormatExt = 57,
    LS_ImportItem = 58,
    LS_CreateBlankItem = 59,
    LS_AddItemToHost = 60,
    LS_CloseAllItems = 61,
    LS_CloseItem = 62,
    LS_ShowProgressEx = 63,
    LS_ShowStepProgress = 64,
    LS_ExportItemEx = 65,
    LS_ImportItemEx = 66,
    LS_HostGetItemRefList = 67,
    LS_HostFindItemByPath = 68,
    LS_HostGetItemPath = 69,
    LS_HostGetItemNamePart = 70,
    LS_HostItemCommand = 71,
    LS_ImportFileToHost = 72,
    LS_ImportFileToHostEx = 73,
    LS_HostPathQuery = 74,
    LS_IsForeignFormatName = 75,
    LS_IsNonQivFormatName = 76,
    LS_GetLinkItemMenu = 77,
    LS_WriteItemRows = 78,
    LS_WriteItemDIB = 79,
    LS_InsertItemPage = 80,
    LS_CreateDocumentFromPages = 81,
    LS_CloseDocumentItem = 82,
    LS_RequestLinkItemNotify = 83,
    LS_NotifyLinkItemCapsChanged = 84,
    LS_IsUniqueLinkItemName = 85,
    LS_VetoLinkDialogClose = 86,
    LS_IsAnyQivFormatName = 87,
    LS_DrawItemEx = 88,
    LS_GetItemDIBEx = 89,
    LS_SignalHost = 90,
    LS_GetOcrEngineNames = 91,
    LS_GetOcrEngineFormats = 92,
    LS_ShowOcrEnginePreferences = 93,
    LS_OcrProcessItems = 94,
    LS_ReplaceHostItem = 95,
    LS_ReplaceHostItemEx = 96,
    LS_LaunchProgram = 97,
    LS_ForgetProcess = 98,
    LS_IsProcessRunning = 99,
    LS_ReadRegString = 100,
    LS_ServiceControl = 101,
    LS_ShowOcrEnginePreferencesEx = 102,
    LS_HostPathRecordQuery = 103,
    LS_HostRecordQuery = 104,
    LS_HostPathNotify = 105,
    LS_HostPathRecordQuery2 = 106,
    LS_HostRecordQuery2 = 107,
    LS_AddItemToHostEx = 108,
    LS_HostPlainCall = 109,
    LS_SetOcrEngineFlags = 110,
    LS_IsMultiPageFormatName = 111,
    LS_AllocGlobal = 112,
    LS_GetLinkSettingsPath = 113,
    LS_GetLinkSettingString = 114,
    LS_GetLinkSettingInt = 115,
    LS_SetLinkSettingString = 116,
    LS_SetLinkSettingInt = 117,
    LS_DeleteLinkSetting = 118,
    LS_ConvertItem = 119,
    LS_GetHostVariant = 120,
    LS_GetLinkSettingsBase = 121,
    LS_SetLinkSettingsBase = 122,
    LS_CallHostExtension = 123,
    LS_IsImportableFileItem = 124,
    LS_GetItemFilePath = 125,
    LS_DrawFileWithViewer = 126,
    LS_ConvertFileToQiv = 127,
    LS_GetFileItemType = 128,
    LS_ForwardToKernel115 = 129,
};
constexpr int kLinkServiceCount = 130;

struct LinkServiceTable {
    uint32_t level;                    // 10240
    uint32_t size;                     // 540, or 496 after a link below level 10240 registered
    PrefPageCallbackTable* prefPages;
    LinkLoadFlags* loadFlags;
    uint32_t zero;                     // 0
    LinkServiceProc entry[kLinkServiceCount];
};

// ---------------------------------------------------------------------------------------------
// Link module contract.
typedef int (QIV_CDECL* LE_InitializeProc)(HINSTANCE module);
typedef int (QIV_CDECL* LE_InitializeExProc)(HINSTANCE module, HMODULE* resourceModule);
typedef int (QIV_CDECL* LE_UninitializeProc)(void);
typedef uint32_t (QIV_CDECL* LE_QueryProc)(uint32_t itemId, uint32_t itemData, uint32_t code, void* out);
typedef int (QIV_CDECL* LE_DropProc)(uint32_t itemId, uint32_t itemData, const void* refs, uint32_t count, uint32_t flags);
typedef int (QIV_CDECL* LE_CommandProc)(uint32_t itemId, uint32_t itemData, const struct LinkCommand* cmd);
typedef LRESULT (QIV_CDECL* LE_DialogMessageProc)(uint32_t itemId, uint32_t itemData, HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);

// LinkInfo: the block a 32-bit link passes to QivLink_Entry_Gate; 44 bytes, or 40 without
// LE_InitializeEx.
struct LinkInfo {
    uint32_t level;                    // declared interface level
    uint32_t size;                     // 44 or 40
    uint32_t reserved1;
    uint32_t reserved2;
    LE_InitializeProc LE_Initialize;           // 16
    LE_UninitializeProc LE_Uninitialize;       // 20
    LE_QueryProc LE_Query;                     // 24
    LE_DropProc LE_Drop;                       // 28
    LE_CommandProc LE_Command;                 // 32
    LE_DialogMessageProc LE_DialogMessage;     // 36
    LE_InitializeExProc LE_InitializeEx;       // 40, present when size >= 44
};
constexpr uint32_t kLinkInfoSize = 44;
constexpr uint32_t kLinkInfoSizeNoEx = 40;
constexpr uint32_t kInitializeExLevel = 0x5000;
// The LinkInfo the entry gate reads and copies: the compatibility build's block has 40 bytes and
// no LE_InitializeEx.
constexpr uint32_t kGateLinkInfoBytes = kCompatBuild ? kLinkInfoSizeNoEx : kLinkInfoSize;

// LinkQuery codes of LE_Query.
enum LinkQuery : uint32_t {
    LQ_Caps = 0,
    LQ_VerbTitle = 2,
    LQ_NounTitle = 4,
    LQ_Bitmap = 8,
    LQ_BitmapHighlight = 16,
    LQ_PrefTemplateModule = 128,
    LQ_PrefTemplate = 256,
    LQ_Icon16 = 2048,
    LQ_Icon32 = 4096,
};

// LinkCaps bits of every LE_Query answer.
enum LinkCaps : uint32_t {
    LC_AcceptsDocuments = 0x1,
    LC_HasBitmap = 0x8,
    LC_HasBitmapHighlight = 0x10,
    LC_ShowButton = 0x20,
    LC_KeepFocus = 0x40,
    LC_TemplateModuleNamed = 0x80,
    LC_WantsBilevel = 0x200,
    LC_AnyImageType = 0x400,
    LC_HasIcon16 = 0x800,
    LC_HasIcon32 = 0x1000,
    LC_Link16 = 0x4000,
};

// LinkCommand: {12, 1, command id} passed to LE_Command.
struct LinkCommand {
    uint32_t size;                     // 12
    uint32_t flags;                    // bit 0: id is valid
    uint32_t id;
};
enum LinkCommandId : uint32_t {
    LCMD_MenuAboutToShow = 0x6001,
    LCMD_Preferences = 0x6002,
    LCMD_Send = 0x6003,
    LCMD_RequestedNotice = 0x6004,
    LCMD_LeftClick = 0x6005,
};

// LinkContextSave: the caller's record of host entries 6 and 7.
struct LinkContextSave {
    uint32_t previousLinkId;
    uint32_t savedCallFlag;
    uint32_t unused;
    uint32_t savedItemId;
};

// ---------------------------------------------------------------------------------------------
// Item references: {kind, image, document}.
enum ItemKind : uint32_t {
    ItemKindPage = 0,
    ItemKindDocument = 1,
    ItemKindNone = 2,
    ItemKindFile = 3,
    ItemKindFileName = 4,
    ItemKindFilePage = 5,
    ItemKindMultiPageFile = 6,
};

struct ItemRef {
    uint32_t kind;                     // ItemKind
    void* image;                       // ImageObject, page index (kind 5) or NULL
    void* document;                    // DocumentObject, file path (kinds 3 to 6) or NULL
};

// ---------------------------------------------------------------------------------------------
// ImageReadOptions: what a link passes to the DIB reads (service 89) and the conversions; at
// least 68 readable bytes.
typedef int (QIV_CDECL* ImageProgressProc)(void* data, int percent);   // answers 0 to stop
enum ImageReadFlag : uint32_t {
    IRO_TypeMask = 0x20,       // typeMask names the acceptable ImgTypes
    IRO_Caller16 = 0x40,       // a 16-bit caller: the DIB is made in 16-bit global memory
    IRO_Progress = 0x200,      // progress and progressData are given
};
struct ImageReadOptions {
    uint32_t size;             // 0
    uint32_t flags;            // 4: ImageReadFlag bits
    uint32_t typeMask;         // 8: ImgType mask, used with IRO_TypeMask
    ImageProgressProc progress;   // 12: used with IRO_Progress
    void* progressData;        // 16
    uint32_t reserved[12];     // 20-67
};
constexpr uint32_t kImageReadOptionsSize = 68;

// ---------------------------------------------------------------------------------------------
// Export prototypes.
typedef int (QIV_CDECL* QIVLINK_LOAD_GATE_Proc)(uint32_t magic, uint32_t menuStr1, uint32_t menuStr2, uint32_t menuStr3,
                                                HINSTANCE hostInstance, HWND owner, HostCallbackTable* callbacks,
                                                uint32_t* outHostLinkId, LinkServiceTable** outServices,
                                                HostEntryTable** outEntries, UINT buttonMsg1, UINT buttonMsg2,
                                                HBRUSH buttonBrush, uint32_t unusedWord);
typedef void (WINAPI* QivLink_Unload_Gate_Proc)(void);
typedef HMODULE (WINAPI* InitLinksRes_Proc)(HMODULE resources);
typedef int (WINAPI* QivLink_Entry_Gate_Proc)(HINSTANCE module, const LinkInfo* info, LinkServiceTable** outServices,
                                              uint32_t* outLinkId);

// ---------------------------------------------------------------------------------------------
// Layout checks of the 32-bit build.
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(HostEntryTable) == 144, "HostEntryTable is 144 bytes");
static_assert(offsetof(HostEntryTable, entry) == 16, "HostEntryTable entries start at 16");
static_assert(sizeof(HostCallbackTable) == 168, "HostCallbackTable is 168 bytes");
static_assert(offsetof(HostCallbackTable, ShowStatusText) == 8, "");
static_assert(offsetof(HostCallbackTable, Reserved52) == 52, "");
static_assert(offsetof(HostCallbackTable, QueryState) == 64, "");
static_assert(offsetof(HostCallbackTable, Signal) == 88, "");
static_assert(offsetof(HostCallbackTable, RecordQuery2) == 120, "");
static_assert(offsetof(HostCallbackTable, LinkLoadingNotice) == 140, "");
static_assert(offsetof(HostCallbackTable, GetVariant) == 152, "");
static_assert(offsetof(HostCallbackTable, Yield) == 156, "");
static_assert(offsetof(HostCallbackTable, GetNewDocumentPath) == 160, "");
static_assert(offsetof(HostCallbackTable, Extension) == 164, "");
static_assert(sizeof(PrefPageCallbackTable) == 44, "PrefPageCallbackTable is 44 bytes");
static_assert(offsetof(PrefPageCallbackTable, Draw) == 40, "");
static_assert(sizeof(LinkLoadFlags) == 12, "");
static_assert(sizeof(LinkServiceTable) == 20 + 4 * 130, "LinkServiceTable is a header and 130 entries");
static_assert(offsetof(LinkServiceTable, entry) == 20, "");
static_assert(offsetof(LinkServiceTable, entry) + 4 * (LS_DeleteLinkSetting + 1) == 496, "size 496 covers entries 0 to 118");
static_assert(offsetof(LinkServiceTable, entry) + 4 * kLinkServiceCount == 540, "size 540 covers all entries");
static_assert(sizeof(LinkInfo) == 44, "LinkInfo is 44 bytes");
static_assert(offsetof(LinkInfo, LE_Initialize) == 16, "");
static_assert(offsetof(LinkInfo, LE_DialogMessage) == 36, "");
static_assert(offsetof(LinkInfo, LE_InitializeEx) == 40, "");
static_assert(sizeof(LinkCommand) == 12, "");
static_assert(sizeof(LinkContextSave) == 16, "");
static_assert(sizeof(ItemRef) == 12, "");
static_assert(sizeof(ImageReadOptions) == 68, "ImageReadOptions is 68 bytes");
static_assert(offsetof(ImageReadOptions, typeMask) == 8 && offsetof(ImageReadOptions, progress) == 12, "");
static_assert(offsetof(ImageReadOptions, progressData) == 16, "");
#endif

} // namespace qiv

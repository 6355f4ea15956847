/*
 * Connects the host and the link modules to the library by checking what they pass in, recording
 * them as LinkRecords and handing back the tables through which they call. The host has to come
 * first: its callback table goes into the core state, and the module gate refuses with 2 while
 * that is missing. The host's record sits in the same list as those of the modules, and its id in
 * the core state tells a first hand-shake from a repeated one. Unloading undoes one hand-shake at
 * a time; the last one tears down the records and the library.
 */
#include "core/HostGate.h"
#include "core/Checks.h"
#include "core/CoreState.h"
#include "core/Errors.h"
#include "core/InterimEntries.h"
#include "items/ImageCache.h"
#include "items/Properties.h"
#include "links/LinksMenu.h"
#include "core/LinkCalls.h"
#include "links/LinkLoader.h"
#include "links/ItemImages.h"
#include "links/LinkButton.h"
#include "links/LinkCache.h"
#include "links/LinkItems.h"
#include "links/bridge16/Companion16.h"
#include "core/Progress.h"
#include "core/Library.h"
#include "core/LinkContext.h"
#include "core/LinkRecord.h"
#include "core/ServiceTable.h"
#include <string.h>

using namespace qiv;

namespace qiv {
namespace {

HostEntryTable g_entries;

// Entry numbers start at 1, so entry 1 lands in slot 0 and n must not be 0. A number above
// kHostEntriesHandedOut is dropped silently, which leaves its slot out of the table.
template <class F>
void Set(HostEntry n, F f)
{
    if (n <= kHostEntriesHandedOut)
        g_entries.entry[n - 1] = reinterpret_cast<HostEntryProc>(f);
}

void FillHostEntryTable()
{
    memset(&g_entries, 0, sizeof g_entries);
    g_entries.version = 1;
    g_entries.kind = 3;
    // The declared size covers the header and just the slots handed out, at 4 bytes each: 10 slots
    // would add 40 bytes.
    g_entries.size = offsetof(HostEntryTable, entry) + 4 * kHostEntriesHandedOut;
    g_entries.reserved = 0;
    Set(HE_CreateAllLinks, CreateAllLinks);
    Set(HE_QueryLinkItem, QueryLinkItem);
    Set(HE_DrawLinkItem, DrawLinkItem);
    Set(HE_GetLinkItemBitmapSize, GetLinkItemBitmapSize);
    Set(HE_DropOnLinkItem, DropOnLinkItem);
    Set(HE_EnterLinkItemContext, EnterLinkItemContext);
    Set(HE_LeaveLinkItemContext, LeaveLinkItemContext);
    Set(HE_TerminateAllLinks, TerminateAllLinks);
    Set(HE_ProcessLinkItemNotifications, ProcessLinkItemNotifications);
    Set(HE_BuildLinksMenu, BuildLinksMenu);
    Set(HE_RunLinksMenuCommand, RunLinksMenuCommand);
    Set(HE_FlushHostImageCache, FlushHostImageCache);
    Set(HE_WriteDocumentProperties, WriteDocumentProperties);
    Set(HE_ApplyAttachedData, ApplyAttachedData);
    Set(HE_IsLinksMenu, IsLinksMenu);
    Set(HE_ForwardHostEvent16, ForwardHostEvent16);
    Set(HE_GetMailLinkWindow, GetMailLinkWindow);
    Set(HE_TrueLoadNextLink, TrueLoadNextLink);
    Set(HE_GetLinkItemFile, GetLinkItemFile);
    Set(HE_GetLinkItemIcon, GetLinkItemIcon);
    Set(HE_GetLinkItemBitmap, GetLinkItemBitmap);
    Set(HE_TrueLoadLinkFile, TrueLoadLinkFile);
    Set(HE_IsFleetLinkAvailable, IsFleetLinkAvailable);
    Set(HE_InvokeFleetLink, InvokeFleetLink);
    Set(HE_ShowFocusTaker, ShowFocusTaker);
    Set(HE_CacheLinkItemImages, CacheLinkItemImages);
    Set(HE_FreeLinkItemImages, FreeLinkItemImages);
    Set(HE_SetLinkCacheDirty, SetLinkCacheDirty);
    Set(HE_GetLinksMenuItemName, GetLinksMenuItemName);
    Set(HE_PreLoadLinks, PreLoadLinks);
    Set(HE_CreateOneLink, CreateOneLink);
    Set(HE_SetCopyDataWindow, SetCopyDataWindow);
}

bool HostCallbacksPass(const HostCallbackTable* cb)
{
    // The size field lies in the caller's memory, so the minimum length has to prove readable
    // before the field is read.
    if (!IsReadableRecord(cb, kHostCallbackTableMinSize))
        return false;
    if (cb->size < kHostCallbackTableMinSize)
        return false;
    return true;
}

// Walks the table by byte offset in steps of one 32-bit pointer, both ends included, and fails at
// the first slot that is no entry point. It does not test the memory it reads, so the readability
// checks have to come first.
bool HostCallbackEntriesPass(const HostCallbackTable* cb)
{
    const uint8_t* base = reinterpret_cast<const uint8_t*>(cb);
    for (uint32_t off = kHostCallbackFirstChecked; off <= kHostCallbackLastChecked; off += 4) {
        const void* entry = *reinterpret_cast<const void* const*>(base + off);
        if (!IsEntryPoint(entry))
            return false;
    }
    return true;
}

// The lower of the two levels counts: were kInterfaceLevel 5, a module declaring 3 would stay at 3
// and one declaring 9 would get 5.
uint32_t EffectiveLevel(uint32_t declared)
{
    return declared < kInterfaceLevel ? declared : kInterfaceLevel;
}

} // namespace

HostEntryTable* GetHostEntryTable() { return &g_entries; }

} // namespace qiv

extern "C" int __cdecl QIVLINK_LOAD_GATE(uint32_t magic, uint32_t menuStr1, uint32_t menuStr2, uint32_t menuStr3,
                                         HINSTANCE hostInstance, HWND owner, HostCallbackTable* callbacks,
                                         uint32_t* outHostLinkId, LinkServiceTable** outServices,
                                         HostEntryTable** outEntries, UINT buttonMsg1, UINT buttonMsg2,
                                         HBRUSH buttonBrush, uint32_t unusedWord)
{
    CoreState& c = Core();

    // The tests stop at the first failure, so the callback table is known to be readable before
    // its fields are used. Until all of them pass, no output is written and no core state is
    // changed here.
    if (magic != kHostGateMagic || !IsWindow(owner) || GetObjectType(buttonBrush) != OBJ_BRUSH ||
        !IsReadableRecord(callbacks, kHostCallbackTableMinSize) ||
        !IsWritableBuffer(outServices, sizeof *outServices) || !IsWritableBuffer(outEntries, sizeof *outEntries) ||
        !IsWritableBuffer(outHostLinkId, sizeof *outHostLinkId) || !HostCallbacksPass(callbacks) ||
        !HostCallbackEntriesPass(callbacks))
        return 2;

    // Only a first hand-shake stores these values and fills the table. A repeated one must pass
    // the same checks, but its messages, brush, menu ids, callbacks and owner are ignored.
    if (c.hostLinkId == 0) {
        c.buttonMessage1 = buttonMsg1;
        c.buttonMessage2 = buttonMsg2;
        c.buttonBrush = buttonBrush;
        c.storedWord = unusedWord;
        c.menuStringIds[0] = menuStr1;
        c.menuStringIds[1] = menuStr2;
        c.menuStringIds[2] = menuStr3;
        FillHostEntryTable();
    }

    *outEntries = &g_entries;

    if (c.hostLinkId != 0) {
        LinkRecord* host = FindLinkRecord(c.hostLinkId);
        if (!host)
            return 2;
        ++host->references;
        *outHostLinkId = host->id;
        *outServices = GetLinkServiceTable();
        return 0;
    }

    // The pointer is kept, not a copy, so the host's table has to stay valid for as long as calls
    // go through it.
    c.hostCallbacks = callbacks;
    c.owner = owner;

    if (!c.initialised && !InitLibrary()) {
        ShutdownLibrary();
        return 2;
    }

    LinkRecord* host = AllocLinkRecord(L"TESSARIN.EXE");
    if (!host) {
        ShutdownLibrary();
        return 2;
    }
    host->id = NextLinkId();
    host->module = hostInstance;
    host->level = kInterfaceLevel;
    host->state = LRS_Initialised;
    host->nesting = 1;
    // Counts the hand-shakes beyond the first. After three of them it stands at 2, so two unloads
    // only count down and the third frees the record.
    host->references = 0;
    host->info.level = 0;
    InsertLinkRecordFirst(host);

    *outHostLinkId = host->id;
    *outServices = GetLinkServiceTable();
    c.hostModule = hostInstance;
    // Set only once the record is in the list: a first hand-shake that fails earlier leaves no id
    // of a record that does not exist.
    c.hostLinkId = host->id;
    return 0;
}

extern "C" void WINAPI QivLink_Unload_Gate(void)
{
    CoreState& c = Core();

    // Runs before the reference count is looked at, so even an unload that merely counts down
    // destroys the items waiting for it.
    if (Context().destructionPending)
        DestroyDeletedLinkItems();

    if (c.hostLinkId != 0) {
        if (LinkRecord* host = FindLinkRecord(c.hostLinkId)) {
            if (host->references > 0) {
                --host->references;
                return;
            }
            // The host's record leaves the list first, or the emptiness test below would take it
            // for a link left behind. Its block is freed last because the two steps between still
            // work on it.
            UnlinkLinkRecord(host);
            FreeLinkImageCache(host);   // a view the host never flushed goes with its record
            DestroyRecordItems(host);   // the host's own items, with their temporary files
            FreeLinkRecordBlock(host);
        }
    }

    if (!IsLinkRecordListEmpty()) {
        ShowMessageId(MSG_LinksLeftAtUnload);
        // Links that were never terminated must not outlive the hand-shake: free them, so that
        // the next hand-shake starts with an empty list.
        FreeRemainingLinkRecords();
    }

    ShutdownLibrary();
}

namespace {
// The record keeps the bytes of the LinkInfo the gate reads; the rest stays zero.
void CopyGateLinkInfo(LinkInfo* to, const LinkInfo* from)
{
    memset(to, 0, sizeof *to);
    memcpy(to, from, kGateLinkInfoBytes);
}
} // namespace

// Registers a link module while the loader is loading it: 0 with both outputs written, or 2 with
// neither touched. A path without a record gets a new one, a fake record is taken over, and any
// other existing record makes the call fail.
extern "C" int WINAPI QivLink_Entry_Gate(HINSTANCE module, const LinkInfo* info, LinkServiceTable** outServices,
                                         uint32_t* outLinkId)
{
    CoreState& c = Core();
    if (!c.hostCallbacks)
        return 2;
    if (!c.initialised && !InitLibrary()) {
        ShutdownLibrary();
        return 2;
    }

    bool ok = IsReadableRecord(info, kGateLinkInfoBytes) && IsWritableBuffer(outServices, sizeof *outServices) &&
              IsWritableBuffer(outLinkId, sizeof *outLinkId);
    // The fields are read only after the record has proved readable. LE_InitializeEx is tested
    // only when the gate reads the full record and the module declares at least that size; a
    // shorter record passes without it.
    if (ok)
        ok = IsEntryPointOf(info->LE_Initialize) && IsEntryPointOf(info->LE_Uninitialize) &&
             IsEntryPointOf(info->LE_Query) && IsEntryPointOf(info->LE_Drop) && IsEntryPointOf(info->LE_Command) &&
             IsEntryPointOf(info->LE_DialogMessage) &&
             (kGateLinkInfoBytes < kLinkInfoSize ? info->size >= kGateLinkInfoBytes
                                                 : (info->size < kLinkInfoSize || IsEntryPointOf(info->LE_InitializeEx)));
    if (!ok) {
        ReportModuleError(module, MSG_BadArgument);
        return 2;
    }

    // Takes the level as the module declared it, before EffectiveLevel caps it for the record.
    SetServiceTableSizeForLevel(info->level);

    const wchar_t* path = CurrentLinkLoadPath();
    if (!path)
        return 2;

    if (LinkRecord* rec = FindLinkRecordByName(path, kEntryGateMatchesCase)) {
        if (!(rec->state & LRS_Fake))
            return 2;
        // Taking the record over in place keeps its id and its position in the list, so a lookup
        // by the old id still finds it.
        rec->module = module;
        rec->level = EffectiveLevel(info->level);
        // The fake record was marked initialised for its cached items; the real module is not
        // started yet, and only its own LE_Initialize makes it so (link service 4).
        rec->state &= ~(LRS_Fake | LRS_Initialised);
        CopyGateLinkInfo(&rec->info, info);
        CopyPrefPageCallbacks(&rec->pages);
        *outLinkId = rec->id;
        *outServices = GetLinkServiceTable();
        return 0;
    }

    LinkRecord* rec = AllocLinkRecord(path);
    if (!rec)
        return 2;
    rec->id = NextLinkId();
    rec->module = module;
    rec->level = EffectiveLevel(info->level);
    CopyGateLinkInfo(&rec->info, info);
    CopyPrefPageCallbacks(&rec->pages);
    InsertLinkRecordFirst(rec);
    *outLinkId = rec->id;
    *outServices = GetLinkServiceTable();
    return 0;
}

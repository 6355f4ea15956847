/*
 * Switches the library between links: entering makes a link's record current and counts the entry,
 * and leaving puts the earlier link back. InitializeLink, TerminateLink and DropOnLink run inside
 * BeginLinkCall and EndLinkCall, which build on EnterLinkContext and LeaveLinkContext and also
 * look after the owner window and the call flag. The state sits in the shared Context(), so enters
 * and leaves must pair up in nesting order. TerminateLink only marks the record, which is freed
 * once its last context is left. Interface levels and the registration of 16-bit links are handled
 * here too.
 */
#include "core/LinkCalls.h"
#include "core/Checks.h"
#include "core/CoreState.h"
#include "core/Errors.h"
#include "core/ResourceLibrary.h"
#include "core/InterimEntries.h"
#include "core/Library.h"
#include "core/LinkContext.h"
#include "core/ServiceTable.h"
#include "items/KernelApi.h"

namespace qiv {
namespace {

// The test for 0 matters because hostLinkId is 0 when no host link is set, as after
// ShutdownLibrary.
bool IsHostRecord(const LinkRecord* rec) { return rec && rec->id != 0 && rec->id == Core().hostLinkId; }

// All items of the current link marked for destruction, through the table's entry so that the
// link-item code decides what that means.
void DestroyAllItemsOfCurrentLink()
{
    auto destroy = reinterpret_cast<uint32_t(QIV_CDECL*)(uint32_t)>(GetLinkServiceTable()->entry[LS_DestroyService]);
    if (destroy)
        destroy(static_cast<uint32_t>(-1));
}

// Makes `itemId` current again when it is still an item of the now-current link, else none.
void RestoreCurrentItem(uint32_t itemId)
{
    LinkContext& c = Context();
    c.currentItemId = (itemId != 0 && c.currentRecord && FindLinkItem(c.currentRecord, itemId)) ? itemId : 0;
}

// Frees a terminating record whose context was left for the last time.
void FreeTerminatedRecord(LinkRecord* rec)
{
    LinkContext& c = Context();
    if (FirstLinkItem(rec))
        ReportErrorForLink(rec, MSG_TerminatingLinkHasItems);
    // Taken off the list first, so that lookups no longer find the record while its parts are
    // being freed. The block itself goes last, as the steps between still read it.
    UnlinkLinkRecord(rec);
    while (LinkItem* item = FirstLinkItem(rec))
        FreeLinkItem(item);
    if (!c.keepModules)
        FreeLinkRecordModule(rec);
    if (rec->handle16) {
        const uint32_t args[10] = {rec->handle16};
        CallCompanion(3, args);   // the 16-bit side's handle of the link
        rec->handle16 = 0;
    }
    if (c.currentRecord == rec) {
        c.currentRecord = nullptr;
        c.currentLinkId = 0;
        c.currentItemId = 0;
    }
    FreeLinkRecordBlock(rec);
}

uint32_t EffectiveLevel(uint32_t declared) { return declared < kInterfaceLevel ? declared : kInterfaceLevel; }

// Whether `item` is still in the record's list, found by its address alone (it may have been
// freed, so it is not read).
bool IsListedItem(LinkRecord* rec, const LinkItem* item)
{
    for (LinkItem* i = FirstLinkItem(rec); i; i = NextLinkItem(rec, i))
        if (i == item)
            return true;
    return false;
}

} // namespace

// ---- Load path and keep-modules switch ---------------------------------------------------------

void SetKeepLinkModules(uint32_t flag) { Context().keepModules = flag ? 1 : 0; }
void SetCurrentLinkLoadPath(const wchar_t* path) { Context().loadPath = path; }
const wchar_t* CurrentLinkLoadPath() { return Context().loadPath; }

void FreeLinkRecordModule(LinkRecord* rec)
{
    if (!rec || !rec->module)
        return;
    // For a 16-bit link, module holds the instance value that RegisterLink16 was given, not a
    // loaded Win32 module, so it must not reach FreeLibrary. Its low 16 bits go to the companion
    // instead.
    if (rec->is16Bit) {
        const uint32_t args[10] = {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(rec->module)) & 0xFFFF};
        CallCompanion(14, args);
    } else {
        FreeLibrary(rec->module);
    }
    rec->module = nullptr;
}

// ---- Entering and leaving ----------------------------------------------------------------------

uint32_t QIV_CDECL EnterLinkContext(uint32_t linkId)
{
    LinkContext& c = Context();
    // The id that was current before this call is the answer; the caller hands it to
    // LeaveLinkContext as previousId.
    const uint32_t answer = c.currentLinkId;
    ResourceLibraryOnLinkEnter();
    if (linkId != c.currentLinkId)
        c.currentRecord = FindLinkRecord(linkId);
    LinkRecord* rec = c.currentRecord;
    if (rec) {
        c.currentLinkId = linkId;
        ++rec->nesting;
    } else {
        c.currentLinkId = 0;
        ReportLinkError(MSG_UnknownLinkEntered);
    }
    // Only the host link's step from 1 to 2 saves the flag, so a deeper entry, from 2 to 3, does
    // not overwrite the saved value. LeaveLinkContext restores it on the step from 2 back to 1.
    if (IsHostRecord(rec) && rec->nesting == 2) {
        c.savedCallFlag = c.callInProgress;
        c.callInProgress = 1;
    }
    if (!c.callInProgress)
        ReportLinkError(MSG_ContextWithoutCall);
    if (rec && (rec->state & LRS_PagesPending))
        RegisterPendingPages(rec, 1);
    return answer;
}

void QIV_CDECL LeaveLinkContext(uint32_t linkId, uint32_t previousId)
{
    LinkContext& c = Context();
    LinkRecord* rec = c.currentRecord;
    LinkItem* item = GetCurrentLinkItem();
    if (linkId != c.currentLinkId) {
        ReportLinkError(MSG_WrongLinkLeft);
        rec = nullptr;
    }
    if (c.currentRecord && (c.currentRecord->state & LRS_PagesPending))
        RegisterPendingPages(c.currentRecord, 1);

    c.currentLinkId = 0;
    c.currentRecord = nullptr;
    if (previousId != 0) {
        if (previousId == linkId && rec) {
            c.currentRecord = rec;
            c.currentLinkId = linkId;
        } else if (LinkRecord* prev = FindLinkRecord(previousId)) {
            c.currentRecord = prev;
            c.currentLinkId = previousId;
        } else {
            ReportLinkError(MSG_UnknownPreviousLink);
        }
    }
    if (rec && rec->nesting > 0)
        --rec->nesting;
    if (c.destructionPending)
        DestroyDeletedLinkItems();
    if (IsHostRecord(rec) && rec->nesting == 1)
        c.callInProgress = c.savedCallFlag;
    if (!rec)
        return;
    if (rec->state & LRS_PagesPending)
        RegisterPendingPages(rec, 0);
    // The item may have gone in the deferred destruction above: only a live one is still listed.
    if (item && IsListedItem(rec, item) && item->busy == 0)
        DestroyOpenItemTable(item);
    // With TerminateLink called from inside a link's own callback, nesting goes from 1 to 2; the
    // inner leave brings it back to 1 and keeps the record, and the outer leave reaches 0 and
    // frees it.
    if (rec->nesting == 0) {
        FreeLinkImageCache(rec);
        if (rec->state & LRS_Terminating)
            FreeTerminatedRecord(rec);
    }
}

// Raises the count and leaves the current link and item as they are. While this entry is held,
// balanced leaves cannot bring nesting to 0, so the record is not freed under the caller.
uint32_t QIV_CDECL EnterNestedLinkContext(uint32_t linkId)
{
    if (LinkRecord* rec = FindLinkRecord(linkId))
        ++rec->nesting;
    else
        ReportLinkError(MSG_UnknownLinkEntered);
    return kNestedContextToken;
}

void QIV_CDECL LeaveNestedLinkContext(uint32_t linkId, uint32_t token)
{
    LinkRecord* rec = FindLinkRecord(linkId);
    if (token != kNestedContextToken || !rec)
        ReportLinkError(MSG_WrongLinkLeft);
    if (rec && rec->nesting > 0)
        --rec->nesting;
}

void QIV_CDECL EnterLinkItemContext(uint32_t linkId, uint32_t itemId, LinkContextSave* save)
{
    LinkContext& c = Context();
    if (!IsWritableBuffer(save, sizeof *save)) {
        ReportLinkError(MSG_BadArgument);
        return;
    }
    LinkContextSave* s = save;
    s->savedCallFlag = c.callInProgress;
    s->savedItemId = c.currentItemId;
    // Set before EnterLinkContext, which reports an error when no call is in progress.
    c.callInProgress = 1;
    s->previousLinkId = EnterLinkContext(linkId);
    c.currentItemId = c.currentRecord ? itemId : 0;
    if (LinkItem* item = c.currentRecord ? FindLinkItem(c.currentRecord, itemId) : nullptr)
        ++item->busy;
}

void QIV_CDECL LeaveLinkItemContext(uint32_t linkId, uint32_t itemId, LinkContextSave* save)
{
    LinkContext& c = Context();
    if (!IsReadableRecord(save, sizeof *save)) {
        ReportLinkError(MSG_BadArgument);
        return;
    }
    const LinkContextSave s = *save;
    // Lowered before LeaveLinkContext, because that call destroys the current item's open table
    // only when busy is 0. The item id is put back afterwards, since it is looked up in the link
    // that has become current again, and the call flag comes last because leaving the host link
    // may change it.
    if (LinkItem* item = c.currentRecord ? FindLinkItem(c.currentRecord, itemId) : nullptr)
        if (item->busy > 0)
            --item->busy;
    LeaveLinkContext(linkId, s.previousLinkId);
    RestoreCurrentItem(s.savedItemId);
    c.callInProgress = s.savedCallFlag;
}

// ---- The call guard ----------------------------------------------------------------------------

void BeginLinkCall(LinkCallGuard& g, uint32_t linkId, bool noItem)
{
    LinkContext& c = Context();
    HWND owner = Core().owner;
    g.savedCallFlag = c.callInProgress;
    g.savedItemId = c.currentItemId;
    g.noItem = noItem;
    // EnableWindow returns nonzero when the window was already disabled, so the negated result
    // records that this guard did the disabling. In a nested call the inner guard gets false, and
    // the owner stays disabled until the outer guard ends. While loading, the state is only noted
    // and the window is not touched.
    if (c.loading)
        g.ownerWasEnabled = owner && IsWindowEnabled(owner);
    else
        g.ownerWasEnabled = owner && !EnableWindow(owner, FALSE);
    c.callInProgress = 1;
    g.previousId = EnterLinkContext(linkId);
    if (noItem)
        c.currentItemId = 0;
}

void EndLinkCall(LinkCallGuard& g, uint32_t linkId)
{
    LinkContext& c = Context();
    LeaveLinkContext(linkId, g.previousId);
    HWND owner = Core().owner;
    if (g.ownerWasEnabled && owner && !IsWindowEnabled(owner))
        EnableWindow(owner, TRUE);
    c.callInProgress = g.savedCallFlag;
    if (g.noItem)
        RestoreCurrentItem(g.savedItemId);
}

// ---- Starting, stopping and dropping -----------------------------------------------------------

uint32_t QIV_CDECL InitializeLink(uint32_t linkId)
{
    LinkCallGuard g;
    BeginLinkCall(g, linkId, true);
    // The answer is 2 when the link could not be entered, 1 when its start failed or it has no
    // start entry, and 0 when it started.
    uint32_t answer = 2;
    LinkRecord* rec = Context().currentRecord;
    if (rec && Context().currentLinkId == linkId) {
        int got = 1;
        if (rec->info.level >= kInitializeExLevel && rec->info.size >= kLinkInfoSize && rec->info.LE_InitializeEx)
            got = rec->info.LE_InitializeEx(rec->module, &rec->resourceModule);
        else if (rec->info.LE_Initialize)
            got = rec->info.LE_Initialize(rec->module);
        // The link's own call may have terminated and freed it: only a listed record is marked.
        if (got == 0) {
            if (LinkRecord* still = FindLinkRecord(linkId))
                still->state |= LRS_Initialised;
            answer = 0;
        } else {
            answer = 1;
        }
    }
    EndLinkCall(g, linkId);
    return answer;
}

void StopCurrentLink(LinkRecord* rec)
{
    // The old state decides whether the link is stopped: a link already terminating (a second
    // TerminateLink from inside its own LE_Uninitialize) is not called again.
    const uint32_t old = rec->state;
    rec->state |= LRS_Terminating;
    if ((old & LRS_Initialised) && !(old & LRS_Terminating) && rec->info.LE_Uninitialize)
        rec->info.LE_Uninitialize();
    DestroyAllItemsOfCurrentLink();
}

uint32_t QIV_CDECL TerminateLink(uint32_t linkId)
{
    LinkCallGuard g;
    BeginLinkCall(g, linkId, true);
    uint32_t answer = 2;
    LinkRecord* rec = Context().currentRecord;
    if (rec && Context().currentLinkId == linkId) {
        StopCurrentLink(rec);
        answer = 0;
    }
    EndLinkCall(g, linkId);
    return answer;
}

uint32_t QIV_CDECL DropOnLink(uint32_t linkId, uint32_t, uint32_t, const ItemRef* refs, uint32_t count, uint32_t,
                              uint32_t flags)
{
    // The division guards the product: without it a huge count could wrap to a small byte size
    // that passes the check on refs. With a count of 0 refs is not examined.
    if (count > 0 && (count > UINT32_MAX / sizeof(ItemRef) || !IsReadableRecord(refs, count * sizeof(ItemRef)))) {
        ReportLinkError(MSG_BadArgument);
        return 2;
    }
    LinkCallGuard g;
    BeginLinkCall(g, linkId, false);
    uint32_t answer = 2;
    LinkRecord* rec = Context().currentRecord;
    if (rec && Context().currentLinkId == linkId) {
        LinkItem* item = FirstLinkItem(rec);
        if (!IsLiveLinkItem(item)) {
            ReportLinkError(MSG_NoCurrentLinkItem);
        } else if (rec->info.LE_Drop) {
            answer = rec->info.LE_Drop(item->id, item->data, refs, count, flags & 1) == 0 ? 0 : 2;
        }
    }
    EndLinkCall(g, linkId);
    return answer;
}

// ---- Interface levels --------------------------------------------------------------------------

uint32_t QIV_CDECL LowerInterfaceLevel(uint32_t level)
{
    LinkRecord* rec = Context().currentRecord;
    if (!rec)
        return 0;
    // Works one way only: from 0x2800, a request for 0x1800 lowers the level, and a later one for
    // 0x2800 leaves it at 0x1800. The answer is 1 in both cases.
    const uint32_t low = level & 0xFFFF;
    if (low < rec->level)
        rec->level = low;
    return 1;
}

uint32_t QIV_CDECL QueryInterfaceLevel(uint32_t what)
{
    LinkRecord* rec = Context().currentRecord;
    if (what > 1) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    if (!rec)
        return 0;
    // 0 asks for the working level, which LowerInterfaceLevel may have reduced; 1 asks for the
    // declared level capped at kInterfaceLevel, which that call does not touch.
    return what == 0 ? rec->level : EffectiveLevel(rec->info.level);
}

uint32_t QIV_CDECL IsFeatureAvailable(uint32_t type)
{
    LinkRecord* rec = Context().currentRecord;
    // With no current link the library's own level counts. At level 0x1800, types 0 to 5 and 7 to
    // 11 are available while 12 and 13 are not; type 6 and those above 13 answer 0 at every level.
    const uint32_t level = rec ? rec->level : kInterfaceLevel;
    if (type <= 5 || type == 7)
        return level >= 0x1000 ? 1 : 0;
    if (type >= 8 && type <= 11)
        return level >= 0x1800 ? 1 : 0;
    if (type == 12 || type == 13)
        return level >= 0x2800 ? 1 : 0;
    return 0;
}

uint32_t QIV_CDECL ForwardToKernel115(void) { return static_cast<uint32_t>(KernelPassThrough()); }

// ---- 16-bit registration -----------------------------------------------------------------------

uint32_t QIV_CDECL RegisterLink16(uint32_t instance16, uint32_t declaredLevel, uint32_t handle16, uint32_t* outLinkId)
{
    CoreState& core = Core();
    if (!core.hostCallbacks)
        return 2;
    // A failed start may leave some parts made, so ShutdownLibrary releases them. It also clears
    // hostCallbacks, so a further registration is refused by the test above until they are set
    // again.
    if (!core.initialised && !InitLibrary()) {
        ShutdownLibrary();
        return 2;
    }
    const wchar_t* path = CurrentLinkLoadPath();
    if (!path)
        return 2;
    HMODULE module = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(instance16));
    LinkRecord* rec = FindLinkRecordByName(path);
    if (rec) {
        // A record already known under this path is taken over only when it is marked LRS_Fake;
        // otherwise the call is refused. A record taken over keeps its id and its place in the
        // list, while a new one gets both here.
        if (!(rec->state & LRS_Fake))
            return 2;
        rec->state &= ~(LRS_Fake | LRS_Initialised);   // started only by its own LE_Initialize
    } else {
        rec = AllocLinkRecord(path);
        if (!rec)
            return 2;
        rec->id = NextLinkId();
        InsertLinkRecordFirst(rec);
    }
    rec->is16Bit = 1;
    rec->handle16 = handle16;
    rec->module = module;
    // The LinkInfo copy keeps its declared level (0 for a new record), so the link is started
    // through LE_Initialize; its interface level follows the level it declares here.
    rec->level = EffectiveLevel(declaredLevel);
    FillLink16Forwarders(&rec->info);
    CopyPrefPageCallbacks(&rec->pages);
    if (IsWritableBuffer(outLinkId, sizeof *outLinkId))
        *outLinkId = rec->id;
    return 0;
}

} // namespace qiv

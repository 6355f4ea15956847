// Stopping every loaded link at shut-down (host entry 8), and when the link cache cannot be used.
#include "links/LinkLoader.h"
#include "links/LinkCache.h"
#include "links/LinkItems.h"
#include "core/CoreState.h"
#include "core/InterimEntries.h"
#include "core/LinkCalls.h"
#include "core/LinkContext.h"
#include "core/ServiceTable.h"
#include "TQDebug.h"

namespace qiv {
namespace {

// The first record but the host's that is initialised and not yet terminating; the others are
// traced and passed over.
LinkRecord* NextLinkToStop()
{
    for (LinkRecord* rec = FirstLinkRecord(); rec; rec = NextLinkRecord(rec)) {
        if (rec->id == Core().hostLinkId)
            continue;
        TracePrintf(L"\t%s: ", rec->name ? rec->name : L"");
        if ((rec->state & LRS_Initialised) && !(rec->state & LRS_Terminating))
            return rec;
    }
    return nullptr;
}

void StopOneLink(LinkRecord* rec)
{
    const uint32_t id = rec->id;
    LinkCallGuard g;
    BeginLinkCall(g, id, true);
    if (Context().currentRecord == rec && Context().currentLinkId == id) {
        rec->state |= LRS_Terminating;
        TracePrintf(L"LE_Uninitialize(); ");
        if (rec->info.LE_Uninitialize)
            rec->info.LE_Uninitialize();
        if (rec->module) {
            if (rec->is16Bit) {
                TracePrintf(L"FreeLibrary16(); ");
                const uint32_t none[10] = {};
                CallCompanion(15, none);
                // The companion has freed the library: the record must not free it a second
                // time when it goes.
                rec->module = nullptr;
            } else {
                TracePrintf(L"FreeLibrary32(); ");
            }
        } else {
            TracePrintf(L"<not loaded>; ");
        }
        TracePrintf(L"DestroyService(); ");
        auto destroy =
            reinterpret_cast<uint32_t(QIV_CDECL*)(uint32_t)>(GetLinkServiceTable()->entry[LS_DestroyService]);
        if (destroy)
            destroy(static_cast<uint32_t>(-1));
    }
    EndLinkCall(g, id);
    TracePrintf(L"Done.\n");
}

} // namespace

extern "C" void __cdecl TerminateAllLinks(void)
{
    TracePrintf(L"TerminateAllLinks():\n");
    LinkLoaderState& s = LoaderState();
    if (s.cacheRewriteAfterTrueLoad || s.cacheDirty)
        WriteLinkCache();
    FreePendingLinkList(true);
    s.cacheRewriteAfterTrueLoad = 0;
    s.linksCreated = 0;
    // Leaving a context can free records and items: the walk starts again after each link.
    while (LinkRecord* rec = NextLinkToStop())
        StopOneLink(rec);
    TracePrintf(L"-------------------\n");
}

} // namespace qiv

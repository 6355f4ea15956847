/*
 * Holds the one process-wide link context and looks its current item up by id on each request, so
 * a freed or deleted item yields null, not a stale pointer.
 */
#include "core/LinkContext.h"

namespace qiv {
namespace {
LinkContext g_context;
}

LinkContext& Context() { return g_context; }

LinkItem* GetCurrentLinkItem()
{
    LinkContext& c = g_context;
    if (!c.currentRecord || c.currentItemId == 0)
        return nullptr;
    LinkItem* item = FindLinkItem(c.currentRecord, c.currentItemId);
    return IsLiveLinkItem(item) ? item : nullptr;
}

void ResetLinkContext()
{
    g_context.currentLinkId = 0;
    g_context.currentRecord = nullptr;
    g_context.currentItemId = 0;
}

} // namespace qiv

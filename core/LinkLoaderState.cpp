/*
 * Keeps the loader's process-wide state and the list of pending module paths, a null-ended heap
 * array that owns its strings. Handled entries are blanked, not removed, so the others keep their
 * index, and the array can go once only blanks remain.
 */
#include "core/LinkLoaderState.h"
#include <stdlib.h>
#include <wchar.h>

namespace qiv {
namespace {
LinkLoaderState g_loader;
}

LinkLoaderState& LoaderState() { return g_loader; }

bool AppendPendingLink(const wchar_t* path)
{
    if (!path)
        return false;
    size_t n = 0;
    if (g_loader.pendingLinks)
        while (g_loader.pendingLinks[n])
            ++n;
    wchar_t* copy = _wcsdup(path);
    if (!copy)
        return false;
    // Room for the n old entries, the new one and the end marker: two entries grow to four
    // pointers. If this fails, the old array is still valid and stays in place.
    wchar_t** grown = static_cast<wchar_t**>(realloc(g_loader.pendingLinks, (n + 2) * sizeof(wchar_t*)));
    if (!grown) {
        free(copy);
        return false;
    }
    grown[n] = copy;
    grown[n + 1] = nullptr;
    g_loader.pendingLinks = grown;
    return true;
}

void EmptyPendingLinks(const wchar_t* path)
{
    if (!path || !g_loader.pendingLinks)
        return;
    for (wchar_t** e = g_loader.pendingLinks; *e; ++e)
        if (_wcsicmp(*e, path) == 0)
            (*e)[0] = 0;
}

void FreePendingLinkList(bool force)
{
    if (!g_loader.pendingLinks)
        return;
    if (!force)
        for (wchar_t** e = g_loader.pendingLinks; *e; ++e)
            if ((*e)[0])
                return;
    for (wchar_t** e = g_loader.pendingLinks; *e; ++e)
        free(*e);
    free(g_loader.pendingLinks);
    g_loader.pendingLinks = nullptr;
}

} // namespace qiv

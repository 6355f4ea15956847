// LinkLoaderState: the process-wide state of link creation and loading, shared by the link loader
// (discovery, CreateLink, termination) and the link cache and items (fake links, idle loading,
// free slots). All zero at start.
//
// The loader operations the cache and the items call are declared here too; the link loader
// defines them (until it lands, interim forms in core/InterimEntries.cpp answer "not loaded").
#pragma once
#include <windows.h>
#include <stdint.h>

namespace qiv {

struct LinkItem;

struct LinkLoaderState {
    uint32_t freeSlots;                  // link buttons that may still be made
    uint32_t linksCreated;               // all links created (from the cache or truly)
    uint32_t fakeMode;                   // creating from the cache: CreateLink only queues
    uint32_t quiet;                      // the idle entry loads a fake link: no message box
    uint32_t cacheDirty;                 // rewrite the link cache at shut-down
    uint32_t cacheRewriteAfterTrueLoad;  // a true creation or the last idle load has finished
    uint32_t trueCreation;               // CreateAllLinks scans without fake mode
    uint32_t idleLoading;                // the host's idle entry works
    wchar_t** pendingLinks;              // PendingLinkList: NULL-ended heap copies of paths
};

LinkLoaderState& LoaderState();

// PendingLinkList helpers. An entry is handled by emptying its text.
// Appends a heap copy of the path; false (nothing changed) when the list cannot grow.
bool AppendPendingLink(const wchar_t* path);
// Empties every entry equal to the path without regard to case.
void EmptyPendingLinks(const wchar_t* path);
// Frees the list when every entry is empty (or always, with force).
void FreePendingLinkList(bool force);

// Loader operations (the link loader defines them).
// Loads one module (queues it in fake mode): 0 loaded, 2 failed.
uint32_t CreateLink(const wchar_t* path);
// The live, real LinkItem of that id in the current link after loading its link when it is
// fake, or NULL. Called inside the item's call guard.
LinkItem* ServiceLoadLink(uint32_t itemId);
// 1 when the module of that path is loaded; its module name (64 characters) when asked.
uint32_t IsLinkModuleLoaded(const wchar_t* path, wchar_t* moduleName);

} // namespace qiv

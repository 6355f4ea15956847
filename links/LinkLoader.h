// The link loader: finds the link modules (the utilities folder, the satellite links of the
// registry or the legacy INI file, the preload list), loads them at once or queues them while the
// links are made from the link cache, and stops them again at shut-down.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "core/LinkRecord.h"
#include "core/LinkItem.h"

namespace qiv {

// Process-wide state of the loader; all zero at start.
struct LinkLoaderState {
    uint32_t freeSlots;                  // link buttons that may still be made (one per button)
    uint32_t linksCreated;               // all links were created; cleared by TerminateAllLinks
    uint32_t fakeMode;                   // CreateLink only queues paths (links from the cache)
    uint32_t quiet;                      // a failed load shows no message (idle loading)
    uint32_t cacheDirty;                 // the link cache is rewritten at shut-down
    uint32_t cacheRewriteAfterTrueLoad;  // a true creation or the last idle load has finished
    uint32_t trueCreation;               // CreateAllLinks scans without fake mode
    uint32_t idleLoading;                // the host's idle entry is loading
};
LinkLoaderState& LinkLoader();

constexpr uint32_t kDefaultLinkSlots = 64;   // CreateOneLink before any number was given

// PendingLinkList: a NULL-ended array of heap copies of module paths queued in fake mode; an entry
// is handled by emptying its text.
wchar_t** PendingLinkList();
// Appends a copy of the path; false (nothing queued) when the list cannot grow.
bool AppendPendingLink(const wchar_t* path);
// Empties every entry equal to the path (without regard to case).
void ClearPendingLink(const wchar_t* path);
// Frees the list when every entry is empty; answers whether it was freed (or there was none).
bool FreePendingLinkListIfDone();
void FreePendingLinkList();

// Host entries 1, 30 and 31 (C convention).
extern "C" uint32_t __cdecl CreateAllLinks(uint32_t slots, const wchar_t* printerFile, const wchar_t* mailFile,
                                           uint32_t forceTrueLoad);
extern "C" void __cdecl PreLoadLinks(void);
extern "C" uint32_t __cdecl CreateOneLink(const wchar_t* fileName);
// Host entry 8.
extern "C" void __cdecl TerminateAllLinks(void);

// 0 loaded (or queued in fake mode), 2 failed.
uint32_t CreateLink(const wchar_t* path);
// The 32-bit load of CreateLink for any path: no fake mode, no 16-bit test, no disabling.
uint32_t CreateLink32(const wchar_t* path);
// 0, 2 when nothing matches, or the failure status of the utilities folder.
uint32_t ScanAndCreateLinks(const wchar_t* pattern, const wchar_t* printerFile, const wchar_t* mailFile);
void CreateSatelliteLinks();
// The live, real item of that id of the current link (true-loading a fake one), or NULL.
LinkItem* ServiceLoadLink(uint32_t itemId);
// 1 when a module of that name is loaded; its name (64 characters) goes to moduleName when given.
int IsLinkModuleLoaded(const wchar_t* path, wchar_t* moduleName);
// 1 for a 16-bit (NE) module.
int Is16BitModule(const wchar_t* path);
// 1 when the upper-case file name is disabled.
int IsLinkDisabled(const wchar_t* upperName);
// Records the module's file name below "Tessarine\DisabledLinks" so later scans skip it.
void DisableLinkModule(const wchar_t* path);
LinkRecord* FindLinkRecordByFileName(const wchar_t* fileName);

// Legacy INI migration (run by CreateAllLinks) and the import trace of a module that failed to load.
void MigrateLinkIni();
int IsLinkIniNewer();
void TraceModuleImports(const wchar_t* path);

} // namespace qiv

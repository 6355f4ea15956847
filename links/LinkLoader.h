// The link loader (its state and the operations the link cache calls are in
// core/LinkLoaderState.h): finds the link modules (the utilities folder, the satellite links of the
// registry or the legacy INI file, the preload list), loads them at once or queues them while the
// links are made from the link cache, and stops them again at shut-down.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "core/LinkRecord.h"
#include "core/LinkItem.h"
#include "core/LinkLoaderState.h"

namespace qiv {

constexpr uint32_t kDefaultLinkSlots = 64;   // CreateOneLink before any number was given

// Host entries 1, 30 and 31 (C convention).
extern "C" uint32_t __cdecl CreateAllLinks(uint32_t slots, const wchar_t* printerFile, const wchar_t* mailFile,
                                           uint32_t forceTrueLoad);
extern "C" void __cdecl PreLoadLinks(void);
extern "C" uint32_t __cdecl CreateOneLink(const wchar_t* fileName);
// Host entry 8.
extern "C" void __cdecl TerminateAllLinks(void);

// The 32-bit load of CreateLink for any path: no fake mode, no 16-bit test, no disabling.
uint32_t CreateLink32(const wchar_t* path);
// 0, 2 when nothing matches, or the failure status of the utilities folder.
uint32_t ScanAndCreateLinks(const wchar_t* pattern, const wchar_t* printerFile, const wchar_t* mailFile);
void CreateSatelliteLinks();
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

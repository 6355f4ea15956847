// The link context and the calls into a link: entering and leaving a link's context (link
// services 0 to 3, host entries 6 and 7), starting, stopping and dropping on a link (services 4,
// 5 and 7) inside the call guard, the interface-level services, the keep-modules switch and the
// path of the module that the link loader is loading, and the registration of 16-bit links.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "core/QivLinkTypes.h"
#include "core/LinkRecord.h"

namespace qiv {

constexpr uint32_t kNestedContextToken = static_cast<uint32_t>(-17);

// Link services (C convention).
uint32_t QIV_CDECL EnterLinkContext(uint32_t linkId);
void QIV_CDECL LeaveLinkContext(uint32_t linkId, uint32_t previousId);
uint32_t QIV_CDECL EnterNestedLinkContext(uint32_t linkId);
void QIV_CDECL LeaveNestedLinkContext(uint32_t linkId, uint32_t token);
uint32_t QIV_CDECL InitializeLink(uint32_t linkId);
uint32_t QIV_CDECL TerminateLink(uint32_t linkId);
uint32_t QIV_CDECL DropOnLink(uint32_t linkId, uint32_t, uint32_t, const ItemRef* refs, uint32_t count, uint32_t,
                              uint32_t flags);
uint32_t QIV_CDECL LowerInterfaceLevel(uint32_t level);
uint32_t QIV_CDECL QueryInterfaceLevel(uint32_t what);
uint32_t QIV_CDECL IsFeatureAvailable(uint32_t type);
uint32_t QIV_CDECL ForwardToKernel115(void);

// Host entries 6 and 7.
void QIV_CDECL EnterLinkItemContext(uint32_t linkId, uint32_t itemId, LinkContextSave* save);
void QIV_CDECL LeaveLinkItemContext(uint32_t linkId, uint32_t itemId, LinkContextSave* save);

// The call guard of services 4, 5 and 7 and of the link loader's own calls into a link: the owner
// window is disabled for the call (only noted while a link is loaded by the idle entry) and
// enabled again afterwards only when it was enabled before; the call flag is set, the link's
// context entered, and (noItem) no item is current during the call.
struct LinkCallGuard {
    uint32_t savedCallFlag;
    uint32_t savedItemId;
    uint32_t previousId;
    bool ownerWasEnabled;
    bool noItem;
};
void BeginLinkCall(LinkCallGuard& guard, uint32_t linkId, bool noItem);
void EndLinkCall(LinkCallGuard& guard, uint32_t linkId);

// The keep-modules switch: a terminated record freed at the end of its context keeps its module
// loaded while it is on (the link loader sets it around each load).
void SetKeepLinkModules(uint32_t flag);
// The path of the module that the link loader is loading (NULL: none); the registrations name
// their record after it.
void SetCurrentLinkLoadPath(const wchar_t* path);
const wchar_t* CurrentLinkLoadPath();

// Frees the module of a record: through the companion for a 16-bit link, else FreeLibrary;
// nothing for a record without module. The record's module is 0 afterwards.
void FreeLinkRecordModule(LinkRecord* rec);
// Marks a record terminating, runs its LE_Uninitialize when it was initialised and not yet
// terminating, and marks all its items for destruction; the caller has made it current.
void StopCurrentLink(LinkRecord* rec);

// The registration of a 16-bit link through the 16-to-32 bridge (code 1): 0 registered, 2 refused.
uint32_t QIV_CDECL RegisterLink16(uint32_t instance16, uint32_t declaredLevel, uint32_t handle16, uint32_t* outLinkId);

} // namespace qiv

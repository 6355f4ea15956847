// Preference pages: every link item's page in the preference host, registered under the item's
// name with the nine PrefPageCallbackTable callbacks, which pass the preference host's requests on
// to the link. While a page is hidden its controls are parked in the item's own page window, a
// child of the hidden backup area "Tessarine$BackupAreaDlg" (a window without parent in the
// compatibility build, which has no backup area).
#pragma once
#include <windows.h>
#include <stdint.h>
#include "core/LinkItem.h"
#include "core/LinkRecord.h"
#include "BuildSwitch.h"

namespace qiv {

enum PageState : uint32_t {
    PS_None = 0,
    PS_Pending = 1,
    PS_Registered = 2,
    PS_Unregistering = 3,
    PS_Dead = 4,
};
constexpr uint32_t kMaxPageTries = 10;
constexpr uint32_t kPagePassBit = 0x8;       // LinkRecord state: the page pass runs
// The answer of PrefPage_OK when the link keeps the page open: a status word of the preference
// host's form, severity 2 and code 1790 (8428 in the compatibility build).
constexpr uint32_t kOkRefusedStatus = kCompatBuild ? 33714 : 7162;
static_assert(kOkRefusedStatus == ((kCompatBuild ? 8428u : 1790u) << 2 | 2), "severity 2 and the code");
extern const wchar_t kBackupAreaTitle[];     // "Tessarine$BackupAreaDlg"

void RegisterPendingPages(LinkRecord* rec, int phase);
void RegisterItemPage(LinkItem* item);
void UnregisterItemPage(LinkItem* item);
bool IsHostLinkItem(const LinkItem* item);
// Moves the direct children of `from` (all but ids 10651 to 10654) into `to`.
void MoveChildWindows(HWND from, HWND to, bool repaint);
// The backup area, or NULL while no item has a page window (always in the compatibility build).
HWND BackupArea();
// Shut-down: every page window still made goes, with the backup area (items freed without their
// page, such as the links left at unload, leave theirs behind).
void ShutdownPrefPages();

// LE_DialogMessage of the item's link (a fake item's fake entry), under the guard.
LRESULT CallItemDialogMessage(LinkItem* item, HWND window, UINT message, WPARAM wParam, LPARAM lParam);

extern "C" uint32_t __cdecl ShowLinkItemPreferences(uint32_t itemId);   // link service 36

// The nine callbacks of the PrefPageCallbackTable (standard Windows convention).
uint32_t WINAPI PrefPage_Create(uint32_t unused, void** out);
uint32_t WINAPI PrefPage_GetImage(uint32_t unused, uint32_t type, uint32_t unused2, void* out);
LRESULT WINAPI PrefPage_Message(uint32_t unused, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
uint32_t WINAPI PrefPage_Show(uint32_t unused, HWND page);
uint32_t WINAPI PrefPage_Hide(uint32_t unused, HWND page);
uint32_t WINAPI PrefPage_Reserved(uint32_t unused, uint32_t word);
uint32_t WINAPI PrefPage_OK(uint32_t unused, HWND page);
uint32_t WINAPI PrefPage_Cancel(uint32_t unused, HWND page);
uint32_t WINAPI PrefPage_Draw(uint32_t unused, HDC dc, int x, int y, int width, int height, uint32_t highlighted);

} // namespace qiv

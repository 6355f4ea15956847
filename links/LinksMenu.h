// The host's Links menu: one entry or submenu per visible link item, built from the items' context
// menus with fresh command ids mapped back to the items; the host entries that look link items up
// for the host (the mail link's button, a button's module file); the quick-send module
// "FLEETLNK.DLL".
#pragma once
#include <windows.h>
#include <stdint.h>

namespace qiv {

// One mapped menu id: the item and the link's own command id behind it.
struct LinksMenuTriplet {
    uint32_t itemId;
    uint32_t linkCommandId;
    uint32_t menuId;
};

// The process-wide map, filled by one build and freed after each command, before each build and
// at shut-down.
struct LinksMenuMap {
    LinksMenuTriplet* triplets;
    uint32_t capacity;
    uint32_t count;
    uint32_t currentItemId;
    uint32_t nextMenuId;
};
LinksMenuMap& GetLinksMenuMap();
void FreeLinksMenuMap();
// A new menu id for the current item's link command; 0 when the map cannot grow.
uint32_t MapLinksMenuId(uint32_t linkCommandId);

// A popup copy of a link's context menu (preferences left out when asked), or NULL; complete
// says whether every entry was handled (a NULL answer with complete set: nothing to show).
HMENU CopyLinkMenu(HMENU menu, int leaveOutPreferences, int* complete);
// 1 when the menu has entries of the link's own besides send and preferences.
int HasOwnMenuEntries(HMENU menu, int* grayed);
int IsMenuEntryUsable(HMENU menu, int position);
int IsMenuOrSubmenu(HMENU menu, HMENU wanted);
// The display name of an item in the Links menu (at most 127 characters of the name, the product
// prefix and the " Link" suffix removed, each '&' doubled) into out (chars characters).
void LinksMenuDisplayName(const wchar_t* name, wchar_t* out, size_t chars);

// Loads "FLEETLNK.DLL" by full path only: the host program's folder, the library's own folder,
// then the utilities folder. NULL when it is in none of them.
HMODULE LoadFleetLinkModule();

// Host entries (C convention).
extern "C" {
void __cdecl BuildLinksMenu(uint32_t firstId, uint32_t trueLoad, uint32_t fleetLinkId, uint32_t prefsId);  // 10
uint32_t __cdecl RunLinksMenuCommand(uint32_t menuId);                                                   // 11
uint32_t __cdecl IsLinksMenu(HMENU menu);                                                                // 15
HWND __cdecl GetMailLinkWindow();                                                                        // 17
const wchar_t* __cdecl GetLinkItemFile(HWND button);                                                     // 19
uint32_t __cdecl IsFleetLinkAvailable();                                                                 // 23
uint32_t __cdecl InvokeFleetLink();                                                                      // 24
const wchar_t* __cdecl GetLinksMenuItemName(uint32_t menuId);                                            // 29
}

} // namespace qiv

// Link items: creation and destruction through link services 11 and 12 (destruction deferred until
// nobody is inside the link), the lookups every other part uses, the item services a link calls,
// the idle pass of notices and capability changes, and the calls into a link for one item.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "core/LinkItem.h"
#include "core/LinkRecord.h"

namespace qiv {

extern "C" {
uint32_t __cdecl CreateService(uint32_t itemData);                          // link service 11
uint32_t __cdecl DestroyService(uint32_t itemId);                           // 12
uint32_t __cdecl GetLinkItemData(uint32_t itemId, uint32_t* out);           // 39
uint32_t __cdecl SetLinkItemData(uint32_t itemId, uint32_t value);          // 40
uint32_t* __cdecl GetLinkItemIdList();                                      // 53
HMENU __cdecl GetLinkItemMenu(uint32_t itemId);                             // 77
uint32_t __cdecl RequestLinkItemNotify(uint32_t itemId, uint32_t flag);     // 83
uint32_t __cdecl NotifyLinkItemCapsChanged(uint32_t itemId);                // 84
uint32_t __cdecl IsUniqueLinkItemName(uint32_t type, const wchar_t* name);  // 85
uint32_t __cdecl VetoLinkDialogClose();                                     // 86

void __cdecl ProcessLinkItemNotifications();                                // host entry 9
uint32_t __cdecl SetCopyDataWindow(HWND window);                            // host entry 32
}

// Lookups.
LinkItem* FindLinkItemOfCurrentLink(uint32_t id);   // any state
LinkItem* FindLiveItemOfCurrentLink(uint32_t id);
LinkItem* FindLinkItem(uint32_t id);                // all links, any state
LinkItem* FindLinkItemByWindow(HWND button);        // any state
LinkItem* FindLiveLinkItemByWindow(HWND button);
LinkItem* FindLinkItemByName(const wchar_t* name);  // exact comparison with the item's name
LinkItem* FindLiveLinkItemByName(const wchar_t* name);
// The first live fake item of the record whose noun title equals `noun` without regard to case.
LinkItem* FindLiveFakeItemByNoun(LinkRecord* rec, const wchar_t* noun);
bool IsHostLinkRecord(const LinkRecord* rec);
bool IsFakeItem(const LinkItem* item);

void DeleteFakeItems(uint32_t linkId);
void NotifyLinkLoading();
void DestroyDeletedLinkItems();
void MarkLinkItemChanged(uint32_t id, uint32_t dirty);
uint32_t GetLinkItemImageMode();
// Sets the process-wide item id counter: the id the next new item tries first (1 at start).
void SetItemIdCounter(uint32_t next);
uint32_t SetLinkItemDib16(uint32_t address);
uint32_t TakeLinkItemDib16();

// Everything an item owns but its record block: button (the host is told, the slot given back),
// menus, open items, description, kept images, name. FreeLinkItem runs it first, so no item
// leaves a button or a menu behind, whoever frees it.
void TearDownLinkItem(LinkItem* item);
// Destroys an item at once, whatever its state: button, menus, open items, temporary files,
// launched programs, description, images; takes it out of its list and frees it. Used where a
// record goes while items still live (termination, unload).
void DestroyLinkItemNow(LinkItem* item);
// Destroys every item of the record at once (see DestroyLinkItemNow).
void DestroyRecordItems(LinkRecord* rec);

// Calls into the item's link (under the guard; out-parameters preset to NULL). A fake item is
// answered by the fake entries. LE_Query's answer is the caps, 0 when the link faulted.
uint32_t CallItemQuery(LinkItem* item, uint32_t code, void* out);
// The same with an explicit id and data (item creation asks with id 0 and the new data).
uint32_t CallLinkQuery(LinkRecord* rec, uint32_t itemId, uint32_t data, uint32_t code, void* out);
void CallItemCommand(LinkItem* item, uint32_t commandId);
uint32_t CallItemDrop(LinkItem* item, const void* refs, uint32_t count, uint32_t flags);

// The module of the resource library (InitLinksRes), or the host program's own.
HMODULE ResourceModule();

// Shut-down: destroys every button left and unregisters the button class.
void ShutdownLinkItems();

// The item's preference page goes (the preference pages define it).
void UnregisterItemPage(LinkItem* item);

} // namespace qiv

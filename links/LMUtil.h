// The LMUtil_ exports through which the host drives its link bar, and the built-in link
// preferences dialog (dialog 4084 of the resource library) into which the link's own dialog
// template is built.
#pragma once
#include "core/ResourceIds.h"
#include <windows.h>
#include <stdint.h>
#include "core/LinkItem.h"

namespace qiv {

// The parameter of dialog 4084.
struct LinkPrefsDialogParam {
    LinkItem* item;
    HMODULE module;          // holds the link's template
    uint32_t templateId;
    HGLOBAL block16;         // a 16-bit template (16-bit links)
    HICON icon;
};
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(LinkPrefsDialogParam) == 20, "LinkPrefsDialogParam is five words");
#endif

constexpr int kPrefsPlaceholderId = BuildResourceId(4171);
constexpr int kPrefsIconId = BuildResourceId(4081);
constexpr uint32_t kPrefsDialogId = BuildResourceId(4084);
constexpr uint32_t kTemplateNotFound = 6958;

extern const wchar_t kLMUtilNotifyMessage[];   // "Tessarine$LMUtilNotifyMsg"

// Builds the controls of a dialog template into the placeholder area of the dialog. The template
// is read only within its resource (or block) size. 0 built, 6958 no such template, 2 otherwise.
uint32_t CreateControlsFromTemplate(HWND dialog, HMODULE module, uint32_t templateId);
// The same from template bytes in memory (the regular and the extended form).
uint32_t CreateControlsFromTemplateBytes(HWND dialog, const void* bytes, size_t size);
// A 16-bit (Windows 3.x) template of `size` bytes.
uint32_t CreateControlsFromTemplate16(HWND dialog, const void* bytes, size_t size);
INT_PTR CALLBACK LinkPrefsDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Posts the notify message (0, 0) to the notify window when it is a window.
void PostLMUtilNotify();

extern "C" {
HWND WINAPI LMUtil_SetNotifyWindow(HWND window);
HWND WINAPI LMUtil_SetOwnerWindow(HWND window);
LRESULT WINAPI LMUtil_LinkMenuCommand(HWND button, WPARAM wParam, HWND owner);
void WINAPI LMUtil_LinkLeftClicked(HWND button);
HMENU WINAPI LMUtil_GetLinkMenu(HWND button);
uint32_t WINAPI LMUtil_ShowLinkPreferences(HWND owner, HWND button, uint32_t pageFlag);
}

} // namespace qiv

// CMenu: thin owner of a menu handle.
#include "Menu.h"

// Wraps the Win32 menu calls around a single handle and a flag that tells whether the menu must be
// destroyed here. Creating and attaching work only while no handle is held, so DestroyMenu or
// Detach has to come first. Without a handle the item calls return a fixed failure value and do
// not reach the system.
BOOL CMenu::CreateMenu() {
    if (m_hMenu) return FALSE;
    m_hMenu = ::CreateMenu();
    m_owned = m_hMenu != nullptr;
    return m_owned;
}

BOOL CMenu::CreatePopupMenu() {
    if (m_hMenu) return FALSE;
    m_hMenu = ::CreatePopupMenu();
    m_owned = m_hMenu != nullptr;
    return m_owned;
}

BOOL CMenu::Attach(HMENU menu) {
    if (m_hMenu || !menu) return FALSE;
    m_hMenu = menu;
    m_owned = true;
    return TRUE;
}

// From here on the caller must destroy the menu, if it was owned.
HMENU CMenu::Detach() {
    HMENU m = m_hMenu;
    m_hMenu = nullptr;
    m_owned = false;
    return m;
}

BOOL CMenu::DestroyMenu() {
    if (!m_hMenu) return FALSE;
    // Letting go of a borrowed menu counts as success.
    BOOL ok = m_owned ? ::DestroyMenu(m_hMenu) : TRUE;
    m_hMenu = nullptr;
    m_owned = false;
    return ok;
}

int CMenu::GetMenuItemCount() const { return m_hMenu ? ::GetMenuItemCount(m_hMenu) : -1; }

UINT CMenu::GetMenuItemID(int position) const { return m_hMenu ? ::GetMenuItemID(m_hMenu, position) : UINT(-1); }

HMENU CMenu::GetSubMenu(int position) const { return m_hMenu ? ::GetSubMenu(m_hMenu, position) : nullptr; }

BOOL CMenu::AppendMenu(UINT flags, UINT_PTR idOrSubmenu, const wchar_t* text) {
    return m_hMenu ? ::AppendMenuW(m_hMenu, flags, idOrSubmenu, text) : FALSE;
}

BOOL CMenu::RemoveMenu(UINT item, UINT flags) { return m_hMenu ? ::RemoveMenu(m_hMenu, item, flags) : FALSE; }

std::wstring CMenu::GetMenuString(UINT item, UINT flags) const {
    // Longer item texts are cut to 255 characters.
    wchar_t buf[256] = {0};
    if (m_hMenu) ::GetMenuStringW(m_hMenu, item, buf, 256, flags);
    return buf;
}

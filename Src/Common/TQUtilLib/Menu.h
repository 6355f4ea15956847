// CMenu: a menu handle with the few operations the menu helpers use. A menu made or attached
// through the object is destroyed with it; one given to the constructor stays its owner's.
#pragma once
#include <windows.h>
#include <string>

class CMenu {
public:
    CMenu() : m_hMenu(nullptr), m_owned(false) {}
    explicit CMenu(HMENU borrowed) : m_hMenu(borrowed), m_owned(false) {}
    ~CMenu() { DestroyMenu(); }
    CMenu(const CMenu&) = delete;
    CMenu& operator=(const CMenu&) = delete;

    BOOL CreateMenu();
    BOOL CreatePopupMenu();
    BOOL Attach(HMENU menu);          // takes ownership
    HMENU Detach();                   // gives ownership back
    BOOL DestroyMenu();               // destroys an owned menu; forgets a borrowed one

    HMENU GetSafeHmenu() const { return m_hMenu; }
    operator HMENU() const { return m_hMenu; }

    int GetMenuItemCount() const;
    UINT GetMenuItemID(int position) const;      // 0 separator, -1 submenu
    HMENU GetSubMenu(int position) const;
    BOOL AppendMenu(UINT flags, UINT_PTR idOrSubmenu = 0, const wchar_t* text = nullptr);
    BOOL RemoveMenu(UINT item, UINT flags);
    std::wstring GetMenuString(UINT item, UINT flags) const;

private:
    HMENU m_hMenu;
    bool m_owned;
};

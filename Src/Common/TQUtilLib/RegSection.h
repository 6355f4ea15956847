// Registry keys of the utility library: the root selector h_key and the key wrapper CRegSection.
// Product settings live below the maker's root "Software\Corvanta" (selectors 2 and 3); a key
// found only below the former root "Software\Brintarel" is read from there (machine) or moved
// once to the maker's root (current user).
#pragma once
#include <windows.h>
#include "WinException.h"

// Root selectors.
enum _hKEY {
    hkCurrentUser = 0,       // HKEY_CURRENT_USER, the path itself
    hkLocalMachine = 1,      // HKEY_LOCAL_MACHINE, the path itself (read-only)
    hkMakerUser = 2,         // HKEY_CURRENT_USER below the maker's root
    hkMakerMachine = 3       // HKEY_LOCAL_MACHINE below the maker's root (read-only)
};

#define QIV_MAKER_ROOT  L"Software\\Corvanta"
#define QIV_FORMER_ROOT L"Software\\Brintarel"

// Key access of a section by selector.
#define QIV_REG_USER_ACCESS    ((REGSAM)0x2001F)   // KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY
#define QIV_REG_MACHINE_ACCESS ((REGSAM)0x20019)   // KEY_READ

class h_key {
public:
    h_key(_hKEY selector = hkMakerUser) : m_sel(selector) {}
    h_key(int selector) : m_sel((_hKEY)selector) {}
    operator _hKEY() const { return m_sel; }
    // The root key of the selector, NULL for an unknown selector.
    HKEY Root() const;
    // The section access of the selector (0 for an unknown selector).
    REGSAM Access() const;
    bool UsesMakerRoot() const { return m_sel == hkMakerUser || m_sel == hkMakerMachine; }
private:
    _hKEY m_sel;
};
static_assert(sizeof(h_key) == 4, "h_key is one 32-bit word");

class CRegValue;

class CRegSection {
public:
    enum { kPathRoom = 260, kNameRoom = 260 };

    CRegSection();                                   // selector 2, empty path
    CRegSection(h_key root, const wchar_t* path);
    CRegSection(const CRegSection& other);
    CRegSection& operator=(const CRegSection& other);
    virtual ~CRegSection();

    // 1 when the key exists, else 0 (cached).
    virtual int IsExist();

    // Name of the value / subkey at an index into a caller's buffer of 260 characters:
    // 1 when there is one, 0 when there are no more, the key is missing, or on failure.
    int EnumValue(DWORD index, wchar_t* name);
    int EnumKey(DWORD index, wchar_t* name);
    // Deletes the key with all its subkeys.
    void DeleteKey();
    // Copies the source key's whole tree (subkeys and values) into this key.
    void CopyFrom(CRegSection& source);
    // Writes the key's changes to disk.
    void Flush();
    // Creates the key at the current path (the key stays open).
    void Create();
    // Appends a backslash and a subkey name to the path (closes the key, state untested).
    void AppendSubKey(const wchar_t* name);

    const wchar_t* Path() const { return m_path; }
    h_key Root() const { return m_root; }
    REGSAM Access() const { return m_access; }
    HKEY Key() const { return m_key; }

private:
    friend class CRegValue;

    void Open();
    void Close();
    int TryOpen();
    void ResolveRoot();
    void ToMakerRoot();
    void ToFormerRoot();
    int IsUnderMakerRoot() const;
    int IsUnderFormerRoot() const;
    bool MigrateTree();
    void CopyValue(CRegSection& source, const wchar_t* name);

    void SetPath(const wchar_t* path);
    void ReportClose();
    bool DeleteTree(int depth);
    void CopyTree(CRegSection& source, int depth);
    int EnumName(DWORD index, wchar_t* name, bool keys);
    void CheckUsable() const;

    wchar_t m_path[kPathRoom];
    h_key m_root;
    HKEY m_key;
    REGSAM m_access;
    int m_state;              // -1 untested, 0 missing, 1 exists
    DWORD m_status;           // status behind the last answer of the open test (0, 2, 5 or other)
    DWORD m_pathError;        // non-zero: the path given could not be held; every operation fails
};

// The 32-bit layout: vtable pointer, path, selector, key, access, state (and two words of ours).
static_assert(sizeof(CRegSection) == 4 + 520 + 4 + 4 + 4 + 4 + 8, "CRegSection layout");

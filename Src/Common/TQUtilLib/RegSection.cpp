// Registry keys: root selection, the maker's and the former maker's roots, the one-time move
// of a per-user tree from the former root, enumeration, deletion and copying of key trees.
#include "RegSection.h"
#include <wchar.h>
#include <string.h>
#include <stdlib.h>
#include <string>

#define RAISE(code, text) ThrowOnError((DWORD)(code), __LINE__, QIV_REGSECTION_FILE, (text))

namespace {

// Set once the access-denied box has been shown in this process.
bool g_accessDeniedShown = false;

const size_t kMaxPath = CRegSection::kPathRoom - 1;

// Shows the access-denied box for a key, once per process.
void AccessDenied(const wchar_t* path) {
    if (g_accessDeniedShown) return;
    g_accessDeniedShown = true;
    WinException e;
    e.ReportAccessDenied(path);
}

bool StartsWithRoot(const wchar_t* path, const wchar_t* root) {
    size_t n = wcslen(root);
    wchar_t head[CRegSection::kPathRoom];
    size_t have = wcslen(path);
    if (have > n) have = n;
    memcpy(head, path, have * sizeof(wchar_t));
    head[have] = 0;
    return lstrcmpiW(head, root) == 0;
}

// The plain selector of a selector's root key: sections made for subkeys of a resolved section
// address the same root key by absolute path and never move between roots again.
h_key PlainSelector(h_key root) {
    _hKEY s = root;
    return (s == hkLocalMachine || s == hkMakerMachine) ? h_key(hkLocalMachine) : h_key(hkCurrentUser);
}

struct Buffer {
    BYTE* p = nullptr;
    ~Buffer() { free(p); }
};

// Copies one value between two open keys; a value of size 0 is left out.
LONG CopyOneValue(HKEY src, HKEY dst, const wchar_t* name) {
    DWORD type = 0, size = 0;
    LONG st = RegQueryValueExW(src, name, nullptr, &type, nullptr, &size);
    if (st != ERROR_SUCCESS && st != ERROR_MORE_DATA) return st;
    if (size == 0) return ERROR_SUCCESS;
    Buffer buf;
    buf.p = (BYTE*)malloc(size);
    if (!buf.p) return ERROR_NOT_ENOUGH_MEMORY;
    DWORD got = size;
    st = RegQueryValueExW(src, name, nullptr, &type, buf.p, &got);
    if (st != ERROR_SUCCESS) return st;
    return RegSetValueExW(dst, name, 0, type, buf.p, got);
}

// Copies the whole tree below an open source key into an open destination key: each key's
// subkeys before its values, each from the highest index down to 0. Any failure stops the copy
// and is answered; a source key that refuses to open counts as a failure.
LONG CopyKeyTree(HKEY src, HKEY dst, const std::wstring& srcPath, int depth) {
    if (depth > 512) return ERROR_CANTOPEN;    // deeper than the registry allows: something loops
    DWORD subkeys = 0, values = 0;
    LONG st = RegQueryInfoKeyW(src, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                               nullptr, nullptr, nullptr, nullptr);
    if (st != ERROR_SUCCESS) return st;
    wchar_t name[CRegSection::kNameRoom];
    for (DWORD i = subkeys; i-- > 0;) {
        DWORD len = CRegSection::kNameRoom;
        st = RegEnumKeyExW(src, i, name, &len, nullptr, nullptr, nullptr, nullptr);
        if (st != ERROR_SUCCESS) return st;
        std::wstring childPath = srcPath + L"\\" + name;
        HKEY s = nullptr, d = nullptr;
        st = RegOpenKeyExW(src, name, 0, KEY_READ, &s);
        if (st == ERROR_ACCESS_DENIED) AccessDenied(childPath.c_str());
        if (st != ERROR_SUCCESS) return st;
        st = RegCreateKeyExW(dst, name, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &d, nullptr);
        if (st == ERROR_SUCCESS) {
            st = CopyKeyTree(s, d, childPath, depth + 1);
            RegCloseKey(d);
        }
        RegCloseKey(s);
        if (st != ERROR_SUCCESS) return st;
    }
    for (DWORD i = values; i-- > 0;) {
        DWORD len = CRegSection::kNameRoom;
        st = RegEnumValueW(src, i, name, &len, nullptr, nullptr, nullptr, nullptr);
        if (st != ERROR_SUCCESS) return st;
        st = CopyOneValue(src, dst, name);
        if (st != ERROR_SUCCESS) return st;
    }
    return ERROR_SUCCESS;
}

} // namespace

// ---------------------------------------------------------------- h_key

HKEY h_key::Root() const {
    switch (m_sel) {
    case hkCurrentUser: case hkMakerUser: return HKEY_CURRENT_USER;
    case hkLocalMachine: case hkMakerMachine: return HKEY_LOCAL_MACHINE;
    default: return nullptr;
    }
}

REGSAM h_key::Access() const {
    switch (m_sel) {
    case hkCurrentUser: case hkMakerUser: return QIV_REG_USER_ACCESS;
    case hkLocalMachine: case hkMakerMachine: return QIV_REG_MACHINE_ACCESS;
    default: return 0;
    }
}

// ---------------------------------------------------------------- construction

CRegSection::CRegSection()
    : m_root(hkMakerUser), m_key(nullptr), m_access(m_root.Access()), m_state(-1), m_status(0), m_pathError(0) {
    m_path[0] = 0;
}

CRegSection::CRegSection(h_key root, const wchar_t* path)
    : m_root(root), m_key(nullptr), m_access(root.Access()), m_state(-1), m_status(0), m_pathError(0) {
    SetPath(path);
}

CRegSection::CRegSection(const CRegSection& other)
    : m_root(other.m_root), m_key(nullptr), m_access(other.m_root.Access()), m_state(-1), m_status(0),
      m_pathError(0) {
    SetPath(other.m_path);
    if (other.m_pathError) m_pathError = other.m_pathError;
}

CRegSection& CRegSection::operator=(const CRegSection& other) {
    if (this == &other) return *this;
    ReportClose();
    wchar_t path[kPathRoom];
    wcscpy(path, other.m_path);
    m_root = other.m_root;
    m_access = m_root.Access();
    m_state = -1;
    m_status = 0;
    m_pathError = 0;
    SetPath(path);
    if (other.m_pathError) m_pathError = other.m_pathError;
    return *this;
}

CRegSection::~CRegSection() { ReportClose(); }

// Takes a path, dropping one trailing backslash. A path that does not fit (or none) makes the
// section unusable rather than addressing some other key.
void CRegSection::SetPath(const wchar_t* path) {
    m_path[0] = 0;
    if (!path) { m_pathError = ERROR_INVALID_PARAMETER; return; }
    size_t n = wcslen(path);
    if (n > 0 && path[n - 1] == L'\\') --n;
    if (n > kMaxPath) { m_pathError = ERROR_FILENAME_EXCED_RANGE; return; }
    memcpy(m_path, path, n * sizeof(wchar_t));
    m_path[n] = 0;
}

void CRegSection::ReportClose() {
    try { Close(); } catch (WinException& e) { e.Message(); }
}

void CRegSection::CheckUsable() const {
    if (m_pathError) RAISE(m_pathError, m_path);
    if (!m_root.Root()) RAISE(ERROR_INVALID_PARAMETER, m_path);
}

void CRegSection::AppendSubKey(const wchar_t* name) {
    ReportClose();
    m_state = -1;
    if (!name) { m_pathError = ERROR_INVALID_PARAMETER; return; }
    size_t have = wcslen(m_path), add = wcslen(name);
    if (have + 1 + add > kMaxPath) { m_pathError = ERROR_FILENAME_EXCED_RANGE; return; }
    m_path[have] = L'\\';
    memcpy(m_path + have + 1, name, add * sizeof(wchar_t));
    m_path[have + 1 + add] = 0;
}

// ---------------------------------------------------------------- roots

int CRegSection::IsUnderMakerRoot() const { return StartsWithRoot(m_path, QIV_MAKER_ROOT) ? 1 : 0; }
int CRegSection::IsUnderFormerRoot() const { return StartsWithRoot(m_path, QIV_FORMER_ROOT) ? 1 : 0; }

static void MoveBelowRoot(wchar_t* path, const wchar_t* to, const wchar_t* from, DWORD* error) {
    wchar_t rest[CRegSection::kPathRoom];
    if (StartsWithRoot(path, from)) {
        const wchar_t* r = path + wcslen(from);
        if (*r == L'\\') ++r;
        wcscpy(rest, r);
    } else {
        wcscpy(rest, path);
    }
    std::wstring moved = to;
    if (rest[0]) moved += std::wstring(L"\\") + rest;
    if (moved.size() > kMaxPath) { *error = ERROR_FILENAME_EXCED_RANGE; path[0] = 0; return; }
    wcscpy(path, moved.c_str());
}

void CRegSection::ToMakerRoot() {
    if (!IsUnderFormerRoot() && IsUnderMakerRoot()) return;
    MoveBelowRoot(m_path, QIV_MAKER_ROOT, QIV_FORMER_ROOT, &m_pathError);
    m_state = -1;
}

void CRegSection::ToFormerRoot() {
    if (!IsUnderMakerRoot() && IsUnderFormerRoot()) return;
    MoveBelowRoot(m_path, QIV_FORMER_ROOT, QIV_MAKER_ROOT, &m_pathError);
    m_state = -1;
}

// ---------------------------------------------------------------- open test, open, close

int CRegSection::TryOpen() {
    CheckUsable();
    HKEY key = nullptr;
    LONG st = RegOpenKeyExW(m_root.Root(), m_path, 0, m_access, &key);
    if (st == ERROR_SUCCESS) {
        RegCloseKey(key);
        m_status = 0;
        return 1;
    }
    if (key) RegCloseKey(key);
    m_status = (DWORD)st;
    if (st == ERROR_FILE_NOT_FOUND) return 0;
    if (st == ERROR_ACCESS_DENIED) {
        AccessDenied(m_path);
        m_access = 0;
        return 0;
    }
    RAISE(st, m_path);
    return 0;
}

void CRegSection::Open() {
    if (m_key) return;
    if (TryOpen()) {
        HKEY key = nullptr;
        LONG st = RegOpenKeyExW(m_root.Root(), m_path, 0, m_access, &key);
        if (st != ERROR_SUCCESS) RAISE(st, m_path);
        m_key = key;
    } else if (m_access == QIV_REG_USER_ACCESS && m_status == ERROR_FILE_NOT_FOUND) {
        Create();
    }
}

void CRegSection::Close() {
    if (!m_key) return;
    HKEY key = m_key;
    m_key = nullptr;
    LONG st = RegCloseKey(key);
    if (st != ERROR_SUCCESS) RAISE(st, m_path);
}

void CRegSection::Create() {
    try {
        CheckUsable();
        Close();
        HKEY key = nullptr;
        LONG st = RegCreateKeyExW(m_root.Root(), m_path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr);
        if (st != ERROR_SUCCESS) {
            m_state = 0;
            m_status = (DWORD)st;
            RAISE(st, m_path);
        }
        m_key = key;
        m_state = 1;
        m_status = 0;
    } catch (WinException& e) {
        e.Message();
        m_state = 0;
    }
}

// ---------------------------------------------------------------- existence and the roots

void CRegSection::ResolveRoot() {
    ToMakerRoot();
    if (TryOpen()) { m_state = 1; return; }
    // A key below the maker's root that refused to open is not looked for elsewhere.
    if (m_status == ERROR_ACCESS_DENIED) { m_state = 0; return; }
    ToFormerRoot();
    int found;
    try {
        found = TryOpen();
    } catch (...) {
        ToMakerRoot();
        throw;
    }
    if (!found) {
        DWORD why = m_status;
        ToMakerRoot();
        m_status = why;
        m_state = 0;
        return;
    }
    if ((_hKEY)m_root == hkMakerMachine) {      // machine keys are read where they are
        m_state = 1;
        return;
    }
    // A per-user key found only below the former root: copy the tree, and delete the old tree
    // (by its own path below the former root) only once the copy is complete.
    if (MigrateTree()) {
        CRegSection old(hkCurrentUser, m_path);
        old.DeleteKey();
        ToMakerRoot();
    }
    // else: the old tree stays and this section reads it where it is; the copy is tried again
    // the next time the key is looked up.
    m_state = 1;
    m_status = 0;
}

int CRegSection::IsExist() {
    if (m_state != -1) return m_state;
    try {
        if (m_root.UsesMakerRoot()) ResolveRoot();
        else m_state = TryOpen();
    } catch (WinException& e) {
        e.Message();
        m_status = e.Code();
        m_state = 0;
    }
    return m_state;
}

// Runs while the section stands below the former root of the current user.
bool CRegSection::MigrateTree() {
    std::wstring former = m_path;
    CRegSection target(*this);
    target.ToMakerRoot();
    if (target.m_pathError) return false;
    std::wstring maker = target.m_path;

    HKEY src = nullptr, dst = nullptr;
    LONG st = RegOpenKeyExW(HKEY_CURRENT_USER, former.c_str(), 0, KEY_READ, &src);
    if (st == ERROR_ACCESS_DENIED) AccessDenied(former.c_str());
    if (st == ERROR_SUCCESS) {
        st = RegCreateKeyExW(HKEY_CURRENT_USER, maker.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                             KEY_ALL_ACCESS, nullptr, &dst, nullptr);
        if (st == ERROR_SUCCESS) {
            st = CopyKeyTree(src, dst, former, 0);
            RegCloseKey(dst);
        }
        RegCloseKey(src);
    }
    if (st == ERROR_SUCCESS) return true;

    // Leave nothing half-copied below the maker's root (the key was not there before).
    CRegSection partial(hkCurrentUser, maker.c_str());
    partial.DeleteKey();
    WinException e(st, __LINE__, QIV_REGSECTION_FILE, former.c_str());
    e.Message();
    return false;
}

// ---------------------------------------------------------------- enumeration

int CRegSection::EnumName(DWORD index, wchar_t* name, bool keys) {
    if (!name) { SetLastError(ERROR_INVALID_PARAMETER); return 0; }
    if (!IsExist()) { name[0] = 0; return 0; }
    int answer = 0;
    try {
        Open();
        DWORD len = kNameRoom;
        LONG st = keys ? RegEnumKeyExW(m_key, index, name, &len, nullptr, nullptr, nullptr, nullptr)
                       : RegEnumValueW(m_key, index, name, &len, nullptr, nullptr, nullptr, nullptr);
        if (st == ERROR_SUCCESS) answer = 1;
        else if (st != ERROR_NO_MORE_ITEMS) RAISE(st, m_path);
        Close();
    } catch (WinException& e) {
        e.Message();
        name[0] = 0;
        ReportClose();
        answer = 0;
    }
    if (!answer) name[0] = 0;
    return answer;
}

int CRegSection::EnumValue(DWORD index, wchar_t* name) { return EnumName(index, name, false); }
int CRegSection::EnumKey(DWORD index, wchar_t* name) { return EnumName(index, name, true); }

// ---------------------------------------------------------------- deletion

// Deletes this key and its subkeys; answers false when something could not be deleted.
bool CRegSection::DeleteTree(int depth) {
    if (!IsExist()) return m_status == ERROR_FILE_NOT_FOUND;
    try {
        // Never the root of a hive, nor the whole tree of the maker's or the former root.
        if (m_path[0] == 0 || lstrcmpiW(m_path, QIV_MAKER_ROOT) == 0 || lstrcmpiW(m_path, QIV_FORMER_ROOT) == 0)
            RAISE(ERROR_INVALID_PARAMETER, m_path);
        if (depth > 512) RAISE(ERROR_CANTOPEN, m_path);
        bool complete = true;
        wchar_t name[kNameRoom];
        DWORD index = 0;
        h_key plain = PlainSelector(m_root);
        std::wstring last;
        while (EnumKey(index, name)) {
            std::wstring childPath = std::wstring(m_path) + L"\\" + name;
            CRegSection child(plain, childPath.c_str());
            bool gone = child.DeleteTree(depth + 1);
            if (!gone || last == name) {
                complete = false;
                ++index;        // step over a subkey that stays, so the walk ends
                last.clear();
            } else {
                last = name;
            }
        }
        Close();
        LONG st = RegDeleteKeyW(m_root.Root(), m_path);
        if (st != ERROR_SUCCESS) RAISE(st, m_path);
        m_state = -1;
        return complete;
    } catch (WinException& e) {
        e.Message();
        return false;
    }
}

void CRegSection::DeleteKey() { DeleteTree(0); }

// ---------------------------------------------------------------- copying

static bool IsSameOrBelow(const wchar_t* path, const wchar_t* base) {
    size_t n = wcslen(base);
    if (wcslen(path) < n) return false;
    std::wstring head(path, n);
    if (lstrcmpiW(head.c_str(), base) != 0) return false;
    return path[n] == 0 || path[n] == L'\\';
}

void CRegSection::CopyValue(CRegSection& source, const wchar_t* name) {
    source.Open();
    LONG st = CopyOneValue(source.m_key, m_key, name);
    if (st != ERROR_SUCCESS) RAISE(st, name);
}

void CRegSection::CopyTree(CRegSection& source, int depth) {
    if (depth > 512) RAISE(ERROR_CANTOPEN, m_path);
    if (m_root.UsesMakerRoot()) IsExist();
    if (source.m_root.UsesMakerRoot()) source.IsExist();
    // Copying a tree into itself or below itself would never end.
    if (m_root.Root() == source.m_root.Root() && IsSameOrBelow(m_path, source.m_path))
        RAISE(ERROR_INVALID_PARAMETER, m_path);
    Open();
    source.Open();
    if (source.m_key) {
        DWORD subkeys = 0, values = 0;
        LONG st = RegQueryInfoKeyW(source.m_key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                                   nullptr, nullptr, nullptr, nullptr);
        if (st != ERROR_SUCCESS) RAISE(st, source.m_path);
        wchar_t name[kNameRoom];
        h_key plainDst = PlainSelector(m_root), plainSrc = PlainSelector(source.m_root);
        for (DWORD i = subkeys; i-- > 0;) {
            DWORD len = kNameRoom;
            st = RegEnumKeyExW(source.m_key, i, name, &len, nullptr, nullptr, nullptr, nullptr);
            if (st != ERROR_SUCCESS) RAISE(st, source.m_path);
            std::wstring d = std::wstring(m_path) + L"\\" + name, s = std::wstring(source.m_path) + L"\\" + name;
            CRegSection dst(plainDst, d.c_str()), src(plainSrc, s.c_str());
            dst.CopyTree(src, depth + 1);
        }
        for (DWORD i = values; i-- > 0;) {
            DWORD len = kNameRoom;
            st = RegEnumValueW(source.m_key, i, name, &len, nullptr, nullptr, nullptr, nullptr);
            if (st != ERROR_SUCCESS) RAISE(st, source.m_path);
            CopyValue(source, name);
            m_state = 1;
        }
    }
    source.Close();
    Close();
}

void CRegSection::CopyFrom(CRegSection& source) {
    try {
        CopyTree(source, 0);
    } catch (WinException& e) {
        e.Message();
        source.ReportClose();
        ReportClose();
    }
}

// ---------------------------------------------------------------- flush

void CRegSection::Flush() {
    try {
        Open();
        LONG st = RegFlushKey(m_key);
        if (st != ERROR_SUCCESS) RAISE(st, m_path);
        Close();
    } catch (WinException& e) {
        e.Message();
        ReportClose();
    }
}

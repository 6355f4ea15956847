/*
 * Sets up and inspects registry state by direct Win32 calls, so a test can compare what is stored
 * with what another reader answers. The Put helpers funnel into PutValue, which creates the key
 * when needed, and the typed getters build on GetValue. Each helper opens and closes its own key
 * handle and keeps nothing between calls. LockedKey is the exception: it remembers a root and a
 * path so that its destructor can lift the lock it placed.
 */
#include "RegTestKit.h"

namespace regkit {

void MakeKey(HKEY root, const std::wstring& path) {
    HKEY k;
    if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) == ERROR_SUCCESS)
        RegCloseKey(k);
}

void PutValue(HKEY root, const std::wstring& path, const wchar_t* name, DWORD type, const void* data, DWORD size) {
    HKEY k;
    if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) != ERROR_SUCCESS)
        return;
    RegSetValueExW(k, name, 0, type, (const BYTE*)data, size);
    RegCloseKey(k);
}

void PutString(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& text, DWORD type) {
    PutValue(root, path, name, type, text.c_str(), (DWORD)((text.size() + 1) * sizeof(wchar_t)));
}

void PutUnterminated(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& text) {
    // The registry adds a terminator when the character after the counted ones is zero, so the
    // counted text is followed by a non-zero character here.
    std::wstring buffer = text + L"#";
    // The byte count covers the text alone, so the added character is never stored: "abc" is
    // written as 6 bytes.
    PutValue(root, path, name, REG_SZ, buffer.c_str(), (DWORD)(text.size() * sizeof(wchar_t)));
}

void PutDword(HKEY root, const std::wstring& path, const wchar_t* name, DWORD value) {
    PutValue(root, path, name, REG_DWORD, &value, 4);
}

bool KeyExists(HKEY root, const std::wstring& path) {
    HKEY k;
    LONG st = RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &k);
    if (st == ERROR_SUCCESS) RegCloseKey(k);
    // A refused open counts as existing, so a key held by LockedKey still answers true.
    return st != ERROR_FILE_NOT_FOUND;
}

bool GetValue(HKEY root, const std::wstring& path, const wchar_t* name, DWORD* type, std::vector<BYTE>* bytes) {
    HKEY k;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    DWORD size = 0, t = 0;
    LONG st = RegQueryValueExW(k, name, nullptr, &t, nullptr, &size);
    if (st == ERROR_SUCCESS) {
        // The first query supplies the size for this buffer; the second fills it.
        bytes->assign(size, 0);
        st = RegQueryValueExW(k, name, nullptr, &t, bytes->data(), &size);
    }
    RegCloseKey(k);
    if (type) *type = t;
    return st == ERROR_SUCCESS;
}

bool GetDword(HKEY root, const std::wstring& path, const wchar_t* name, DWORD* value) {
    DWORD type;
    std::vector<BYTE> b;
    if (!GetValue(root, path, name, &type, &b) || type != REG_DWORD || b.size() != 4) return false;
    memcpy(value, b.data(), 4);
    return true;
}

std::wstring GetString(HKEY root, const std::wstring& path, const wchar_t* name) {
    DWORD type;
    std::vector<BYTE> b;
    if (!GetValue(root, path, name, &type, &b)) return L"<missing>";
    // Two zero bytes make one wchar_t terminator, so text from PutUnterminated ends inside the
    // vector.
    b.push_back(0);
    b.push_back(0);
    return std::wstring((const wchar_t*)b.data());
}

static void SetDacl(HKEY root, const std::wstring& path, bool empty) {
    HKEY k;
    // Only WRITE_DAC is requested because a key's owner keeps that right under an empty DACL.
    // Asking for more would make the unlocking call fail.
    if (RegOpenKeyExW(root, path.c_str(), 0, WRITE_DAC, &k) != ERROR_SUCCESS) return;
    SECURITY_DESCRIPTOR sd;
    InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
    ACL acl;
    InitializeAcl(&acl, sizeof(acl), ACL_REVISION);
    // An empty ACL grants nobody access, while a null DACL grants everyone full access.
    SetSecurityDescriptorDacl(&sd, TRUE, empty ? &acl : nullptr, FALSE);
    RegSetKeySecurity(k, DACL_SECURITY_INFORMATION, &sd);
    RegCloseKey(k);
}

LockedKey::LockedKey(HKEY root, const std::wstring& path) : root_(root), path_(path) {
    // The key has to exist first, since SetDacl only opens. Values already in it are kept.
    MakeKey(root, path);
    SetDacl(root, path, true);
    locked_ = true;
}

void LockedKey::Unlock() {
    // The flag makes a second call do nothing, so an early Unlock and the destructor can both run.
    if (locked_) SetDacl(root_, path_, false);
    locked_ = false;
}

LockedKey::~LockedKey() { Unlock(); }

} // namespace regkit

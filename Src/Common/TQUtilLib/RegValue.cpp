// Typed registry values: the cached value object and its BOOL, int and binary forms.
#include "RegValue.h"
#include <wchar.h>
#include <string.h>
#include <stdlib.h>

#define RAISE(code, text) ThrowOnError((DWORD)(code), __LINE__, QIV_REGVALUE_FILE, (text))

namespace {

// An expected type of 0 takes whatever is stored. The one other leniency is that a REG_SZ value
// may be stored as REG_EXPAND_SZ, but not the reverse.
bool TypeFits(DWORD expected, DWORD stored) {
    return expected == 0 || expected == stored || (expected == REG_SZ && stored == REG_EXPAND_SZ);
}

// A cache buffer: the bytes, rounded up to whole UTF-16 characters, and one zero character
// more, so that any cached text ends inside the buffer.
BYTE* NewCache(DWORD size) {
    // Size 5 gives 6 / 2 * 2 + 2 = 8 bytes, size 4 gives 6. Size 0 still gives 2, so an empty
    // value has a non-null cache and counts as read.
    size_t room = ((size_t)size + 1) / 2 * 2 + 2;
    return (BYTE*)calloc(1, room);
}

} // namespace

// A value shorter than 4 bytes fills the low-order bytes and leaves the rest zero: the single byte
// 05 gives 5. Bytes past the fourth are ignored, and no data gives 0.
int QivRegCachedNumber(const BYTE* data, DWORD size) {
    DWORD v = 0;
    if (data) memcpy(&v, data, size < 4 ? size : 4);
    return (int)v;
}

// ---------------------------------------------------------------- construction

CRegValue::CRegValue(h_key root, const wchar_t* path, const wchar_t* name, DWORD type)
    : m_section(root, path) {
    Init(name, type);
}

// Copying a section never copies its open handle, so m_section starts closed and untested whatever
// state the caller's section is in.
CRegValue::CRegValue(CRegSection section, const wchar_t* name, DWORD type) : m_section(section) {
    Init(name, type);
}

// Cached data and the existence answer are not taken over; the copy looks the value up itself. The
// name error has to be carried separately, because the name kept after an error is a valid empty
// string that Init would accept.
CRegValue::CRegValue(const CRegValue& other) : m_section(other.m_section) {
    Init(other.m_name, other.m_type);
    if (other.m_nameError) m_nameError = other.m_nameError;
}

void CRegValue::Init(const wchar_t* name, DWORD type) {
    m_type = type;
    m_data = nullptr;
    m_size = 0;
    m_state = -1;
    m_status = 0;
    m_nameError = 0;
    m_name[0] = 0;
    if (!name) { m_nameError = ERROR_INVALID_PARAMETER; return; }
    size_t n = wcslen(name);
    // The terminating zero needs a place too, so a name of exactly kNameRoom characters is already
    // refused.
    if (n >= kNameRoom) { m_nameError = ERROR_FILENAME_EXCED_RANGE; return; }
    memcpy(m_name, name, (n + 1) * sizeof(wchar_t));
}

// Close can throw, and an exception must not leave a destructor, so it is reported here.
CRegValue::~CRegValue() {
    try { m_section.Close(); } catch (WinException& e) { e.Message(); }
    Drop();
}

bool CRegValue::CheckName() {
    if (m_nameError) RAISE(m_nameError, m_name);
    return true;
}

void CRegValue::Drop() {
    free(m_data);
    m_data = nullptr;
    m_size = 0;
}

// ---------------------------------------------------------------- existence

int CRegValue::HasValue() {
    if (!m_section.m_key) return 0;
    DWORD type = 0;
    LONG st = RegQueryValueExW(m_section.m_key, m_name, nullptr, &type, nullptr, nullptr);
    // Only the type is asked for, without data, so ERROR_MORE_DATA also proves that the value is
    // there.
    if (st == ERROR_SUCCESS || st == ERROR_MORE_DATA) {
        if (TypeFits(m_type, type)) return 1;
        m_status = ERROR_DATATYPE_MISMATCH;
        return 0;
    }
    if (st == ERROR_FILE_NOT_FOUND) {
        m_status = ERROR_FILE_NOT_FOUND;
        return 0;
    }
    RAISE(st, m_name);
    return 0;
}

// On success the section's key is left open on the root where the value was found, and ReadInner
// goes on with that handle.
int CRegValue::IsExistInner() {
    CheckName();
    if (!m_section.IsExist()) {
        m_status = m_section.m_status ? m_section.m_status : ERROR_FILE_NOT_FOUND;
        return 0;
    }
    m_section.Open();
    if (HasValue()) return 1;
    // The second look overwrites m_status, so the reason from the maker's root is kept. A type
    // mismatch there is still reported as one when the former root has no such value.
    DWORD why = m_status;
    if (!m_section.m_root.UsesMakerRoot() || !m_section.IsUnderMakerRoot()) return 0;

    // Not below the maker's root: look in the same key below the former root.
    m_section.Close();
    m_section.ToFormerRoot();
    try {
        if (m_section.TryOpen()) {
            m_section.Open();
            if (HasValue()) {
                // ToFormerRoot has reset the state to untested. Without this line the next
                // m_section.IsExist would resolve the root again and lead the path back to the
                // maker's root.
                m_section.m_state = 1;     // stays on the former root for later reads and writes
                return 1;
            }
        } else if (m_section.m_status != ERROR_FILE_NOT_FOUND) {
            why = m_section.m_status;      // there, but not to be looked into
        }
    } catch (...) {
        m_section.ReportClose();
        m_section.ToMakerRoot();
        throw;
    }
    // Close comes before the path changes: Open returns at once while a handle is held, so a later
    // read would go on using the former root's key.
    m_section.Close();
    m_section.ToMakerRoot();
    m_status = why;
    return 0;
}

// The answer, including a failure, is cached until a write or a successful Delete changes m_state.
int CRegValue::IsExist() {
    if (m_state != -1) return m_state;
    try {
        m_status = 0;
        m_state = IsExistInner();
        if (m_state) m_status = 0;
    } catch (WinException& e) {
        e.Message();
        m_status = e.Code();
        m_state = 0;
    }
    return m_state;
}

// ---------------------------------------------------------------- read and write

int CRegValue::ReadInner() {
    if (!IsExist()) return 0;
    if (!m_section.m_key) m_section.Open();      // closed again after a write
    bool fresh = false;
    // Without a cache the size is asked first and a buffer made for it. An existing cache is
    // refilled in place with m_size as its capacity, so a value that has grown since then raises
    // ERROR_MORE_DATA.
    if (!m_data) {
        DWORD size = 0;
        LONG st = RegQueryValueExW(m_section.m_key, m_name, nullptr, nullptr, nullptr, &size);
        if (st == ERROR_FILE_NOT_FOUND) { m_status = ERROR_FILE_NOT_FOUND; return 0; }
        if (st != ERROR_SUCCESS && st != ERROR_MORE_DATA) RAISE(st, m_name);
        m_data = NewCache(size);
        ThrowOnNull(m_data, __LINE__, QIV_REGVALUE_FILE, m_name);
        m_size = size;
        fresh = true;
    }
    try {
        DWORD type = 0, size = m_size;
        LONG st = RegQueryValueExW(m_section.m_key, m_name, nullptr, &type, m_data, &size);
        if (st != ERROR_SUCCESS) RAISE(st, m_name);
        if (!TypeFits(m_type, type)) RAISE(ERROR_DATATYPE_MISMATCH, m_name);
        // An object made without a type adopts the stored one, which later reads must then match
        // and later writes use.
        if (m_type == 0) m_type = type;
        m_size = size;
    } catch (...) {
        // Only a buffer made in this call is dropped; a cache from an earlier read survives the
        // failure.
        if (fresh) Drop();
        throw;
    }
    return 1;
}

int CRegValue::Read() {
    try {
        if (ReadInner()) return 1;
        if (m_status) SetLastError(m_status);     // missing, or of a type that does not fit
    } catch (WinException& e) {
        e.Message();
        m_status = e.Code();
    }
    return 0;
}

void CRegValue::Write() {
    bool opened = false;
    try {
        CheckName();
        if (m_section.m_access == QIV_REG_MACHINE_ACCESS) return;    // machine values are never written
        // This settles which root the path stands on before the key is opened. For a per-user key
        // that is missing, Open then creates it.
        m_section.IsExist();
        if (!m_section.m_key) {
            m_section.Open();
            opened = true;
        }
        LONG st = RegSetValueExW(m_section.m_key, m_name, 0, m_type, m_data, m_size);
        // The key is closed before the status is checked, so a failed write releases it too. A key
        // that was already open stays open.
        if (opened) { opened = false; m_section.Close(); }
        if (st != ERROR_SUCCESS) RAISE(st, m_name);
        m_state = 1;
        m_status = 0;
    } catch (WinException& e) {
        e.Message();
        if (opened) m_section.ReportClose();
        m_state = 0;
        m_status = e.Code();
    }
}

// Dropping the cache forces a fresh read of the data. The returned pointer belongs to this object
// and ends with the next Get, Set or destruction; on failure *size is left untouched.
const BYTE* CRegValue::Get(DWORD* size) {
    if (!size) { SetLastError(ERROR_INVALID_PARAMETER); return nullptr; }
    Drop();
    if (!Read()) return nullptr;
    *size = m_size;
    return m_data;
}

void CRegValue::Set(const void* data, DWORD size) {
    if (!data && size) { SetLastError(ERROR_INVALID_PARAMETER); return; }
    try {
        // The new buffer is filled before the old one is freed, so data may point into the current
        // cache.
        BYTE* cache = NewCache(size);
        ThrowOnNull(cache, __LINE__, QIV_REGVALUE_FILE, m_name);
        if (size) memcpy(cache, data, size);
        Drop();
        m_data = cache;
        m_size = size;
    } catch (WinException& e) {
        e.Message();
        return;
    }
    Write();
}

void CRegValue::Delete() {
    if (IsExist() != 1) return;
    try {
        if (!m_section.m_key) m_section.Open();
        LONG st = RegDeleteValueW(m_section.m_key, m_name);
        if (st != ERROR_SUCCESS) RAISE(st, m_name);
        m_state = -1;
    } catch (WinException& e) {
        e.Message();
    }
}

DWORD CRegValue::GetType() {
    IsExist();
    return m_type;
}

// Only a missing value or one of the wrong type may be replaced by the default. After any other
// status, such as access denied, a good value may still be stored.
bool CRegValue::MayWriteDefault() const {
    return m_status == ERROR_FILE_NOT_FOUND || m_status == ERROR_DATATYPE_MISMATCH;
}

void CRegValue::TakeDefault(const void* data, DWORD size) {
    if (MayWriteDefault()) {
        Set(data, size);
        return;
    }
    // The value could not be read for another reason: answer the default, keep what is stored.
    BYTE* cache = NewCache(size);
    // Without a cache m_data stays null, and the conversion operators fall back to m_default
    // themselves.
    if (!cache) return;
    memcpy(cache, data, size);
    Drop();
    m_data = cache;
    m_size = size;
}

// ---------------------------------------------------------------- CRegKeyBOOL

CRegKeyBOOL::CRegKeyBOOL(h_key root, const wchar_t* path, const wchar_t* name, BOOL def)
    : CRegValue(root, path, name, REG_DWORD), m_default(def) {}
CRegKeyBOOL::CRegKeyBOOL(CRegSection section, const wchar_t* name, BOOL def)
    : CRegValue(section, name, REG_DWORD), m_default(def) {}
CRegKeyBOOL::CRegKeyBOOL(const CRegKeyBOOL& other) : CRegValue(other), m_default(other.m_default) {}
CRegKeyBOOL::~CRegKeyBOOL() {}

// Any non-zero number comes back as stored, so a stored 2 answers 2 rather than TRUE.
CRegKeyBOOL::operator BOOL() {
    if (!m_data && !Read()) TakeDefault(&m_default, 4);
    return m_data ? (BOOL)QivRegCachedNumber(m_data, m_size) : m_default;
}

CRegKeyBOOL& CRegKeyBOOL::operator=(BOOL value) {
    Set(&value, 4);
    return *this;
}

// ---------------------------------------------------------------- CRegKeyInt

CRegKeyInt::CRegKeyInt(h_key root, const wchar_t* path, const wchar_t* name, int def)
    : CRegValue(root, path, name, REG_DWORD), m_default(def) {}
CRegKeyInt::CRegKeyInt(CRegSection section, const wchar_t* name, int def)
    : CRegValue(section, name, REG_DWORD), m_default(def) {}
CRegKeyInt::CRegKeyInt(const CRegKeyInt& other) : CRegValue(other), m_default(other.m_default) {}
CRegKeyInt::~CRegKeyInt() {}

// With default 10 and no stored value, Read answers 0 with ERROR_FILE_NOT_FOUND, TakeDefault
// caches 10 and, for a per-user key, writes it, and 10 is returned. Later conversions answer from
// the cache without reading the registry.
CRegKeyInt::operator int() {
    if (!m_data && !Read()) TakeDefault(&m_default, 4);
    return m_data ? QivRegCachedNumber(m_data, m_size) : m_default;
}

CRegKeyInt& CRegKeyInt::operator=(int value) {
    Set(&value, 4);
    return *this;
}

// ---------------------------------------------------------------- CRegKeyBlob

CRegKeyBlob::CRegKeyBlob(h_key root, const wchar_t* path, const wchar_t* name)
    : CRegValue(root, path, name, REG_BINARY), m_blob{nullptr, 0} {}
CRegKeyBlob::CRegKeyBlob(CRegSection section, const wchar_t* name)
    : CRegValue(section, name, REG_BINARY), m_blob{nullptr, 0} {}
// m_blob starts empty because the other object's pointer refers to a cache which that object
// frees.
CRegKeyBlob::CRegKeyBlob(const CRegKeyBlob& other) : CRegValue(other), m_blob{nullptr, 0} {}
CRegKeyBlob::~CRegKeyBlob() {}

// There is no default here: a value that cannot be read gives a null pointer and size 0. Otherwise
// the blob borrows the cache, so the caller must neither free it nor keep it past the next Set.
CRegKeyBlob::operator _Blob() {
    if (!m_data) {
        Drop();
        if (Read()) {
            m_blob.data = m_data;
            m_blob.size = m_size;
        } else {
            Drop();
            m_blob.data = nullptr;
            m_blob.size = 0;
        }
    } else {
        m_blob.data = m_data;
        m_blob.size = m_size;
    }
    return m_blob;
}

// The bytes are copied into the cache, so the caller keeps its buffer. A null pointer with size 0
// stores an empty value; with any other size Set refuses it.
CRegKeyBlob& CRegKeyBlob::operator=(const _Blob& blob) {
    Set(blob.data, blob.size);
    return *this;
}

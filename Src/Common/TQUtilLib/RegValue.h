// Typed registry values: CRegValue, one value of an expected type with a cached copy of its
// bytes, and its forms CRegKeyBOOL, CRegKeyInt and CRegKeyBlob (CRegKeySTR is in RegKeySTR.h).
// Reading a typed value that cannot be read answers its default; for per-user selectors (0 and
// 2) the default is written back when the value was missing or of the wrong type.
#pragma once
#include <windows.h>
#include "RegSection.h"

// A binary value as read: the bytes (owned by the value object) and their count.
struct _Blob {
    BYTE* data;
    DWORD size;
};
static_assert(sizeof(_Blob) == 8, "_Blob is {data pointer, 32-bit byte count}");

class CRegValue {
public:
    enum { kNameRoom = 260 };

    CRegValue(h_key root, const wchar_t* path, const wchar_t* name, DWORD type);
    CRegValue(CRegSection section, const wchar_t* name, DWORD type);
    CRegValue(const CRegValue& other);          // section, name and type; nothing cached
    CRegValue& operator=(const CRegValue&) = delete;
    virtual ~CRegValue();

    // 1 when the value is present with a fitting type (cached).
    virtual int IsExist();

    int Read();                                  // 1 when the value's bytes stand in the cache
    void Write();                                // writes the cached bytes with the object's type
    const BYTE* Get(DWORD* size);                // freshly read bytes (owned by the object) or NULL
    void Set(const void* data, DWORD size);      // copies and writes the bytes
    void Delete();                               // deletes the value
    DWORD GetType();                             // expected type, or the stored type once read

    const wchar_t* Name() const { return m_name; }
    CRegSection& Section() { return m_section; }

protected:
    int HasValue();
    void Drop();
    // After a failed read: the default becomes the cache; it is written only when the value
    // was missing or of the wrong type (never over a value that exists but could not be read).
    void TakeDefault(const void* data, DWORD size);
    bool MayWriteDefault() const;

    wchar_t m_name[kNameRoom];
    DWORD m_type;             // 0 any, 1 REG_SZ, 3 REG_BINARY, 4 REG_DWORD, ...
    BYTE* m_data;             // cached bytes, NULL while nothing is cached
    DWORD m_size;
    CRegSection m_section;
    int m_state;              // -1 untested, 0 missing, 1 exists
    DWORD m_status;           // why the last test or read failed (0 none)

private:
    void Init(const wchar_t* name, DWORD type);
    int ReadInner();
    int IsExistInner();
    bool CheckName();
    DWORD m_nameError;        // non-zero: the value name given could not be held
};

class CRegKeyBOOL : public CRegValue {
public:
    CRegKeyBOOL(h_key root, const wchar_t* path, const wchar_t* name, BOOL def);
    CRegKeyBOOL(CRegSection section, const wchar_t* name, BOOL def);
    CRegKeyBOOL(const CRegKeyBOOL& other);
    CRegKeyBOOL& operator=(const CRegKeyBOOL&) = delete;
    ~CRegKeyBOOL() override;

    operator BOOL();                 // the stored flag, or the default
    CRegKeyBOOL& operator=(BOOL value);
    BOOL Default() const { return m_default; }
private:
    BOOL m_default;
};

class CRegKeyInt : public CRegValue {
public:
    CRegKeyInt(h_key root, const wchar_t* path, const wchar_t* name, int def);
    CRegKeyInt(CRegSection section, const wchar_t* name, int def);
    CRegKeyInt(const CRegKeyInt& other);
    CRegKeyInt& operator=(const CRegKeyInt&) = delete;
    ~CRegKeyInt() override;

    operator int();                  // the stored number, or the default
    CRegKeyInt& operator=(int value);
    int Default() const { return m_default; }
private:
    int m_default;
};

class CRegKeyBlob : public CRegValue {
public:
    CRegKeyBlob(h_key root, const wchar_t* path, const wchar_t* name);
    CRegKeyBlob(CRegSection section, const wchar_t* name);
    CRegKeyBlob(const CRegKeyBlob& other);
    CRegKeyBlob& operator=(const CRegKeyBlob&) = delete;
    ~CRegKeyBlob() override;

    operator _Blob();                // the bytes read, or {NULL, 0}; nothing is written
    CRegKeyBlob& operator=(const _Blob& blob);
private:
    _Blob m_blob;                    // the last read
};

// Reads a REG_DWORD cache as a number (fewer than 4 bytes are zero-extended).
int QivRegCachedNumber(const BYTE* data, DWORD size);

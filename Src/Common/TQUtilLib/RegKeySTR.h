// A REG_SZ setting with a default text (see RegValue.h for the rules of typed values).
#pragma once
#include "RegValue.h"

class CRegKeySTR : public CRegValue {
public:
    enum { kDefaultRoom = 260 };     // 259 characters and the terminator

    CRegKeySTR(h_key root, const wchar_t* path, const wchar_t* name, const wchar_t* def);
    CRegKeySTR(CRegSection section, const wchar_t* name, const wchar_t* def);
    CRegKeySTR(const CRegKeySTR& other);
    CRegKeySTR& operator=(const CRegKeySTR&) = delete;
    ~CRegKeySTR() override;

    // The stored text (REG_EXPAND_SZ unexpanded), or the default; owned by the object and valid
    // until the next assignment or the object's end.
    operator const wchar_t*();
    // The same text as 16-bit units (explicit, so that plain uses of the text stay unambiguous).
    explicit operator const unsigned short*() { return (const unsigned short*)Text(); }
    const wchar_t* Text();
    CRegKeySTR& operator=(const wchar_t* text);
    CRegKeySTR& operator=(const unsigned short* text) { return *this = (const wchar_t*)text; }
    const wchar_t* Default() const { return m_default; }

private:
    void CheckTerminator();
    wchar_t m_default[kDefaultRoom];
};

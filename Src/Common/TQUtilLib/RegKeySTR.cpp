// A REG_SZ setting with a default text.
#include "RegKeySTR.h"
#include <wchar.h>
#include <string.h>
#include <stdlib.h>

namespace {

const wchar_t kOutlook[] = L"Microsoft Outlook";

void CopyDefault(wchar_t* dst, const wchar_t* src) {
    dst[0] = 0;
    if (!src) return;
    size_t n = wcslen(src);
    if (n >= CRegKeySTR::kDefaultRoom) n = CRegKeySTR::kDefaultRoom - 1;
    memcpy(dst, src, n * sizeof(wchar_t));
    dst[n] = 0;
}

} // namespace

CRegKeySTR::CRegKeySTR(h_key root, const wchar_t* path, const wchar_t* name, const wchar_t* def)
    : CRegValue(root, path, name, REG_SZ) {
    CopyDefault(m_default, def);
}

CRegKeySTR::CRegKeySTR(CRegSection section, const wchar_t* name, const wchar_t* def)
    : CRegValue(section, name, REG_SZ) {
    CopyDefault(m_default, def);
}

CRegKeySTR::CRegKeySTR(const CRegKeySTR& other) : CRegValue(other) { CopyDefault(m_default, other.m_default); }

CRegKeySTR::~CRegKeySTR() {}

// A stored text without its terminating zero: the known unterminated "Microsoft Outlook" entry
// is taken as that name; any other text shows the code-24 box and is answered as read (the cache
// holds one zero character beyond the bytes read, so the answer ends there).
void CRegKeySTR::CheckTerminator() {
    if (m_size == 0 || m_data[m_size - 1] == 0) return;
    const wchar_t* text = (const wchar_t*)m_data;
    size_t chars = m_size / 2;
    wchar_t head[18];
    size_t n = chars < 17 ? chars : 17;
    memcpy(head, text, n * sizeof(wchar_t));
    head[n] = 0;
    if (lstrcmpW(head, kOutlook) == 0) {
        BYTE* cache = (BYTE*)calloc(1, sizeof(kOutlook));
        if (cache) {
            memcpy(cache, kOutlook, sizeof(kOutlook));
            Drop();
            m_data = cache;
            m_size = sizeof(kOutlook);
        }
        return;
    }
    WinException e(ERROR_BAD_LENGTH, 80, QIV_REGKEYSTR_FILE, text);
    e.SetShow(true);
    e.Message();
}

const wchar_t* CRegKeySTR::Text() {
    if (!m_data) {
        if (Read()) CheckTerminator();
        else TakeDefault(m_default, (DWORD)((wcslen(m_default) + 1) * sizeof(wchar_t)));
    }
    return m_data ? (const wchar_t*)m_data : m_default;
}

CRegKeySTR::operator const wchar_t*() { return Text(); }

CRegKeySTR& CRegKeySTR::operator=(const wchar_t* text) {
    if (!text) { SetLastError(ERROR_INVALID_PARAMETER); return *this; }
    Set(text, (DWORD)((wcslen(text) + 1) * sizeof(wchar_t)));
    return *this;
}

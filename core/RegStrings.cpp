#include "core/RegStrings.h"
#include "core/Checks.h"
#include "core/Errors.h"
#include "core/SmallServices.h"
#include "RegFactories.h"
#include <wchar.h>

namespace qiv {

uint32_t QIV_CDECL ReadRegString(HKEY root, const wchar_t* path, const wchar_t* value, wchar_t* buffer,
                                 uint32_t size)
{
    const uint32_t chars = size / sizeof(wchar_t);
    if (!path || !IsReadableString(path) || !value || !IsReadableString(value) || !buffer || chars == 0 ||
        !IsWritableBuffer(buffer, size)) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    buffer[0] = 0;
    if (root == HKEY_LOCAL_MACHINE || root == HKEY_CURRENT_USER) {
        RegKeyOps* key = Init_RegKeyStr(GetRegRootSelector(root, path), path, value, L"");
        if (!key)
            return 0;
        // A text longer than the buffer is cut to it.
        CopyWideText(buffer, key->GetText(key), chars);
        key->Destroy(&key);
        return 1;
    }
    HKEY k = nullptr;
    if (RegOpenKeyW(root, path, &k) != ERROR_SUCCESS)
        return 0;
    DWORD type = 0, got = size;
    LONG rc = RegQueryValueExW(k, value, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &got);
    RegCloseKey(k);
    if (rc != ERROR_SUCCESS || type != REG_SZ || got > size) {
        buffer[0] = 0;
        return 0;
    }
    // The text ends right after the stored data (which need not hold a terminator), or at the
    // buffer's last character.
    const uint32_t stored = got / sizeof(wchar_t);
    buffer[stored < chars ? stored : chars - 1] = 0;
    return 1;
}

uint32_t IsEasyLinksInRegistry()
{
    RegKeyOps* key = Init_RegKeyBOOL(3, L"Tessarine\\Config", L"EasyLinksInRegistry", TRUE);
    if (!key)
        return 1;
    const int on = key->GetNumber(key);
    key->Destroy(&key);
    return on ? 1 : 0;
}

int EnumRegSubkeys(HKEY root, const wchar_t* path, wchar_t* buffer, uint32_t chars)
{
    if (!buffer)
        return 0;
    if (chars > 0)
        buffer[0] = 0;
    if (chars > 1)
        buffer[1] = 0;
    RegSectionOps* section = Init_RegSection(GetRegRootSelector(root, path), path);
    if (!section)
        return 0;
    int count = 0;
    size_t used = 0;   // characters of the names and their terminators so far
    wchar_t name[MAX_PATH];
    for (DWORD index = 0;; ++index) {
        name[0] = 0;
        if (!section->EnumKey(section, index, name))
            break;
        const size_t len = wcsnlen(name, MAX_PATH - 1);
        // The name, its terminator and the list's final terminator must fit.
        if (used + len + 2 > chars) {
            count = -1;
            break;
        }
        wmemcpy(buffer + used, name, len);
        used += len;
        buffer[used++] = 0;
        buffer[used] = 0;
        ++count;
    }
    section->Destroy(&section);
    return count;
}

} // namespace qiv

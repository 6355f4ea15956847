#include "core/LinkSettings.h"
#include "core/Checks.h"
#include "core/CoreState.h"
#include "core/Errors.h"
#include "core/HostWrappers.h"
#include "RegFactories.h"
#include <string.h>
#include <wchar.h>
#include <string>
#include <vector>

namespace qiv {
namespace {

const wchar_t kDefaultBase[] = L"Software\\Corvanta\\Tessarine\\LinkSettings";
wchar_t g_base[kSettingsBaseChars];   // empty: the default base

// Buffers of callers are checked for this many characters at most (the size in bytes must stay
// far from the end of the 32-bit range).
constexpr uint32_t kMaxCallerChars = 0x10000000;

bool IsName(const wchar_t* text) { return text && IsReadableString(text) && *text; }

bool IsCallerBuffer(wchar_t* buffer, uint32_t chars)
{
    return buffer && chars > 0 && chars <= kMaxCallerChars && IsWritableBuffer(buffer, chars * sizeof(wchar_t));
}

const wchar_t* Base() { return g_base[0] ? g_base : kDefaultBase; }

// The link's settings key path into `path` (kSettingsPathChars characters); false when it does
// not fit.
bool KeyPath(const wchar_t* link, wchar_t* path)
{
    const wchar_t* base = Base();
    const wchar_t* variant = LinkSettingsVariant();
    size_t need = wcslen(base) + 1 + wcslen(link) + 1 + wcslen(variant);
    if (need >= kSettingsPathChars)
        return false;
    wcscpy(path, base);
    wcscat(path, L"\\");
    wcscat(path, link);
    wcscat(path, L"\\");
    wcscat(path, variant);
    return true;
}

// What the registry holds under the value's name: its type and bytes. False when the value
// cannot be read (missing, or the key path does not fit).
bool ReadStored(const wchar_t* link, const wchar_t* value, DWORD& type, std::vector<BYTE>& bytes)
{
    wchar_t path[kSettingsPathChars];
    if (!KeyPath(link, path))
        return false;
    RegValueOps* v = Init_RegValue(0, path, value, 0);
    if (!v)
        return false;
    bool ok = false;
    DWORD size = 0;
    if (const BYTE* data = v->Get(v, &size)) {
        type = static_cast<DWORD>(v->Type(v));
        try {
            bytes.assign(data, data + size);
            ok = true;
        } catch (...) {
            ok = false;
        }
    }
    v->Destroy(&v);
    return ok;
}

// Writes the value and answers 1 only when the registry holds exactly these bytes with this type
// afterwards (the registry layer reports nothing itself).
uint32_t WriteStored(const wchar_t* link, const wchar_t* value, DWORD type, const void* data, DWORD size)
{
    wchar_t path[kSettingsPathChars];
    if (!KeyPath(link, path))
        return 0;
    RegValueOps* v = Init_RegValue(0, path, value, type);
    if (!v)
        return 0;
    v->Set(v, data, size);
    v->Destroy(&v);
    DWORD storedType = 0;
    std::vector<BYTE> stored;
    if (!ReadStored(link, value, storedType, stored))
        return 0;
    return storedType == type && stored.size() == size && (size == 0 || memcmp(stored.data(), data, size) == 0);
}

// The host's INI file, or NULL before the library knows it.
const wchar_t* IniFile()
{
    const wchar_t* ini = Core().hostIniPath;
    return ini[0] ? ini : nullptr;
}

// Copies at most room - 1 characters of `text` (length `len`) and terminates; the length copied.
uint32_t CopyCut(wchar_t* buffer, uint32_t room, const wchar_t* text, size_t len)
{
    size_t n = len < room - 1 ? len : room - 1;
    memcpy(buffer, text, n * sizeof(wchar_t));
    buffer[n] = 0;
    return static_cast<uint32_t>(n);
}

} // namespace

const wchar_t* LinkSettingsVariant()
{
    switch (GetHostVariant()) {
    case 2:
        return L"Kq";
    case 4:
        return L"Jd";
    default:
        return L"Default";
    }
}

extern "C" uint32_t __cdecl GetLinkSettingsPath(const wchar_t* link, wchar_t* buffer, uint32_t* size)
{
    if (!IsName(link) || !size || !IsWritableBuffer(size, sizeof *size) || !IsCallerBuffer(buffer, *size)) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    const wchar_t* base = Base();
    const wchar_t* variant = LinkSettingsVariant();
    if (wcslen(base) + wcslen(link) + wcslen(variant) + 2 >= *size)
        return 0;
    wcscpy(buffer, base);
    wcscat(buffer, L"\\");
    wcscat(buffer, link);
    wcscat(buffer, L"\\");
    wcscat(buffer, variant);
    return 1;
}

extern "C" uint32_t __cdecl GetLinkSettingString(const wchar_t* link, const wchar_t* value, const wchar_t* def,
                                                 wchar_t* buffer, uint32_t* size)
{
    if (!IsName(link) || !IsName(value) || !size || !IsWritableBuffer(size, sizeof *size) ||
        !IsCallerBuffer(buffer, *size) || (def && !IsReadableString(def))) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    const uint32_t room = *size;

    // The registry first; a value of another type under this name is not taken.
    DWORD type = 0;
    std::vector<BYTE> bytes;
    if (ReadStored(link, value, type, bytes) && type == REG_SZ) {
        const wchar_t* text = reinterpret_cast<const wchar_t*>(bytes.data());
        size_t len = bytes.size() / sizeof(wchar_t);
        size_t end = 0;
        while (end < len && text[end])
            ++end;   // up to the first terminator, or the stored data's end
        *size = CopyCut(buffer, room, bytes.empty() ? L"" : text, end);
        return 1;
    }

    // Then the host's INI file: a key counts as present when two reads with different defaults
    // give the same text (the second read has room for 4 characters only).
    const wchar_t* ini = IniFile();
    bool present = false;
    if (ini) {
        wchar_t probe[5];
        GetPrivateProfileStringW(link, value, L"1", buffer, room, ini);
        GetPrivateProfileStringW(link, value, L"2", probe, 5, ini);
        present = wcscmp(buffer, probe) == 0;
    }
    if (!present) {
        const wchar_t* text = def ? def : L"";
        *size = CopyCut(buffer, room, text, wcslen(text));
        return 1;
    }
    *size = static_cast<uint32_t>(wcslen(buffer));
    // Moved once: the INI key goes only when the registry holds the value now.
    if (SetLinkSettingString(link, value, buffer))
        WritePrivateProfileStringW(link, value, nullptr, ini);
    return 1;
}

extern "C" uint32_t __cdecl GetLinkSettingInt(const wchar_t* link, const wchar_t* value, int def, int* result)
{
    if (!IsName(link) || !IsName(value) || !result || !IsWritableBuffer(result, sizeof *result)) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    DWORD type = 0;
    std::vector<BYTE> bytes;
    if (ReadStored(link, value, type, bytes) && type == REG_DWORD && bytes.size() <= sizeof(int)) {
        int number = 0;
        memcpy(&number, bytes.data(), bytes.size());
        *result = number;
        return 1;
    }
    const wchar_t* ini = IniFile();
    if (ini) {
        UINT a = GetPrivateProfileIntW(link, value, 0, ini);
        UINT b = GetPrivateProfileIntW(link, value, 1, ini);
        if (a == b) {
            *result = static_cast<int>(a);
            if (SetLinkSettingInt(link, value, static_cast<int>(a)))
                WritePrivateProfileStringW(link, value, nullptr, ini);
            return 1;
        }
    }
    *result = def;
    return 1;
}

extern "C" uint32_t __cdecl SetLinkSettingString(const wchar_t* link, const wchar_t* value, const wchar_t* text)
{
    if (!IsName(link) || !IsName(value) || !text || !IsReadableString(text)) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    size_t len = wcsnlen(text, kMaxCheckedStringChars);
    if (len >= kMaxCheckedStringChars) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    // A text that was readable only up to the limit is stored with a terminator of our own.
    std::wstring copy(text, len);
    return WriteStored(link, value, REG_SZ, copy.c_str(), static_cast<DWORD>((len + 1) * sizeof(wchar_t)));
}

extern "C" uint32_t __cdecl SetLinkSettingInt(const wchar_t* link, const wchar_t* value, int number)
{
    if (!IsName(link) || !IsName(value)) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    return WriteStored(link, value, REG_DWORD, &number, sizeof number);
}

extern "C" uint32_t __cdecl DeleteLinkSetting(const wchar_t* link, const wchar_t* value)
{
    if (!IsName(link) || (value && !IsName(value))) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    wchar_t path[kSettingsPathChars];
    if (!KeyPath(link, path))
        return 0;
    const wchar_t* ini = IniFile();
    if (value) {
        if (RegValueOps* v = Init_RegValue(0, path, value, 0)) {
            v->Delete(v);
            v->Destroy(&v);
        }
        if (ini)
            WritePrivateProfileStringW(link, value, nullptr, ini);
    } else {
        if (RegSectionOps* s = Init_RegSection(0, path)) {
            s->DeleteKey(s);
            s->Destroy(&s);
        }
        if (ini)
            WritePrivateProfileStringW(link, nullptr, nullptr, ini);
    }
    return 1;
}

extern "C" const wchar_t* __cdecl GetLinkSettingsBase()
{
    if (!g_base[0])
        wcscpy(g_base, kDefaultBase);
    return g_base;
}

extern "C" uint32_t __cdecl SetLinkSettingsBase(const wchar_t* base)
{
    if (!base) {
        g_base[0] = 0;
        return 1;
    }
    if (!IsReadableString(base) || wcsnlen(base, kSettingsBaseChars) >= kSettingsBaseChars) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    wcscpy(g_base, base);
    return 1;
}

} // namespace qiv

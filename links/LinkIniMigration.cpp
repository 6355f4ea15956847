// The legacy INI file "qivlink.ini" moved into the user's registry when it changed since the last
// migration, and the diagnostic trace of the imports of a module file that failed to load.
#include "links/LinkLoader.h"
#include "links/LinkPaths.h"
#include "readers/ModuleFile.h"
#include "core/Guard.h"
#include "RegFactories.h"
#include "TQDebug.h"
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <initializer_list>

namespace qiv {
namespace {

// The bare name makes the profile functions look in the Windows folder, which is why
// IsLinkIniNewer() builds its path from that folder too.
const wchar_t kIni[] = L"qivlink.ini";
const wchar_t kEasyLinksKey[] = L"SOFTWARE\\CORVANTA\\PersistentData\\EasyLinks";
const wchar_t kFormerEasyLinksKey[] = L"SOFTWARE\\Brintarel\\PersistentData\\EasyLinks";
const wchar_t kReadTimeKey[] = L"PersistentData\\EasyLinks\\LastReadTime";
// Room for a list of names, each ended by a null and the whole by one more. A list too long for it
// is cut but still ends in two nulls, so the loops over it stop inside the buffer.
constexpr DWORD kKeyListChars = 5000;
constexpr DWORD kValueChars = 255;   // 254 characters and the terminator

void WriteText(int selector, const wchar_t* key, const wchar_t* name, const wchar_t* text)
{
    if (RegKeyOps* v = Init_RegKeyStr(selector, key, name, L"")) {
        v->SetText(v, text);
        v->Destroy(&v);
    }
}

// A "reg_key" loses a trailing verb path of its server registration.
void CutRegKeySuffix(wchar_t* value)
{
    // The suffix must start at the first backslash: "Paint\shell\open\command" becomes "Paint",
    // while "Paint\1\shell\open\command" stays whole because the compared rest begins with "\1".
    wchar_t* slash = wcschr(value, L'\\');
    if (!slash)
        return;
    for (const wchar_t* suffix :
         {L"\\protocol\\StdFileEditing\\server", L"\\shell\\open\\command", L"\\shell\\print\\command"})
        if (_wcsicmp(slash, suffix) == 0) {
            *slash = 0;
            return;
        }
}

// With list set, the key names of the section are themselves names of sections, and each is
// migrated by a second call with list off, so the recursion is one level deep. A key "Foo" in
// [IniExeLink] thus sends the values of [Foo] to base\Image\Foo; the value beside "Foo" is not
// read.
void MigrateIniSection(const wchar_t* section, const wchar_t* base, const wchar_t* kind, bool list)
{
    wchar_t* keys = static_cast<wchar_t*>(calloc(kKeyListChars, sizeof(wchar_t)));
    if (!keys)
        return;
    GetPrivateProfileStringW(section, nullptr, L"", keys, kKeyListChars, kIni);
    if (list) {
        for (const wchar_t* k = keys; *k; k += wcslen(k) + 1)
            MigrateIniSection(k, base, kind, false);
        free(keys);
        return;
    }
    wchar_t keyPath[MAX_PATH];
    // An empty or absent section needs no path: the loop below then does not run and keyPath is
    // never read.
    if (keys[0] && !FormatPath(keyPath, MAX_PATH, L"%s\\%s\\%s", base, kind, section)) {
        TracePrintf(L"MigrateIniSection(): key path of \"%s\" too long, skipped\n", section);
        free(keys);
        return;
    }
    for (const wchar_t* k = keys; *k; k += wcslen(k) + 1) {
        wchar_t value[kValueChars] = L"";
        GetPrivateProfileStringW(section, k, L"", value, kValueChars, kIni);
        if (_wcsicmp(k, L"reg_key") == 0)
            CutRegKeySuffix(value);
        WriteText(0, keyPath, k, value);
    }
    free(keys);
}

void MigrateIniSatelliteLinks()
{
    wchar_t* sections = static_cast<wchar_t*>(calloc(kKeyListChars, sizeof(wchar_t)));
    if (!sections)
        return;
    GetPrivateProfileSectionNamesW(sections, kKeyListChars, kIni);
    for (const wchar_t* s = sections; *s; s += wcslen(s) + 1) {
        wchar_t path[kValueChars] = L"";
        GetPrivateProfileStringW(s, L"LinkPath", L"", path, kValueChars, kIni);
        // This walks every section of the file, so those without a LinkPath are passed over.
        if (!path[0])
            continue;
        wchar_t key[MAX_PATH];
        if (!FormatPath(key, MAX_PATH, L"%s\\%s\\%s", L"PersistentData", L"SatelliteLinks", s)) {
            TracePrintf(L"MigrateIniSatelliteLinks(): key path of \"%s\" too long, skipped\n", s);
            continue;
        }
        WriteText(2, key, L"LinkPath", path);
    }
    free(sections);
}

// Keeps the time of the migration, not that of the INI file, as two 32-bit halves. Both this clock
// and a file's last write time are UTC, so IsLinkIniNewer() can compare them directly.
void StoreLinkIniReadTime()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    if (RegKeyOps* low = Init_RegKeyInt(2, kReadTimeKey, L"lowdate", 0)) {
        low->SetNumber(low, static_cast<int>(now.dwLowDateTime));
        low->Destroy(&low);
    }
    if (RegKeyOps* high = Init_RegKeyInt(2, kReadTimeKey, L"highdate", 0)) {
        high->SetNumber(high, static_cast<int>(now.dwHighDateTime));
        high->Destroy(&high);
    }
}

void CopyFormerEasyLinks(const wchar_t* former, const wchar_t* maker)
{
    RegSectionOps* from = Init_RegSection(1, former);
    RegSectionOps* to = Init_RegSection(0, maker);
    if (from && to && from->IsExist(from))
        to->CopyFrom(to, from);
    if (from)
        from->Destroy(&from);
    if (to)
        to->Destroy(&to);
}

} // namespace

// Answers 1 when the file was written after the stored time or that time can't be opened, 0 when
// it wasn't or no file is found, and -1 when its path can't be built. MigrateLinkIni() stops on 0
// alone, so -1 migrates as well.
int IsLinkIniNewer()
{
    RegKeyOps* low = Init_RegKeyInt(2, kReadTimeKey, L"lowdate", 0);
    RegKeyOps* high = Init_RegKeyInt(2, kReadTimeKey, L"highdate", 0);
    if (!low || !high) {
        if (low)
            low->Destroy(&low);
        if (high)
            high->Destroy(&high);
        return 1;
    }
    FILETIME stored;
    // The halves were stored as signed numbers; the cast restores the bits, so -1 is 0xFFFFFFFF
    // again. Two zero halves mean the year 1601, so a file written since then counts as newer.
    stored.dwLowDateTime = static_cast<DWORD>(low->GetNumber(low));
    stored.dwHighDateTime = static_cast<DWORD>(high->GetNumber(high));
    low->Destroy(&low);
    high->Destroy(&high);

    wchar_t folder[MAX_PATH];
    UINT n = GetWindowsDirectoryW(folder, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return -1;
    wchar_t path[MAX_PATH];
    if (!JoinPath(path, MAX_PATH, folder, kIni))
        return -1;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(path, &found);
    if (find == INVALID_HANDLE_VALUE)
        return 0;
    FindClose(find);
    return CompareFileTime(&found.ftLastWriteTime, &stored) > 0 ? 1 : 0;
}

void MigrateLinkIni()
{
    RegSectionOps* user = Init_RegSection(0, kEasyLinksKey);
    // Looked up before the INI sections are written, because those writes create keys below this
    // one and would hide that it was missing. If the section can't be opened, nothing is copied.
    const bool missing = user && !user->IsExist(user);
    if (user)
        user->Destroy(&user);
    if (missing)
        CopyFormerEasyLinks(kFormerEasyLinksKey, kEasyLinksKey);
    if (IsLinkIniNewer() == 0)
        return;
    MigrateIniSection(L"IniExeLink", kEasyLinksKey, L"Image", true);
    MigrateIniSection(L"IniTextLink", kEasyLinksKey, L"Text", true);
    MigrateIniSection(L"IniFaxLink", kEasyLinksKey, L"Fax", true);
    MigrateIniSection(L"IniVbLink", kEasyLinksKey, L"VisualBasic", true);
    MigrateIniSatelliteLinks();
    MigrateIniSection(L"OCRVendor", L"SOFTWARE\\CORVANTA\\PersistentData", L"OCRVendor", true);
    // Comes last: a run that ends before this line leaves the old time in place, and the next call
    // migrates again.
    StoreLinkIniReadTime();
}

// ---- Import trace ------------------------------------------------------------------------------

void TraceModuleImports(const wchar_t* path)
{
    TracePrintf(L"Imports for \"%s\":\n", path ? path : L"");
    HANDLE file = path ? CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)
                       : INVALID_HANDLE_VALUE;
    if (file == INVALID_HANDLE_VALUE) {
        TracePrintf(L"Error: Unable to open file.\n");
        return;
    }
    // An empty file fails here, since Windows can't map a file of zero length.
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (!mapping) {
        TracePrintf(L"Error: Unable to create file mapping.\n");
        CloseHandle(file);
        return;
    }
    const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    if (!view) {
        TracePrintf(L"Error: Unable to map view of file.\n");
        CloseHandle(mapping);
        CloseHandle(file);
        return;
    }
    const auto* base = static_cast<const uint8_t*>(view);
    const size_t size = GetFileSize(file, nullptr);
    if (size < 2 || base[0] != 'M' || base[1] != 'Z') {
        TracePrintf(L"Error: Bad file header signature.\n");
    } else {
        // Static to keep 256 entries off the stack, so two threads must not trace at once.
        static ImportName names[256];
        size_t count = 0;
        ImportWalk walk = ImportWalk::InvalidFormat;
        // Every offset is checked against the size; the guard stays for a file that shrinks
        // under the mapping.
        if (GuardedCall([&] { walk = WalkImports(base, size, names, 256, &count); }))
            walk = ImportWalk::InvalidFormat;
        // Names read before a bad descriptor are still listed.
        for (size_t i = 0; i < count; ++i) {
            wchar_t name[MAX_PATH], full[MAX_PATH];
            // A name that can't be converted or doesn't fit becomes empty and is listed as not
            // found.
            if (!MultiByteToWideChar(CP_ACP, 0, names[i].text, -1, name, MAX_PATH))
                name[0] = 0;
            // This searches the system's usual folders by name without loading anything; a file
            // found here can still fail to load.
            if (name[0] && SearchPathW(nullptr, name, nullptr, MAX_PATH, full, nullptr))
                TracePrintf(L"\tFound \"%s\"\n", full);
            else
                TracePrintf(L"\tCan't find: \"%s\"\n", name);
        }
        switch (walk) {
        case ImportWalk::InvalidFormat:
            TracePrintf(L"Error: Invalid file format.\n");
            break;
        case ImportWalk::NotPe:
            TracePrintf(L"Error: File not in Portable Executable (PE) format.\n");
            break;
        case ImportWalk::NoImportRva:
            TracePrintf(L"Error: Unable to locate importsStartRVA.\n");
            break;
        case ImportWalk::NoImportSection:
            TracePrintf(L"Error: Unable to locate imports section.\n");
            break;
        case ImportWalk::Done:
            break;
        }
    }
    UnmapViewOfFile(view);
    CloseHandle(mapping);
    CloseHandle(file);
}

} // namespace qiv

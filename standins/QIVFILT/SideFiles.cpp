/*
 * Derives the side files' names from the module's own path, so copies under different paths keep
 * separate settings and logs. Each call opens and closes its file, and nothing is cached in
 * between. When the settings cannot be opened the map is empty, and SettingNumber then answers its
 * fallback.
 */
#include "standins/QIVFILT/SideFiles.h"
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace qivfilt {

std::wstring OwnPath(const wchar_t* suffix)
{
    HMODULE self = nullptr;
    // The address of this function identifies the module it runs in; the reference count stays
    // unchanged, so no FreeLibrary is due.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&OwnPath), &self);
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(self, path, MAX_PATH);
    return std::wstring(path) + suffix;
}

void AppendLine(const std::string& line, const wchar_t* suffix)
{
    FILE* f = _wfopen(OwnPath(suffix).c_str(), L"ab");
    if (!f)
        return;
    fputs(line.c_str(), f);
    fputs("\n", f);
    fclose(f);
}

std::string LogText(const wchar_t* text, char blank, const char* ifNull)
{
    if (!text)
        return ifNull;
    std::string out;
    for (; *text; ++text)
        out += *text == L' ' ? blank : *text < 128 ? char(*text) : '?';
    return out;
}

SideSettings ReadSettings(char tag)
{
    SideSettings out;
    FILE* f = _wfopen(OwnPath(L".cfg").c_str(), L"rb");
    if (!f)
        return out;
    char line[1024];
    while (fgets(line, sizeof line, f)) {
        line[strcspn(line, "\r\n")] = 0;
        if (line[0] != tag || line[1] != '|')
            continue;
        const char* key = line + 2;
        // Only the first bar after the key separates, so "path|a|b" gives the value "a|b".
        if (const char* bar = strchr(key, '|'))
            out[std::string(key, bar)] = bar + 1;
    }
    fclose(f);
    return out;
}

long SettingNumber(const SideSettings& settings, const char* key, long fallback)
{
    const auto it = settings.find(key);
    return it == settings.end() || it->second.empty() ? fallback : strtol(it->second.c_str(), nullptr, 0);
}

} // namespace qivfilt

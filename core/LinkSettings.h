// Per-link settings: one registry key per link and product variant below the current user's
// base key ("Software\Corvanta\Tessarine\LinkSettings" unless a link set another), with the
// one-time move of a setting that only the host's INI file holds (section: the link's name, key:
// the value's name) into the registry.
//
// Sizes of text buffers count characters everywhere: the size a caller gives is the room of its
// buffer, the size answered the length of the text it holds (without the terminator).
#pragma once
#include <windows.h>
#include <stdint.h>

namespace qiv {

constexpr size_t kSettingsBaseChars = 2048;   // room of the base key text
constexpr size_t kSettingsPathChars = 256;    // room of a link's settings key path

extern "C" {
uint32_t __cdecl GetLinkSettingsPath(const wchar_t* link, wchar_t* buffer, uint32_t* size);            // 113
uint32_t __cdecl GetLinkSettingString(const wchar_t* link, const wchar_t* value, const wchar_t* def,
                                      wchar_t* buffer, uint32_t* size);                                 // 114
uint32_t __cdecl GetLinkSettingInt(const wchar_t* link, const wchar_t* value, int def, int* result);     // 115
uint32_t __cdecl SetLinkSettingString(const wchar_t* link, const wchar_t* value, const wchar_t* text);   // 116
uint32_t __cdecl SetLinkSettingInt(const wchar_t* link, const wchar_t* value, int number);              // 117
uint32_t __cdecl DeleteLinkSetting(const wchar_t* link, const wchar_t* value);                          // 118
const wchar_t* __cdecl GetLinkSettingsBase();                                                           // 121
uint32_t __cdecl SetLinkSettingsBase(const wchar_t* base);                                              // 122
}

// The settings subkey of the host's variant: "Kq" for 2, "Jd" for 4, else "Default".
const wchar_t* LinkSettingsVariant();

} // namespace qiv

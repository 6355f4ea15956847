// The plug-in stand-in's files beside its own copy, "<its own path><suffix>": the side file of
// settings (".cfg"), the call log (".log") and the notes of its loads (".loads").
#pragma once
#include <map>
#include <string>

namespace qivfilt {

// The path of this copy of the plug-in with `suffix` added.
std::wstring OwnPath(const wchar_t* suffix);
// Appends `line` and a line end to the file of `suffix`.
void AppendLine(const std::string& line, const wchar_t* suffix = L".log");
// A text as the log writes it: characters above 127 as '?', blanks as `blank`, NULL as `ifNull`.
std::string LogText(const wchar_t* text, char blank = ' ', const char* ifNull = "");
// The settings of the side file's lines "<tag>|<key>|<value>"; a later line of a key wins.
typedef std::map<std::string, std::string> SideSettings;
SideSettings ReadSettings(char tag);
// A setting read as a number (decimal, or hexadecimal after "0x"); `fallback` when not set.
long SettingNumber(const SideSettings& settings, const char* key, long fallback);

} // namespace qivfilt

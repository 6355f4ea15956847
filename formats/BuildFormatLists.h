// The format lists of the compatibility build, which has no converter server
// (compat/BuildFormatLists.cpp): the NULL-terminated lists of the filter plug-ins, native entry
// first. They stay owned by the build: the registry hands them back with FreeBuildFormatLists.
#pragma once
#include <stdint.h>

namespace qiv {

// False when the lists cannot be built (the caller still calls FreeBuildFormatLists).
bool ReadBuildFormatLists(wchar_t**& exportNames, wchar_t**& exportExts, uint32_t& exportCount,
                          wchar_t**& importNames, wchar_t**& importExts, uint32_t& importCount,
                          wchar_t**& shownImportNames);
void FreeBuildFormatLists();

struct FormatValues;
// The four numbers of a format the build's lists hold (the export formats looked at first); false
// for a name they do not hold.
bool FindBuildFormatValues(const wchar_t* name, FormatValues* out);

} // namespace qiv

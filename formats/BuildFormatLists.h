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

} // namespace qiv

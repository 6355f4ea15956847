// The format lists of the compatibility build, which has no converter server
// (compat/BuildFormatLists.cpp): NULL-terminated heap arrays of names and extensions, each entry
// a heap copy. The format registry adds the built-in native names itself.
#pragma once
#include <stdint.h>

namespace qiv {

// False when the lists cannot be made (the caller frees what was filled).
bool ReadBuildFormatLists(wchar_t**& exportNames, wchar_t**& exportExts, uint32_t& exportCount,
                          wchar_t**& importNames, wchar_t**& importExts, uint32_t& importCount);

} // namespace qiv

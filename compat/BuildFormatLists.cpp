// The compatibility build's format lists. The formats of the filter plug-ins are added here when
// the build finds them; until then the lists are empty and only the built-in native names are
// known.
#include "formats/BuildFormatLists.h"
#include "core/Memory.h"

namespace qiv {

bool ReadBuildFormatLists(wchar_t**& exportNames, wchar_t**& exportExts, uint32_t& exportCount,
                          wchar_t**& importNames, wchar_t**& importExts, uint32_t& importCount)
{
    exportCount = importCount = 0;
    exportNames = static_cast<wchar_t**>(AllocHeapZeroed(sizeof(wchar_t*)));
    exportExts = static_cast<wchar_t**>(AllocHeapZeroed(sizeof(wchar_t*)));
    importNames = static_cast<wchar_t**>(AllocHeapZeroed(sizeof(wchar_t*)));
    importExts = static_cast<wchar_t**>(AllocHeapZeroed(sizeof(wchar_t*)));
    return exportNames && exportExts && importNames && importExts;
}

} // namespace qiv

// The compatibility build's format lists: those the filter plug-ins of the utilities folder fill.
#include "formats/BuildFormatLists.h"
#include "compat/FilterPlugins.h"
#include "formats/FormatRegistry.h"

namespace qiv {

bool ReadBuildFormatLists(wchar_t**& exportNames, wchar_t**& exportExts, uint32_t& exportCount,
                          wchar_t**& importNames, wchar_t**& importExts, uint32_t& importCount,
                          wchar_t**& shownImportNames)
{
    exportNames = exportExts = importNames = importExts = shownImportNames = nullptr;
    exportCount = importCount = 0;
    if (!ScanFilterPlugins())
        return false;
    const FilterLists& lists = CurrentFilterLists();
    if (!lists.exportNames || !lists.exportExts || !lists.importNames || !lists.importExts ||
        !lists.shownImportNames)
        return false;
    exportNames = lists.exportNames;
    exportExts = lists.exportExts;
    importNames = lists.importNames;
    importExts = lists.importExts;
    shownImportNames = lists.shownImportNames;
    exportCount = lists.exportCount;
    importCount = lists.importCount;
    return true;
}

// The record of the plug-in that selecting the format would bind: the first descriptor from the
// head that lists it.
bool FindBuildFormatValues(const wchar_t* name, FormatValues* out)
{
    const FilterFormatRecord* r = FindFilterRecord(name, FD_Export);
    if (!r)
        r = FindFilterRecord(name, FD_Import);
    if (!r)
        return false;
    *out = FormatValues{{r->typeMask, r->multiPage, r->resolution, r->exportClass}};
    return true;
}

void FreeBuildFormatLists()
{
    FreeFilterLists();
}

} // namespace qiv

// The filter plug-ins of the compatibility build: the ".flt" libraries of the utilities folder,
// asked which formats they offer, the five format lists they fill, and the binding of the one
// plug-in that converts the format asked for.
#pragma once
#include <windows.h>
#include <stdint.h>

namespace qiv {

// The plug-in's four answers about one of its formats (0 when it does not answer).
struct FilterFormatRecord {
    uint32_t typeMask;      // 64: ImgType mask of the rows
    uint32_t multiPage;     // 8
    uint32_t resolution;    // 32: resolutions in dots per inch in the pixels-per-metre fields
    uint32_t exportClass;   // 128: non-zero class 6, zero class 7
};

struct FilterDescriptor {
    FilterDescriptor* next;
    wchar_t* path;
    uint32_t* exportIndexes;          // NULL-terminated; NULL: none
    uint32_t* importIndexes;
    FilterFormatRecord* exportRecords;
    FilterFormatRecord* importRecords;
};

enum FilterDirection : uint32_t { FD_Export = 0, FD_Import = 1 };

// The text of the hidden import format name: in the import list, never shown.
constexpr uint32_t kHiddenImportNameText = 4118;

// The five NULL-terminated lists; index 0 holds the native entry.
struct FilterLists {
    wchar_t** exportNames;
    wchar_t** exportExts;
    wchar_t** importNames;
    wchar_t** importExts;
    wchar_t** shownImportNames;
    uint32_t exportCount, importCount;   // entries, the native one included
};

// Builds the lists and descriptors: 1, or 0 (the caller frees what was made).
uint32_t ScanFilterPlugins();
uint32_t RegisterFilterPlugin(const wchar_t* path);
uint32_t AddBuiltInFilterFormats();
// The name under which a plug-in's format is listed; *alias is 1 when it was renamed.
const wchar_t* CanonicalFilterName(const wchar_t* name, uint32_t* alias);
// The ImgType mask of the rows an export format takes: 1 and *mask, or 0 (*mask 0) for a name
// no plug-in exports.
uint32_t ExportFormatTypeMask(const wchar_t* name, uint32_t* mask);
// 1 when the name is exactly the executable kind's (text 149), respectively the HTML kind's (161).
uint32_t IsExeKindName(const wchar_t* name);
uint32_t IsHtmlKindName(const wchar_t* name);
// The record of the format of that direction that selecting it binds (the first descriptor from
// the head that lists the name), or NULL.
const FilterFormatRecord* FindFilterRecord(const wchar_t* name, uint32_t direction);
uint32_t SelectExportFilter(const wchar_t* name);
uint32_t SelectImportFilter(const wchar_t* name);
uint32_t BindFilter(FilterDescriptor* descriptor, uint32_t direction, const wchar_t* name, uint32_t index);
void UnbindFilter();
// Unbinds and frees the lists and descriptors.
void FreeFilterLists();

const FilterLists& CurrentFilterLists();
const FilterDescriptor* FilterDescriptors();

struct BoundFilter {
    const FilterDescriptor* descriptor;
    HMODULE module;
    FARPROC exportImage, importImage;
    uint32_t direction, index;
    const wchar_t* name;
    uint32_t resolution;
};
const BoundFilter& CurrentBoundFilter();

// The bound plug-in's entry of one direction with its format index and resolution flag, its
// module held loaded while the holder lives: a progress function may pump messages, and a nested
// conversion rebind (and free) the plug-in meanwhile.
struct PinnedFilter {
    FARPROC entry = nullptr;
    uint32_t index = 0;
    uint32_t resolution = 0;
    HMODULE pin = nullptr;

    PinnedFilter() = default;
    PinnedFilter(const PinnedFilter&) = delete;
    PinnedFilter& operator=(const PinnedFilter&) = delete;
    ~PinnedFilter();
    // False when no plug-in is bound for `direction` or its module cannot be held.
    bool Take(uint32_t direction);
};

} // namespace qiv

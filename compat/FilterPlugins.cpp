/*
 * Builds the lists of import and export formats at start-up and later loads the plug-in that
 * converts a chosen format. ScanFilterPlugins seeds the lists with the native format, asks each
 * plug-in in the utilities folder for its formats, adds the built-in ones and derives the shown
 * import names. Each plug-in is unloaded after answering; its descriptor keeps the path, the list
 * positions and the per-format records. Selecting a name searches the descriptors, reloads the
 * matching plug-in and records it in g_bound, which holds one plug-in at a time. FreeFilterLists
 * undoes all of it.
 */
#include "compat/FilterPlugins.h"
#include "core/Bind.h"
#include "core/Checks.h"
#include "core/Errors.h"
#include "core/Guard.h"
#include "core/Memory.h"
#include "core/TempFiles.h"
#include "formats/FormatRegistry.h"
#include "links/LinkLoader.h"
#include "RegFactories.h"
#include <string.h>
#include <wchar.h>

namespace qiv {
namespace {

// MSG_NoFilterForFormat goes through ReportLinkError when a selection finds no plug-in; the other
// three are shown directly while scanning or binding.
enum FilterMessage : uint32_t {
    MSG_FilterUnusable = 4014,     // with the plug-in's path
    MSG_NoFilterFound = 4015,
    MSG_NoUtilitiesSetting = 4016,
    MSG_NoFilterForFormat = 4020,
};
constexpr uint32_t kNativeNameText = 4088;
constexpr uint32_t kTiffNameText = 4124;
constexpr uint32_t kExeNameText = 149;
constexpr uint32_t kHtmlNameText = 161;

constexpr uint32_t kNameChars = 256;
constexpr uint32_t kExtChars = 10;
// No plug-in's answer makes more formats than this in one direction.
constexpr uint32_t kMaxFormatsPerFilter = 1024;

// Each value is a separate question put to the plug-in, one per call; the code never combines them
// as flags.
enum InfoQuestion : uint32_t {
    IQ_Count = 1, IQ_Name = 2, IQ_Extension = 4, IQ_MultiPage = 8, IQ_Resolution = 32, IQ_TypeMask = 64,
    IQ_ExportClass = 128,
};
// The meaning of size depends on the question: characters for the name (256) and the extension
// (10), bytes for the numeric answers (4). IQ_Count is asked with index 0.
typedef void(__cdecl* GetInfoFn)(uint32_t what, uint32_t direction, uint32_t index, void* buffer, uint32_t size);

const wchar_t kNativeExt[] = L".QIV";
// One static buffer stands as entry 0 of three name lists, so FreeList recognises it by address
// and must not hand it to the heap.
wchar_t g_nativeName[kNameChars];

FilterLists g_lists = {};
FilterDescriptor* g_descriptors = nullptr;
// The name in here is borrowed from a format list, so the binding must be dropped before the lists
// are freed.
BoundFilter g_bound = {};

wchar_t* Dup(const wchar_t* s)
{
    const size_t n = wcslen(s) + 1;
    wchar_t* copy = static_cast<wchar_t*>(AllocHeapZeroed(uint32_t(n * sizeof(wchar_t))));
    if (copy)
        memcpy(copy, s, n * sizeof(wchar_t));
    return copy;
}

// Appends an entry to a NULL-terminated list of `count` entries.
bool Append(wchar_t**& list, uint32_t count, wchar_t* entry)
{
    void* holder = list;
    // Two slots beyond count: one for the entry, one for the terminator. With count 3 the list
    // grows to 5 slots, entry at 3 and NULL at 4.
    if (!entry || !ReallocHeap(&holder, (count + 2) * sizeof(wchar_t*)))
        return false;
    list = static_cast<wchar_t**>(holder);
    list[count] = entry;
    list[count + 1] = nullptr;
    return true;
}

// Appends a name and its extension (heap copies) to one direction's lists.
bool AppendFormat(uint32_t direction, const wchar_t* name, const wchar_t* ext, uint32_t* index)
{
    // References to the chosen direction's members, so that the reallocated pointers and the new
    // count land in g_lists itself.
    wchar_t**& names = direction == FD_Import ? g_lists.importNames : g_lists.exportNames;
    wchar_t**& exts = direction == FD_Import ? g_lists.importExts : g_lists.exportExts;
    uint32_t& count = direction == FD_Import ? g_lists.importCount : g_lists.exportCount;
    wchar_t* n = Dup(name);
    wchar_t* e = Dup(ext);
    if (!n || !e || !Append(exts, count, e)) {
        FreeHeap(n);
        FreeHeap(e);
        return false;
    }
    // Names and extensions are parallel lists sharing one count. If the name cannot be added, the
    // extension just stored is cut off again, and count moves on only once both are in place.
    if (!Append(names, count, n)) {
        FreeHeap(n);
        exts[count] = nullptr;
        FreeHeap(e);
        return false;
    }
    if (index)
        *index = count;
    ++count;
    return true;
}

void FreeList(wchar_t**& list)
{
    if (!list)
        return;
    // Stops at the first NULL, so a list abandoned half-built by a failed allocation is freed
    // correctly too.
    for (wchar_t** at = list; *at; ++at)
        if (*at != g_nativeName)
            FreeHeap(*at);
    FreeHeap(list);
    list = nullptr;
}

// Puts the native format at position 0 of every list. That also keeps 0 free to end the plug-ins'
// index arrays, since no plug-in format can ever get that position.
bool MakeFirstEntries()
{
    if (!LoadLibString(kNativeNameText, g_nativeName, sizeof g_nativeName))
        g_nativeName[0] = 0;
    wchar_t*** names[] = {&g_lists.exportNames, &g_lists.importNames, &g_lists.shownImportNames};
    for (wchar_t*** list : names) {
        *list = static_cast<wchar_t**>(AllocHeapZeroed(2 * sizeof(wchar_t*)));
        if (!*list)
            return false;
        (*list)[0] = g_nativeName;
    }
    wchar_t*** exts[] = {&g_lists.exportExts, &g_lists.importExts};
    for (wchar_t*** list : exts) {
        *list = static_cast<wchar_t**>(AllocHeapZeroed(2 * sizeof(wchar_t*)));
        // The extension is a heap copy, unlike the shared native name, because FreeList frees
        // every extension entry.
        if (!*list || !((*list)[0] = Dup(kNativeExt)))
            return false;
    }
    g_lists.exportCount = g_lists.importCount = 1;
    return true;
}

bool HasFltExtension(const wchar_t* name)
{
    const wchar_t* dot = wcsrchr(name, L'.');
    return dot && _wcsicmp(dot, L".flt") == 0;
}

// Accepts "\\server\share" and "C:\dir". Rejects "C:dir" and "\dir", which depend on the current
// folder or drive.
bool IsAbsoluteFolder(const wchar_t* p)
{
    if ((p[0] == L'\\' && p[1] == L'\\') || (p[0] == L'/' && p[1] == L'/'))
        return true;
    return iswalpha(p[0]) && p[1] == L':' && (p[2] == L'\\' || p[2] == L'/');
}

// The answer starts at 0, so a plug-in that writes nothing for a question counts as having
// answered 0.
uint32_t AskNumber(GetInfoFn info, uint32_t what, uint32_t direction, uint32_t index)
{
    uint32_t value = 0;
    GuardedCall([&] { info(what, direction, index, &value, sizeof value); });
    return value;
}

// Asks one direction's formats of a plug-in into the lists and the descriptor; false on no memory.
bool RegisterDirection(GetInfoFn info, FilterDescriptor* d, uint32_t direction)
{
    uint32_t count = AskNumber(info, IQ_Count, direction, 0);
    if (count > kMaxFormatsPerFilter)
        count = kMaxFormatsPerFilter;
    uint32_t*& indexes = direction == FD_Import ? d->importIndexes : d->exportIndexes;
    FilterFormatRecord*& records = direction == FD_Import ? d->importRecords : d->exportRecords;
    for (uint32_t i = 0; i < count; ++i) {
        wchar_t name[kNameChars] = {};
        wchar_t ext[kExtChars + 1] = {};
        // Stands as the extension when the plug-in supplies none.
        wcscpy(ext, L".*");
        GuardedCall([&] { info(IQ_Name, direction, i, name, kNameChars); });
        GuardedCall([&] { info(IQ_Extension, direction, i, ext, kExtChars); });
        // Both buffers are terminated here whatever the plug-in wrote; ext has one element more
        // than the size announced to the plug-in.
        name[kNameChars - 1] = 0;
        ext[kExtChars] = 0;
        FilterFormatRecord record = {};
        record.multiPage = AskNumber(info, IQ_MultiPage, direction, i);
        record.resolution = AskNumber(info, IQ_Resolution, direction, i);
        record.typeMask = AskNumber(info, IQ_TypeMask, direction, i);
        record.exportClass = AskNumber(info, IQ_ExportClass, direction, i);
        uint32_t listIndex = 0;
        if (!AppendFormat(direction, CanonicalFilterName(name, nullptr), ext, &listIndex))
            return false;
        void* holder = indexes;
        // Index arrays end with 0. A plug-in whose two formats land at list positions 4 and 5 gets
        // {4, 5, 0}. A plug-in with no formats keeps a null array, which the search loops test
        // for.
        if (!ReallocHeap(&holder, (i + 2) * sizeof(uint32_t)))
            return false;
        indexes = static_cast<uint32_t*>(holder);
        indexes[i] = listIndex;
        indexes[i + 1] = 0;
        holder = records;
        if (!ReallocHeap(&holder, (i + 1) * sizeof(FilterFormatRecord)))
            return false;
        records = static_cast<FilterFormatRecord*>(holder);
        records[i] = record;
    }
    return true;
}

// The position is not range-checked: it must come from the same descriptor's index array for the
// same direction, as records and indexes run in parallel.
const FilterFormatRecord* RecordAt(const FilterDescriptor* d, uint32_t direction, uint32_t position)
{
    const FilterFormatRecord* r = direction == FD_Import ? d->importRecords : d->exportRecords;
    return r ? &r[position] : nullptr;
}

// The descriptor and position that selecting the name binds; false when none lists it.
bool FindFilterFormat(const wchar_t* name, uint32_t direction, FilterDescriptor** found, uint32_t* position)
{
    wchar_t** list = direction == FD_Import ? g_lists.importNames : g_lists.exportNames;
    // Descriptors are prepended, so when two plug-ins list the same name the one registered last
    // wins. SelectFilter walks in the same order, which keeps the record found here in step with
    // the plug-in that gets bound.
    for (FilterDescriptor* d = g_descriptors; d && list && name; d = d->next) {
        const uint32_t* indexes = direction == FD_Import ? d->importIndexes : d->exportIndexes;
        for (uint32_t p = 0; indexes && indexes[p]; ++p)
            if (wcscmp(list[indexes[p]], name) == 0) {
                *found = d;
                *position = p;
                return true;
            }
    }
    return false;
}

uint32_t SelectFilter(const wchar_t* name, uint32_t direction)
{
    if (!name)
        return 0;
    // A repeated selection keeps the loaded plug-in. The direction must match as well, because the
    // same name can have another index and resolution in the other direction.
    if (g_bound.descriptor && g_bound.direction == direction && g_bound.name && wcscmp(g_bound.name, name) == 0)
        return 1;
    wchar_t** list = direction == FD_Import ? g_lists.importNames : g_lists.exportNames;
    for (FilterDescriptor* d = g_descriptors; d && list; d = d->next) {
        const uint32_t* indexes = direction == FD_Import ? d->importIndexes : d->exportIndexes;
        for (uint32_t p = 0; indexes && indexes[p]; ++p)
            if (wcscmp(list[indexes[p]], name) == 0)
                return BindFilter(d, direction, list[indexes[p]], p);
    }
    ReportLinkError(MSG_NoFilterForFormat);
    return 0;
}

} // namespace

const FilterLists& CurrentFilterLists() { return g_lists; }
const FilterDescriptor* FilterDescriptors() { return g_descriptors; }
const BoundFilter& CurrentBoundFilter() { return g_bound; }

// Copies what a conversion needs and takes its own reference on the module, so the code stays
// loaded even if another selection unbinds the plug-in meanwhile. An object that already holds a
// pin refuses a second one.
bool PinnedFilter::Take(uint32_t direction)
{
    const FARPROC bound = direction == FD_Import ? g_bound.importImage : g_bound.exportImage;
    // Without the unchanged-refcount flag this call raises the module's reference count; the
    // destructor's FreeLibrary gives that reference back.
    if (pin || !bound || g_bound.direction != direction ||
        !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(bound), &pin))
        return false;
    entry = bound;
    index = g_bound.index;
    resolution = g_bound.resolution;
    return true;
}

PinnedFilter::~PinnedFilter()
{
    if (pin)
        FreeLibrary(pin);
}

// Returns either the caller's pointer or a static string, so there is nothing to free and the
// result lives as long as the input. A null name comes back as null with alias 0.
const wchar_t* CanonicalFilterName(const wchar_t* name, uint32_t* alias)
{
    static const wchar_t kPlugInName[] = L"PICT MacIntosh (*.pct)";
    static const wchar_t kListedName[] = L"Macintosh PICT (*.pct)";
    const bool renamed = name && wcscmp(name, kPlugInName) == 0;
    if (alias)
        *alias = renamed ? 1 : 0;
    return renamed ? kListedName : name;
}

// A text that is missing or empty matches nothing, not even an empty name.
static uint32_t NameIsText(const wchar_t* name, uint32_t number)
{
    wchar_t text[kNameChars];
    return name && LoadLibString(number, text, sizeof text) && text[0] && wcscmp(name, text) == 0 ? 1 : 0;
}

uint32_t IsExeKindName(const wchar_t* name)
{
    return NameIsText(name, kExeNameText);
}

uint32_t IsHtmlKindName(const wchar_t* name)
{
    return NameIsText(name, kHtmlNameText);
}

// These formats belong to no descriptor, hence the null index: selecting one finds a plug-in only
// if some plug-in lists the same name. A missing text merely skips its format; 0 means out of
// memory.
uint32_t AddBuiltInFilterFormats()
{
    wchar_t text[kNameChars];
    if (LoadLibString(kTiffNameText, text, sizeof text) && text[0])
        if (!AppendFormat(FD_Import, text, L".TIF", nullptr) || !AppendFormat(FD_Export, text, L".TIF", nullptr))
            return 0;
    if (LoadLibString(kExeNameText, text, sizeof text) && text[0])
        if (!AppendFormat(FD_Import, text, L".EXE", nullptr))
            return 0;
    return 1;
}

// Returns 1 for a skipped or unusable plug-in too, so that one bad file does not end the scan; 0
// means that registering its formats failed.
uint32_t RegisterFilterPlugin(const wchar_t* path)
{
    const wchar_t* base = wcsrchr(path, L'\\');
    base = base ? base + 1 : path;
    if (_wcsnicmp(base, L"WQX", 3) == 0 || Is16BitModule(path) == 1)
        return 1;
    HMODULE module = LoadLibraryInOwnFolder(path);
    // Values below 32 are treated as load errors, which covers NULL.
    if (reinterpret_cast<uintptr_t>(module) < 32) {
        ShowMessageIdArg(MSG_FilterUnusable, path);
        return 1;
    }
    if (GetProcAddress(module, "RUXFILT_GetInfo")) {
        FreeLibrary(module);
        return 1;
    }
    FilterDescriptor* d = static_cast<FilterDescriptor*>(AllocHeapZeroed(sizeof(FilterDescriptor)));
    wchar_t* copy = d ? Dup(path) : nullptr;
    if (!copy) {
        FreeHeap(d);
        FreeLibrary(module);
        return 1;
    }
    // Linked in before any question is asked, so FreeFilterLists also releases what a failed
    // registration leaves behind.
    d->path = copy;
    d->next = g_descriptors;
    g_descriptors = d;
    auto info = reinterpret_cast<GetInfoFn>(GetProcAddress(module, "QivFilt_GetInfo"));
    if (!info || !IsEntryPointOf(info)) {
        ShowMessageIdArg(MSG_FilterUnusable, path);
        FreeLibrary(module);
        return 1;   // the descriptor stays, with no formats
    }
    const bool ok = RegisterDirection(info, d, FD_Import) && RegisterDirection(info, d, FD_Export);
    // Can be unloaded now: names and extensions were copied to the heap and the records hold plain
    // values. BindFilter loads it again from the path.
    FreeLibrary(module);
    return ok ? 1 : 0;
}

// Returns 0 when a list or a registration fails. Without the folder setting it reports that and
// returns 1 with just the native entries, leaving out the built-in formats as well.
uint32_t ScanFilterPlugins()
{
    if (!MakeFirstEntries())
        return 0;
    wchar_t folder[MAX_PATH] = {};
    bool haveSetting = false;
    if (RegKeyOps* ops = Init_RegKeyStr(3, L"Tessarine\\Directories", L"QivUtilities", L"")) {
        haveSetting = true;
        const wchar_t* t = ops->GetText ? ops->GetText(ops) : nullptr;
        // Leaves room for what is appended: at most 251 characters, a backslash and "*.flt" make
        // 257, plus the terminator. A longer setting leaves the folder empty, so nothing is
        // searched.
        if (t && wcslen(t) < MAX_PATH - 8)
            wcscpy(folder, t);
        ops->Destroy(&ops);
    }
    if (!haveSetting) {
        ShowMessageId(MSG_NoUtilitiesSetting);
        return 1;
    }
    // An empty or relative folder would be searched and loaded from the current folder.
    bool found = false;
    if (folder[0] && IsAbsoluteFolder(folder) && AppendBackslash(folder, MAX_PATH)) {
        const size_t folderChars = wcslen(folder);
        wchar_t pattern[MAX_PATH];
        wcscpy(pattern, folder);
        wcscat(pattern, L"*.flt");
        WIN32_FIND_DATAW fd;
        HANDLE find = FindFirstFileW(pattern, &fd);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                // The pattern also matches short-name aliases, longer extensions and folders.
                if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !HasFltExtension(fd.cFileName) ||
                    folderChars + wcslen(fd.cFileName) >= MAX_PATH)
                    continue;
                // Set before registration, so the "no filter" message stays away even if every
                // file found is then refused.
                found = true;
                wchar_t path[MAX_PATH];
                wcscpy(path, folder);
                wcscat(path, fd.cFileName);
                if (!RegisterFilterPlugin(path)) {
                    FindClose(find);
                    return 0;
                }
            } while (FindNextFileW(find, &fd));
            FindClose(find);
        }
    }
    if (!found)
        ShowMessageId(MSG_NoFilterFound);
    if (!AddBuiltInFilterFormats())
        return 0;
    wchar_t hidden[kNameChars];
    if (!LoadLibString(kHiddenImportNameText, hidden, sizeof hidden))
        hidden[0] = 0;
    // Position 0 already holds the native name. The hidden name leaves no gap: if it is import
    // entry 3 of 5, entries 1, 2 and 4 become shown entries 1, 2 and 3, so shown positions cannot
    // index the import lists.
    uint32_t shown = 1;
    for (uint32_t i = 1; i < g_lists.importCount; ++i) {
        if (hidden[0] && wcscmp(g_lists.importNames[i], hidden) == 0)
            continue;
        // A copy of its own, because each list is freed separately.
        if (!Append(g_lists.shownImportNames, shown, Dup(g_lists.importNames[i])))
            return 0;
        ++shown;
    }
    return 1;
}

// Answers from the stored records without loading a plug-in. The mask is 0 whenever the result is
// 0.
uint32_t ExportFormatTypeMask(const wchar_t* name, uint32_t* mask)
{
    if (mask)
        *mask = 0;
    EnsureFormatRegistry();
    if (!name || !mask)
        return 0;
    name = ResolveFormatAlias(name, false);
    if (!name)
        return 0;
    const wchar_t* native = GetExportFormatName(1);
    const wchar_t* variant34 = GetExportFormatName(34);
    // Formats not looked up in plug-in records get all six low bits (63 = 0x3F).
    if ((native && wcscmp(name, native) == 0) || (variant34 && wcscmp(name, variant34) == 0) || IsExeKindName(name)) {
        *mask = 63;
        return 1;
    }
    for (const FilterDescriptor* d = g_descriptors; d && g_lists.exportNames; d = d->next) {
        for (uint32_t p = 0; d->exportIndexes && d->exportIndexes[p]; ++p) {
            if (wcscmp(g_lists.exportNames[d->exportIndexes[p]], name) == 0) {
                const FilterFormatRecord* record = RecordAt(d, FD_Export, p);
                if (!record)
                    return 0;
                *mask = record->typeMask;
                return 1;
            }
        }
    }
    return 0;
}

// The record belongs to the descriptor; the pointer must not be used after FreeFilterLists.
const FilterFormatRecord* FindFilterRecord(const wchar_t* name, uint32_t direction)
{
    FilterDescriptor* d = nullptr;
    uint32_t position = 0;
    return FindFilterFormat(name, direction, &d, &position) ? RecordAt(d, direction, position) : nullptr;
}

uint32_t SelectExportFilter(const wchar_t* name) { return SelectFilter(name, FD_Export); }
uint32_t SelectImportFilter(const wchar_t* name) { return SelectFilter(name, FD_Import); }

// The name is stored as a pointer, not copied, so it must outlive the binding; SelectFilter
// therefore passes the list's string and not its caller's.
uint32_t BindFilter(FilterDescriptor* descriptor, uint32_t direction, const wchar_t* name, uint32_t index)
{
    if (!descriptor)
        return 0;
    // Changing only direction or format within the same plug-in keeps the module loaded, which is
    // why both entry points are fetched at load time.
    if (descriptor != g_bound.descriptor || !g_bound.module) {
        UnbindFilter();
        HMODULE module = LoadLibraryInOwnFolder(descriptor->path);
        if (reinterpret_cast<uintptr_t>(module) < 32) {
            ShowMessageIdArg(MSG_FilterUnusable, descriptor->path);
            return 0;
        }
        g_bound.module = module;
        g_bound.descriptor = descriptor;
        g_bound.exportImage = GetProcAddress(module, "QivFilt_ExportImage");
        g_bound.importImage = GetProcAddress(module, "QivFilt_ImportImage");
    }
    const FARPROC entry = direction == FD_Import ? g_bound.importImage : g_bound.exportImage;
    const FilterFormatRecord* record = RecordAt(descriptor, direction, index);
    if (!entry || !IsEntryPointOf(entry) || !record) {
        // Nothing of a plug-in that cannot convert stays bound.
        UnbindFilter();
        ShowMessageIdArg(MSG_FilterUnusable, descriptor->path);
        return 0;
    }
    g_bound.direction = direction;
    g_bound.index = index;
    g_bound.name = name;
    g_bound.resolution = record->resolution;
    return 1;
}

void UnbindFilter()
{
    if (g_bound.module)
        FreeLibrary(g_bound.module);
    g_bound = {};
}

// Unbinds first, since g_bound points at a descriptor and a list string. Clearing g_lists also
// zeroes the counts, so a new scan can start from nothing.
void FreeFilterLists()
{
    UnbindFilter();
    while (g_descriptors) {
        FilterDescriptor* d = g_descriptors;
        g_descriptors = d->next;
        FreeHeap(d->path);
        FreeHeap(d->exportIndexes);
        FreeHeap(d->importIndexes);
        FreeHeap(d->exportRecords);
        FreeHeap(d->importRecords);
        FreeHeap(d);
    }
    FreeList(g_lists.exportNames);
    FreeList(g_lists.exportExts);
    FreeList(g_lists.importNames);
    FreeList(g_lists.importExts);
    FreeList(g_lists.shownImportNames);
    g_lists = {};
}

} // namespace qiv

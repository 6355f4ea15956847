/*
 * Answers questions about import and export formats (names, extensions, page and class numbers)
 * from lists loaded on first use and kept in g_reg. A service calls EnsureLoaded, which goes
 * through EnsureFormatRegistry to LoadFormatRegistry; that loads the built-in and code names, then
 * the lists, from the COM server or, in the compatibility build, from ReadBuildFormatLists. The
 * helpers ending in Loaded do not load anything themselves, so they run after that step. When a
 * load fails, the built-in names still answer and the list services return short fallback lists.
 * FreeFormatCodeNames ends the cycle by blocking further loads, and LoadFormatCodeNames lifts the
 * block.
 */
#include "formats/FormatRegistry.h"
#include "core/Bind.h"
#include "core/Checks.h"
#include "core/Errors.h"
#include "core/Guard.h"
#include "core/InterimEntries.h"
#include "core/Memory.h"
#include "formats/BuildFormatLists.h"
#include "BuildSwitch.h"
#include <oleauto.h>
#include <map>
#include <string>
#include <string.h>
#include <wchar.h>

namespace qiv {

const CLSID CLSID_QivConverter = {0x1B7A3300, 0x3E64, 0x11D1, {0xB5, 0xFE, 0x00, 0xA0, 0x24, 0x08, 0x03, 0x01}};
const IID IID_QivConverter = {0x1B7A32FF, 0x3E64, 0x11D1, {0xB5, 0xFE, 0x00, 0xA0, 0x24, 0x08, 0x03, 0x01}};

namespace {

// Shown by EnsureFormatRegistry after a failed load.
constexpr uint32_t kMsgFormatListsUnreadable = 4013;
// Counted in characters; LoadLibString is given the size in bytes, so LoadName multiplies by
// sizeof(wchar_t).
constexpr size_t kNameChars = 256;
// More formats than any converter lists; a larger count is taken as a broken answer.
constexpr uint32_t kMaxFormats = 0x10000;

// These buffers are filled by LoadCodeNames from the string ids noted beside them. Lists and
// tables may point straight at them, so freeing code recognises them by address and leaves them
// alone.
wchar_t g_nativeName[kNameChars];      // 4088
wchar_t g_hiddenImportName[kNameChars]; // 4118
wchar_t g_variant34Name[kNameChars];   // 4121
wchar_t g_variant39Name[kNameChars];   // 4123
wchar_t g_variant41Name[kNameChars];   // 4135
// The compatibility build's two self-contained export kinds (its texts 149 and 161).
wchar_t g_exeKindName[kNameChars];
wchar_t g_htmlKindName[kNameChars];
constexpr uint32_t kExeKindText = 149, kHtmlKindText = 161;

const wchar_t kNativeExt[] = L".QIV";
const wchar_t kExeExt[] = L".EXE";

// Both fallback lists end in NULL like the loaded ones, so a caller can walk either kind the same
// way. The name entry points at the buffer itself and shows whatever text LoadName has put there.
const wchar_t* g_fallbackNames[] = {g_nativeName, nullptr};
const wchar_t* g_fallbackExts[] = {kNativeExt, nullptr};

// A row has either a built-in name with stringId 0, or a stringId whose text LoadRowNames copies
// to the heap. Code 0 marks the end of a table, so it cannot serve as a format code.
struct FormatCodeRow {
    uint32_t code;
    uint32_t stringId;
    const wchar_t* name;
};

// RowName searches from the top and takes the first match, so the rows need not be sorted. A code
// may have different texts per direction: 32 is text 4185 here and 4119 in the import table.
FormatCodeRow g_exportRows[] = {
    {1, 0, g_nativeName}, {2, 4089, nullptr}, {3, 4090, nullptr}, {12, 4091, nullptr},
    {4, 4092, nullptr}, {5, 4093, nullptr}, {6, 4094, nullptr}, {7, 4095, nullptr},
    {8, 4096, nullptr}, {9, 4097, nullptr}, {10, 4098, nullptr}, {11, 4099, nullptr},
    {47, 4139, nullptr}, {13, 4100, nullptr}, {14, 4101, nullptr}, {15, 4102, nullptr},
    {16, 4103, nullptr}, {17, 4104, nullptr}, {18, 4105, nullptr}, {19, 4106, nullptr},
    {20, 4107, nullptr}, {48, 4140, nullptr}, {21, 4108, nullptr}, {22, 4109, nullptr},
    {23, 4110, nullptr}, {24, 4111, nullptr}, {25, 4112, nullptr}, {26, 4113, nullptr},
    {27, 4114, nullptr}, {28, 4115, nullptr}, {44, 4133, nullptr}, {29, 4116, nullptr},
    {30, 4117, nullptr}, {45, 4132, nullptr}, {41, 0, g_variant41Name}, {32, 4185, nullptr},
    {52, 4187, nullptr}, {38, 4122, nullptr}, {40, 4124, nullptr}, {46, 4134, nullptr},
    {35, 4136, nullptr}, {50, 4184, nullptr}, {53, 4186, nullptr}, {0, 0, nullptr},
};
// The extra one is the zero row that stops the loops over the table; the count has to be changed
// together with the rows.
static_assert(sizeof g_exportRows / sizeof g_exportRows[0] == 43 + 1, "43 export rows");

// Codes 1 and 31 share the native name's buffer. Codes without a row here may still be answered,
// because ImportNameLoaded maps many of them to code 5.
FormatCodeRow g_importRows[] = {
    {1, 0, g_nativeName}, {2, 4089, nullptr}, {3, 4090, nullptr}, {12, 4091, nullptr},
    {4, 4092, nullptr}, {5, 4093, nullptr}, {13, 4100, nullptr}, {21, 4108, nullptr},
    {22, 4109, nullptr}, {23, 4110, nullptr}, {24, 4111, nullptr}, {31, 0, g_nativeName},
    {32, 4119, nullptr}, {33, 4120, nullptr}, {38, 4122, nullptr}, {40, 4124, nullptr},
    {46, 4134, nullptr}, {35, 4136, nullptr}, {36, 4137, nullptr}, {37, 4138, nullptr},
    {50, 4184, nullptr}, {0, 0, nullptr},
};
static_assert(sizeof g_importRows / sizeof g_importRows[0] == 21 + 1, "21 import rows");

// The compatibility build's tables, under its own text numbers; codes 42 and 49 are its two
// self-contained export kinds.
FormatCodeRow g_compatExportRows[] = {
    {1, 0, g_nativeName}, {2, 110, nullptr}, {3, 111, nullptr}, {12, 112, nullptr},
    {4, 113, nullptr}, {5, 114, nullptr}, {6, 115, nullptr}, {7, 116, nullptr},
    {8, 117, nullptr}, {9, 118, nullptr}, {10, 119, nullptr}, {11, 120, nullptr},
    {47, 159, nullptr}, {13, 121, nullptr}, {14, 122, nullptr}, {15, 123, nullptr},
    {16, 124, nullptr}, {17, 125, nullptr}, {18, 126, nullptr}, {19, 127, nullptr},
    {20, 128, nullptr}, {48, 160, nullptr}, {21, 129, nullptr}, {22, 130, nullptr},
    {23, 131, nullptr}, {24, 132, nullptr}, {25, 133, nullptr}, {26, 134, nullptr},
    {27, 135, nullptr}, {28, 136, nullptr}, {44, 153, nullptr}, {29, 137, nullptr},
    {30, 138, nullptr}, {45, 152, nullptr}, {32, 24581, nullptr}, {38, 143, nullptr},
    {40, 145, nullptr}, {42, 0, g_exeKindName}, {49, 0, g_htmlKindName}, {43, 150, nullptr},
    {46, 154, nullptr}, {50, 24580, nullptr}, {0, 0, nullptr},
};
static_assert(sizeof g_compatExportRows / sizeof g_compatExportRows[0] == 42 + 1, "42 export rows");

FormatCodeRow g_compatImportRows[] = {
    {1, 0, g_nativeName}, {2, 110, nullptr}, {3, 111, nullptr}, {12, 112, nullptr},
    {4, 113, nullptr}, {5, 114, nullptr}, {13, 121, nullptr}, {21, 129, nullptr},
    {22, 130, nullptr}, {23, 131, nullptr}, {24, 132, nullptr}, {31, 0, g_nativeName},
    {32, 140, nullptr}, {33, 141, nullptr}, {38, 143, nullptr}, {40, 145, nullptr},
    {42, 0, g_exeKindName}, {43, 150, nullptr}, {46, 154, nullptr}, {36, 157, nullptr},
    {37, 158, nullptr}, {50, 24580, nullptr}, {49, 0, g_htmlKindName}, {0, 0, nullptr},
};
static_assert(sizeof g_compatImportRows / sizeof g_compatImportRows[0] == 23 + 1, "23 import rows");

// The tables of this build.
FormatCodeRow* const g_exportTable = kCompatBuild ? g_compatExportRows : g_exportRows;
FormatCodeRow* const g_importTable = kCompatBuild ? g_compatImportRows : g_importRows;

// The self-contained export kinds of the compatibility build (never in the current build): the
// library writes them itself, so they are named by their codes without being listed, have a
// native document's extension of their own, hold several pages and are of class 6.
const wchar_t* SelfContainedKindExt(const wchar_t* name);

// The arrays end in NULL, and names[i] belongs with exts[i] in the same direction.
// shownImportNames leaves out the hidden name, so its positions need not match importExts. The
// compatibility build borrows these arrays from its plug-in lists instead of owning them.
struct Registry {
    bool loaded = false;
    bool closed = false;   // shut down: nothing loads until the next initialisation
    wchar_t** exportNames = nullptr;
    wchar_t** exportExts = nullptr;
    wchar_t** importNames = nullptr;
    wchar_t** importExts = nullptr;
    wchar_t** shownImportNames = nullptr;
};
Registry g_reg;

// Kept for the whole process; a reload overwrites entries of the same name.
std::map<std::wstring, FormatValues>& ExportFormatMap()
{
    // Nodes of a std::map do not move when others are added, so a pointer returned by FindValues
    // stays usable across a reload.
    static auto* map = new std::map<std::wstring, FormatValues>;
    return *map;
}
std::map<std::wstring, FormatValues>& ImportFormatMap()
{
    static auto* map = new std::map<std::wstring, FormatValues>;
    return *map;
}

// Compares addresses, not text: a heap copy that reads the same as a built-in name is still freed,
// while the static buffers never reach FreeHeap.
bool IsBuiltInText(const void* p)
{
    return p == g_nativeName || p == g_hiddenImportName || p == g_variant34Name || p == g_variant39Name ||
           p == g_variant41Name || p == kNativeExt || p == kExeExt || p == g_exeKindName || p == g_htmlKindName;
}

// A built-in name that could not be loaded is empty and names nothing.
bool IsBuiltIn(const wchar_t* name, const wchar_t* builtIn)
{
    return name && builtIn[0] && wcscmp(name, builtIn) == 0;
}

// Stops at the first NULL, so it suits finished lists without gaps. Clearing the pointer makes a
// second call do nothing.
void FreeList(wchar_t**& list)
{
    if (!list)
        return;
    for (wchar_t** at = list; *at; ++at)
        if (!IsBuiltInText(*at))
            FreeHeap(*at);
    FreeHeap(list);
    list = nullptr;
}

// The parallel lists may hold NULL gaps while they are filled; free every slot up to the count.
void FreeFilledList(wchar_t**& list, uint32_t count)
{
    if (!list)
        return;
    // If the copy of extension 3 fails, names[3] is set and exts[3] is NULL; going by the count
    // handles both arrays alike.
    for (uint32_t i = 0; i < count; ++i)
        if (list[i] && !IsBuiltInText(list[i]))
            FreeHeap(list[i]);
    FreeHeap(list);
    list = nullptr;
}

// ---- The converter server, reached by the numbers of its interface's methods ------------------

struct ConverterObject {
    // A COM object begins with a pointer to its method table, which is enough to call a method by
    // its position without the interface's declaration.
    void** vtbl;
};
// The object is passed as an explicit first argument, as a COM method expects. A signature that
// differs from the server's would corrupt the call, so these types and the positions below belong
// together.
typedef ULONG(STDMETHODCALLTYPE* ReleaseMethod)(ConverterObject*);
typedef HRESULT(STDMETHODCALLTYPE* CountMethod)(ConverterObject*, uint32_t, uint32_t*);
typedef HRESULT(STDMETHODCALLTYPE* FormatMethod)(ConverterObject*, uint32_t, BSTR*, BSTR*, uint32_t*, uint32_t*,
                                                  uint32_t*, uint32_t*);

// Positions count from 0. The three methods of IUnknown come first, which puts Release at 2.
enum : int {
    kReleaseMethod = 2,
    kExportCountMethod = 7,
    kImportCountMethod = 8,
    kExportFormatMethod = 28,
    kImportFormatMethod = 29,
};

// The result of the guarded call is ignored: by now the lists are read or have failed, and a fault
// in the server's release changes neither outcome.
void ReleaseConverter(ConverterObject* server)
{
    auto release = reinterpret_cast<ReleaseMethod>(server->vtbl[kReleaseMethod]);
    GuardedCall([&] { release(server); });
}

// Writes *count only on success. Zero formats is a valid answer and gives empty lists.
bool AskCount(ConverterObject* server, int method, uint32_t* count)
{
    auto ask = reinterpret_cast<CountMethod>(server->vtbl[method]);
    HRESULT hr = E_FAIL;
    uint32_t n = 0;
    // The largest accepted count is 0xFFFF, so the arrays need at most 0x10000 pointers, 0x80000
    // bytes with 8-byte pointers, and the size sums in ReadFormats cannot overflow.
    if (GuardedCall([&] { hr = ask(server, 1, &n); }) || FAILED(hr) || n >= kMaxFormats)
        return false;
    *count = n;
    return true;
}

// Fills names, extensions and the map with the formats of one direction; false when anything
// failed (the caller frees the arrays).
bool ReadFormats(ConverterObject* server, int countMethod, int formatMethod, wchar_t**& names,
                 wchar_t**& exts, uint32_t& count, std::map<std::wstring, FormatValues>& map)
{
    // Zeroed first, so that after an early failure the caller has no slots to free.
    count = 0;
    uint32_t n = 0;
    if (!AskCount(server, countMethod, &n))
        return false;
    // The extra zeroed slot is the NULL that ends the list.
    names = static_cast<wchar_t**>(AllocHeapZeroed((n + 1) * sizeof(wchar_t*)));
    exts = static_cast<wchar_t**>(AllocHeapZeroed((n + 1) * sizeof(wchar_t*)));
    // Set before the allocations are checked, because the caller frees by this count even when one
    // of the two arrays is missing.
    count = n;
    if (!names || !exts)
        return false;
    auto read = reinterpret_cast<FormatMethod>(server->vtbl[formatMethod]);
    for (uint32_t i = 0; i < n; ++i) {
        BSTR name = nullptr, ext = nullptr;
        FormatValues v = {};
        HRESULT hr = E_FAIL;
        // The lambda stores the HRESULT outside itself, so a fault and an ordinary failure can be
        // told apart; the clean-up below depends on which it was.
        const bool faulted = GuardedCall(
            [&] { hr = read(server, i, &name, &ext, &v.values[0], &v.values[1], &v.values[2], &v.values[3]); });
        bool ok = !faulted && SUCCEEDED(hr);
        if (ok) {
            // A NULL BSTR still gets a copy of its own, because a NULL slot would read as the end
            // of the list and hide the formats behind it.
            names[i] = DupString(name ? name : L"");
            exts[i] = DupString(ext ? ext : L"");
            ok = names[i] && exts[i];
            if (ok) {
                try {
                    // If the server lists a name twice, the later numbers replace the earlier ones
                    // here, while both entries stay in the list and searches find the first.
                    map[names[i]] = v;
                } catch (...) {
                    ok = false;   // no memory for the record: the load fails like a failed copy
                }
            }
        }
        // The strings belong to the caller once the method returns, even with an error code. After
        // a fault their pointers may be half written, so they are left alone.
        if (!faulted) {
            SysFreeString(name);
            SysFreeString(ext);
        }
        if (!ok)
            return false;
    }
    return true;
}

bool LoadCodeNames();
bool ReadConverterFormatLists(uint32_t& exportCount, uint32_t& importCount);

// Sets g_reg.loaded as its last step. On failure some lists may still be in g_reg, and
// EnsureFormatRegistry frees them.
bool LoadFormatRegistry()
{
    // Comes before the lists because the hidden import name is needed to filter them. A failure
    // here does not stop the load: codes whose rows have no name then simply find nothing.
    LoadCodeNames();
    uint32_t exportCount = 0, importCount = 0;
    if constexpr (kCompatBuild) {
        // No converter server in the compatibility build: the plug-ins' lists, shown names included.
        if (!ReadBuildFormatLists(g_reg.exportNames, g_reg.exportExts, exportCount, g_reg.importNames,
                                  g_reg.importExts, importCount, g_reg.shownImportNames))
            return false;
        g_reg.loaded = true;
        return true;
    }
    const bool ok = ReadConverterFormatLists(exportCount, importCount);
    if (!ok) {
        // Freed by count here, since the arrays may have gaps. The pointers become NULL, so the
        // later FreeFormatLists passes over them.
        FreeFilledList(g_reg.exportNames, exportCount);
        FreeFilledList(g_reg.exportExts, exportCount);
        FreeFilledList(g_reg.importNames, importCount);
        FreeFilledList(g_reg.importExts, importCount);
        return false;
    }

    // Sized for the case that no name is hidden, plus the closing NULL.
    g_reg.shownImportNames = static_cast<wchar_t**>(AllocHeapZeroed((importCount + 1) * sizeof(wchar_t*)));
    if (!g_reg.shownImportNames)
        return false;
    uint32_t shown = 0;
    for (uint32_t i = 0; i < importCount; ++i) {
        if (IsBuiltIn(g_reg.importNames[i], g_hiddenImportName))
            continue;
        wchar_t* copy = DupString(g_reg.importNames[i]);
        // The copies made so far stand without gaps in a zeroed array, so FreeFormatLists can
        // release them by walking to the NULL.
        if (!copy)
            return false;
        // shown advances only for names that are kept: import names A, hidden, B become A, B, so B
        // moves from position 2 to 1.
        g_reg.shownImportNames[shown++] = copy;
    }
    g_reg.loaded = true;
    return true;
}

// The lists of the converter server; false when they cannot be read (the caller frees them).
bool ReadConverterFormatLists(uint32_t& exportCount, uint32_t& importCount)
{
    ConverterObject* server = nullptr;
    HRESULT hr = E_FAIL;
    // COM has to be initialised for this call. A fault, an error code and a NULL object all end
    // the load in the same way.
    if (GuardedCall([&] {
            hr = CoCreateInstance(CLSID_QivConverter, nullptr,
                                  CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER,
                                  IID_QivConverter, reinterpret_cast<void**>(&server));
        }) ||
        FAILED(hr) || !server)
        return false;

    // The import formats are asked for only after the export formats were read. The server is
    // released in both cases, since the lists hold copies of its strings.
    bool ok = ReadFormats(server, kExportCountMethod, kExportFormatMethod, g_reg.exportNames, g_reg.exportExts,
                          exportCount, ExportFormatMap());
    if (ok)
        ok = ReadFormats(server, kImportCountMethod, kImportFormatMethod, g_reg.importNames, g_reg.importExts,
                         importCount, ImportFormatMap());
    ReleaseConverter(server);
    return ok;
}

// Returns the caller's pointer, not the list's entry. With a name from a code table the result
// therefore lives as long as the table's text, until FreeRowNames.
const wchar_t* FindNameInList(wchar_t* const* list, const wchar_t* name)
{
    if (!list || !name)
        return nullptr;
    for (wchar_t* const* at = list; *at; ++at)
        if (wcscmp(*at, name) == 0)
            return name;
    return nullptr;
}

// The comparison is exact, including case, and the first of several equal names wins. The index is
// also valid in the extension list of the same direction.
int IndexInList(wchar_t* const* list, const wchar_t* name)
{
    if (!list || !name)
        return -1;
    for (int i = 0; list[i]; ++i)
        if (wcscmp(list[i], name) == 0)
            return i;
    return -1;
}

// Gives NULL for an unknown code, for code 0, and for a row whose text has not been loaded;
// FindNameInList accepts that NULL.
const wchar_t* RowName(const FormatCodeRow* rows, uint32_t code)
{
    for (const FormatCodeRow* row = rows; row->code; ++row)
        if (row->code == code)
            return row->name;
    return nullptr;
}

// Many callers ignore the result, because the lookups treat missing lists as finding nothing and
// still know the built-in names.
bool EnsureLoaded()
{
    return g_reg.loaded || EnsureFormatRegistry();
}

bool IsNativeOrVariant(const wchar_t* name)
{
    return IsQivFormatName(name) || IsQivAltFormatName(name);
}

const FormatValues* FindValues(const wchar_t* name);

// ---- Lookups on the lists as they are (each service loads at most once per call) --------------

const wchar_t* BuiltInExportName(uint32_t code)
{
    // These codes are answered without consulting the lists. The buffer may be empty when its text
    // could not be loaded, so callers test its first character.
    switch (code) {
    case 1: return g_nativeName;
    case 34: return g_variant34Name;
    case 39: return g_variant39Name;
    case 41: return g_variant41Name;
    case 42: return kCompatBuild ? g_exeKindName : nullptr;
    case 49: return kCompatBuild ? g_htmlKindName : nullptr;
    default: return nullptr;
    }
}

const wchar_t kHtmlExt[] = L".HTM";

// Serves as a test as well: a non-NULL result tells MultiPageLoaded and ExportClassLoaded that the
// name is a self-contained kind.
const wchar_t* SelfContainedKindExt(const wchar_t* name)
{
    if (!kCompatBuild)
        return nullptr;
    if (IsBuiltIn(name, g_exeKindName))
        return kExeExt;
    if (IsBuiltIn(name, g_htmlKindName))
        return kHtmlExt;
    return nullptr;
}

const wchar_t* ExportNameLoaded(uint32_t code)
{
    if (const wchar_t* builtIn = BuiltInExportName(code))
        return builtIn[0] ? builtIn : nullptr;
    // A code with a row still gives NULL unless the loaded list has that name: code 2 is answered
    // only if the text of string 4089 (110 in the compatibility build) is among the export names.
    return FindNameInList(g_reg.exportNames, RowName(g_exportTable, code));
}

const wchar_t* ImportNameLoaded(uint32_t code)
{
    if (code == 1)
        return g_nativeName[0] ? g_nativeName : nullptr;
    // Marks the codes from 5 to 48 that keep their own row when importing. The others in that
    // range are read as code 5: code 8 becomes 5, while 12 stays 12. Codes 2 to 4 and 50 lie
    // outside the range and are looked up unchanged.
    const bool own = code == 12 || code == 13 || (code >= 21 && code <= 24) || (code >= 31 && code <= 43) ||
                     code == 46;
    if (code >= 5 && code <= 48 && !own)
        code = 5;
    return FindNameInList(g_reg.importNames, RowName(g_importTable, code));
}

// The name of code 40 stands for another format: code 5 on import, code 30 on export, or code 45
// if 30 is not listed. Any other name, and NULL, comes back unchanged, as does the alias itself
// when no target is available.
const wchar_t* ResolveAliasLoaded(const wchar_t* name, bool import)
{
    const wchar_t* alias = ExportNameLoaded(40);
    if (!alias || !name || wcscmp(alias, name) != 0)
        return name;
    const wchar_t* chosen = nullptr;
    if (import)
        chosen = ImportNameLoaded(5);
    else if (!(chosen = ExportNameLoaded(30)))
        chosen = ExportNameLoaded(45);
    return chosen ? chosen : name;
}

// Passes on the format's own number rather than reducing it to 1, so callers should test for
// non-zero. An unknown name gives 0.
uint32_t MultiPageLoaded(const wchar_t* name)
{
    if (!name)
        return 0;
    if (IsNativeOrVariant(name) || SelfContainedKindExt(name))
        return 1;
    name = ResolveAliasLoaded(name, false);
    const FormatValues* v = FindValues(name);
    return v ? v->values[1] : 0;
}

// Looks the name up as given, without the alias step of MultiPageLoaded; LookupExportFormatTraits
// resolves the alias before calling.
uint32_t ExportClassLoaded(const wchar_t* name)
{
    if (!name)
        return 3;
    if (IsNativeOrVariant(name) || SelfContainedKindExt(name))
        return 6;
    const FormatValues* v = FindValues(name);
    if (!v)
        return 3;
    // A listed format is of class 6 when its fourth number is non-zero and 7 when it is zero; 3 is
    // kept for names without a record.
    return v->values[3] ? 6 : 7;
}

// EnsureLoaded may set the lists during this call, so names and exts must not be read before it.
// Passing the pointers by value would hand in the NULLs from before the first load.
const wchar_t* LookupFormatExtension(const wchar_t* name, wchar_t* const* const& names,
                                     wchar_t* const* const& exts, bool import)
{
    EnsureLoaded();
    if (!name || !IsReadableString(name)) {
        ReportLinkError(MSG_BadArgument);
        return nullptr;
    }
    // Done before the search so that the alias gets the extension of the format it stands for.
    name = ResolveAliasLoaded(name, import);
    if (IsNativeOrVariant(name))
        return kNativeExt;
    if (const wchar_t* own = SelfContainedKindExt(name))
        return own;
    const int i = IndexInList(names, name);
    // The result points into the loaded list and is valid until FreeFormatLists; the caller must
    // not free it.
    return i >= 0 && exts ? exts[i] : nullptr;
}

const wchar_t* FormatOfPath(const wchar_t* path, wchar_t* const* const& names, wchar_t* const* const& exts)
{
    EnsureLoaded();
    if (!path || !IsReadableString(path)) {
        ReportLinkError(MSG_BadArgument);
        return nullptr;
    }
    size_t len = wcslen(path);
    if (!len)
        return nullptr;
    const wchar_t* ext = nullptr;
    // Searches backwards for the last dot and gives up at a backslash, so a dot in a folder name
    // does not count: C:\a.b\file has no extension.
    for (size_t i = len; i-- > 0;) {
        if (path[i] == L'\\')
            return nullptr;
        if (path[i] == L'.') {
            ext = path + i;
            break;
        }
    }
    if (!ext)
        return nullptr;
    // The long spellings are mapped to the short ones before the search, so photo.jpeg is looked
    // up as .JPG.
    if (_wcsicmp(ext, L".TIFF") == 0)
        ext = L".TIF";
    else if (_wcsicmp(ext, L".JPEG") == 0)
        ext = L".JPG";
    // Both extensions mean the native format and are answered without the lists, so they work
    // after a failed load too.
    if (_wcsicmp(ext, kExeExt) == 0 || _wcsicmp(ext, kNativeExt) == 0)
        return g_nativeName[0] ? g_nativeName : nullptr;
    if (!names || !exts)
        return nullptr;
    // When several formats share an extension, the first one listed is returned.
    for (int i = 0; exts[i] && names[i]; ++i)
        if (_wcsicmp(exts[i], ext) == 0)
            return names[i];
    return nullptr;
}

// Export lists are searched before import lists, so a name present in both gets its export
// extension. The native names come last, for when neither list carries them.
const wchar_t* FindExtensionAnyList(const wchar_t* name)
{
    if (const wchar_t* own = SelfContainedKindExt(name))
        return own;
    int i = IndexInList(g_reg.exportNames, name);
    if (i >= 0)
        return g_reg.exportExts[i];
    i = IndexInList(g_reg.importNames, name);
    if (i >= 0)
        return g_reg.importExts[i];
    if (IsBuiltIn(name, g_nativeName) || IsBuiltIn(name, g_variant34Name) || IsBuiltIn(name, g_variant39Name) ||
        IsBuiltIn(name, g_variant41Name))
        return kNativeExt;
    return nullptr;
}

const FormatValues* FindValues(const wchar_t* name)
{
    // The maps keep what earlier loads found, but only loaded lists name formats: after a failed
    // load, or after shut-down, only the native names are known.
    if (!g_reg.loaded)
        return nullptr;
    if constexpr (kCompatBuild) {
        // The plug-ins' own numbers stand in for the converter's maps.
        static FormatValues found;
        // One static record is reused, so the numbers must be read before the next call overwrites
        // them.
        return FindBuildFormatValues(name, &found) ? &found : nullptr;
    }
    // find builds a std::wstring from the name, so name must not be NULL; MultiPageLoaded and
    // ExportClassLoaded test for that first. A format known in both directions gives its export
    // numbers.
    auto e = ExportFormatMap().find(name);
    if (e != ExportFormatMap().end())
        return &e->second;
    auto i = ImportFormatMap().find(name);
    if (i != ImportFormatMap().end())
        return &i->second;
    return nullptr;
}

bool LoadName(uint32_t id, wchar_t* buffer)
{
    if (LoadLibString(id, buffer, kNameChars * sizeof(wchar_t)))
        return true;
    // An empty buffer makes IsBuiltIn refuse the name, so a text that failed to load cannot match
    // anything.
    buffer[0] = 0;
    return false;
}

bool LoadRowNames(FormatCodeRow* rows)
{
    for (FormatCodeRow* row = rows; row->code; ++row) {
        // Skipping rows that have a name keeps built-in pointers in place and lets a repeated call
        // load just what is missing, without leaking earlier copies.
        if (row->name)
            continue;
        wchar_t text[kNameChars];
        if (!LoadLibString(row->stringId, text, sizeof text))
            return false;
        row->name = DupString(text);
        if (!row->name)
            return false;
    }
    return true;
}

void FreeRowNames(FormatCodeRow* rows)
{
    for (FormatCodeRow* row = rows; row->code; ++row) {
        if (row->name && !IsBuiltInText(row->name)) {
            FreeHeap(const_cast<wchar_t*>(row->name));
            // Cleared so that LoadRowNames loads the text again after the next initialisation.
            // Built-in rows keep their pointer, since no string id could restore it.
            row->name = nullptr;
        }
    }
}

} // namespace

// ---- Loading and freeing ----------------------------------------------------------------------

bool EnsureFormatRegistry()
{
    if (g_reg.loaded)
        return true;
    if (g_reg.closed)
        return false;
    if (LoadFormatRegistry())
        return true;
    // Releases whatever the failed load left in g_reg. The failure is not remembered, so the next
    // call tries again and shows the message again if that fails too.
    FreeFormatLists();
    ShowMessageId(kMsgFormatListsUnreadable);
    return false;
}

// Pointers handed out by the list services are invalid after this. It leaves the closed flag
// alone, so a later service call may load the lists again.
void FreeFormatLists()
{
    if constexpr (kCompatBuild) {
        // The build owns its lists.
        g_reg.exportNames = g_reg.exportExts = g_reg.importNames = g_reg.importExts = nullptr;
        g_reg.shownImportNames = nullptr;
        g_reg.loaded = false;
        FreeBuildFormatLists();
        return;
    }
    FreeList(g_reg.exportNames);
    FreeList(g_reg.exportExts);
    FreeList(g_reg.importNames);
    FreeList(g_reg.importExts);
    FreeList(g_reg.shownImportNames);
    g_reg.loaded = false;
}

namespace {
bool LoadCodeNames()
{
    // Stops at the first text that fails. Built-in names loaded before that point stay usable, the
    // native name first of all.
    const bool ok = LoadName(4088, g_nativeName) && LoadName(4118, g_hiddenImportName) &&
                    LoadName(4121, g_variant34Name) && LoadName(4123, g_variant39Name) &&
                    LoadName(4135, g_variant41Name) &&
                    (!kCompatBuild || (LoadName(kExeKindText, g_exeKindName) && LoadName(kHtmlKindText, g_htmlKindName))) &&
                    LoadRowNames(g_exportTable) && LoadRowNames(g_importTable);
    if (!ok) {
        // Clears both tables, so a failure does not leave them half filled.
        FreeRowNames(g_exportTable);
        FreeRowNames(g_importTable);
    }
    return ok;
}
} // namespace

// Initialisation opens the registry again after a shut-down.
bool LoadFormatCodeNames()
{
    g_reg.closed = false;
    return LoadCodeNames();
}

// The last step of shut-down: from here nothing loads until the next initialisation.
void FreeFormatCodeNames()
{
    FreeRowNames(g_exportTable);
    FreeRowNames(g_importTable);
    // Works only once FreeFormatLists has run: EnsureFormatRegistry tests loaded first and would
    // not reach this flag while the lists are still there.
    g_reg.closed = true;
}

// ---- Names ------------------------------------------------------------------------------------

bool IsQivFormatName(const wchar_t* name)
{
    // Covers the names of codes 1, 39 and 41. The name of code 34 is kept apart in
    // IsQivAltFormatName, and IsNativeOrVariant joins the two.
    return IsBuiltIn(name, g_nativeName) || IsBuiltIn(name, g_variant39Name) || IsBuiltIn(name, g_variant41Name);
}
bool IsQivAltFormatName(const wchar_t* name) { return IsBuiltIn(name, g_variant34Name); }
bool IsQivFormat39Name(const wchar_t* name) { return IsBuiltIn(name, g_variant39Name); }
bool IsQivFormat41Name(const wchar_t* name) { return IsBuiltIn(name, g_variant41Name); }

const wchar_t* ResolveFormatAlias(const wchar_t* name, bool import)
{
    EnsureLoaded();
    return ResolveAliasLoaded(name, import);
}

uint32_t IsMultiPageFormat(const wchar_t* name)
{
    EnsureLoaded();
    return MultiPageLoaded(name);
}

uint32_t GetExportFormatClass(const wchar_t* name)
{
    EnsureLoaded();
    return ExportClassLoaded(name);
}

// ---- Link services ----------------------------------------------------------------------------

const wchar_t* const* QIV_CDECL GetExportFormatNames()
{
    if (!EnsureLoaded())
        return g_fallbackNames;
    return g_reg.exportNames;
}

const wchar_t* const* QIV_CDECL GetImportFormatNames()
{
    if (!EnsureLoaded())
        return g_fallbackNames;
    // The list without the hidden name. It belongs to the registry, so the caller must not change
    // or free it.
    return g_reg.shownImportNames;
}

const wchar_t* const* GetExportExtensionList()
{
    if (!EnsureLoaded())
        return g_fallbackExts;
    return g_reg.exportExts;
}

// Runs parallel to the full import list, hidden name included, so an index into
// GetImportFormatNames is not necessarily an index here.
const wchar_t* const* GetImportExtensionList()
{
    if (!EnsureLoaded())
        return g_fallbackExts;
    return g_reg.importExts;
}

const wchar_t* QIV_CDECL GetExportFormatName(uint32_t code)
{
    // Tested before EnsureLoaded, so asking for a built-in name does not start the converter
    // server.
    if (const wchar_t* builtIn = BuiltInExportName(code))
        return builtIn[0] ? builtIn : nullptr;
    EnsureLoaded();
    return ExportNameLoaded(code);
}

const wchar_t* QIV_CDECL GetImportFormatName(uint32_t code)
{
    if (code == 1)
        return g_nativeName[0] ? g_nativeName : nullptr;
    EnsureLoaded();
    return ImportNameLoaded(code);
}

const wchar_t* QIV_CDECL GetExportFormatOfPath(const wchar_t* path)
{
    return FormatOfPath(path, g_reg.exportNames, g_reg.exportExts);
}

const wchar_t* QIV_CDECL GetImportFormatOfPath(const wchar_t* path)
{
    return FormatOfPath(path, g_reg.importNames, g_reg.importExts);
}

const wchar_t* QIV_CDECL GetExportFormatExt(const wchar_t* name)
{
    return LookupFormatExtension(name, g_reg.exportNames, g_reg.exportExts, false);
}

const wchar_t* QIV_CDECL GetImportFormatExt(const wchar_t* name)
{
    return LookupFormatExtension(name, g_reg.importNames, g_reg.importExts, true);
}

// Builds the double-NUL text of a Windows file dialog: name, NUL, star and extension, NUL, for
// each format, with one more NUL at the end. Returns NULL when no entry could be made. The block
// comes from ReallocHeap and is not kept here.
wchar_t* QIV_CDECL BuildFileDialogFilter(const wchar_t* const* names)
{
    EnsureLoaded();
    // The whole array is checked before anything is built.
    if (!IsReadableRecord(names, sizeof *names)) {
        ReportLinkError(MSG_BadArgument);
        return nullptr;
    }
    // The array's length is unknown until its NULL is reached, so each slot is checked before it
    // is read and each name before it is used.
    for (const wchar_t* const* at = names;; ++at) {
        if (!IsReadableRecord(at, sizeof *at) || (*at && !IsReadableString(*at))) {
            ReportLinkError(MSG_BadArgument);
            return nullptr;
        }
        if (!*at)
            break;
    }
    wchar_t* text = nullptr;
    size_t used = 0;
    for (const wchar_t* const* at = names; *at; ++at) {
        const wchar_t* ext = FindExtensionAnyList(*at);
        if (!ext)
            continue;
        const size_t nameLen = wcslen(*at), extLen = wcslen(ext);
        void* holder = text;
        // The 4 covers the NUL after the name, the star, the NUL after the extension and the
        // closing NUL. A name of 3 characters with .TIF needs 0 + 3 + 4 + 4 = 11.
        const size_t chars = used + nameLen + extLen + 4;
        // The limit keeps the byte count within 32 bits. If the block cannot grow, this entry is
        // skipped and text and used stay as they were.
        if (chars > 0x7FFFFFFF / sizeof(wchar_t) || !ReallocHeap(&holder, static_cast<uint32_t>(chars * sizeof(wchar_t))))
            continue;
        text = static_cast<wchar_t*>(holder);
        wchar_t* p = text + used;
        memcpy(p, *at, nameLen * sizeof(wchar_t));
        p += nameLen;
        *p++ = 0;
        *p++ = L'*';
        memcpy(p, ext, extLen * sizeof(wchar_t));
        p += extLen;
        *p++ = 0;
        *p = 0;
        // Leaves out the closing NUL, so the next entry overwrites it: 10 after the example of 11
        // characters.
        used = static_cast<size_t>(p - text);
    }
    return text;
}

uint32_t QIV_CDECL IsAnyQivFormatName(const wchar_t* name)
{
    if (!name || !IsReadableString(name)) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    return IsNativeOrVariant(name) ? 1 : 0;
}

// NULL quietly gives 0 here, unlike in IsAnyQivFormatName, which reports it as a bad argument. An
// empty name is answered before it can trigger a load.
uint32_t QIV_CDECL IsMultiPageFormatName(const wchar_t* name)
{
    if (!name)
        return 0;
    if (!IsReadableString(name)) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    if (!name[0])
        return 0;
    EnsureLoaded();
    return MultiPageLoaded(name);
}

} // namespace qiv

namespace qiv {

// FillComboBox's question: a native format name.
bool IsNativeFormatName(const wchar_t* name)
{
    return IsQivFormatName(name);
}

// The export check's question, once the name's alias is resolved for export.
ExportFormatTraits LookupExportFormatTraits(const wchar_t* name)
{
    EnsureLoaded();
    name = ResolveAliasLoaded(name, false);
    // Both answers use the resolved name, so class and page number describe the same format.
    return ExportFormatTraits{ExportClassLoaded(name), MultiPageLoaded(name)};
}

} // namespace qiv

// OCR engine manager: registration of the vendors' engine libraries, their names and formats,
// preferences, flags and recognition jobs.
#include "formats/ocr/OcrEngines.h"
#include "formats/ocr/OcrPageSource.h"
#include "readers/OcrFormatList.h"
#include "core/Checks.h"
#include "core/Errors.h"
#include "core/HostWrappers.h"
#include "core/LinkContext.h"
#include "core/LinkItem.h"
#include "core/RegStrings.h"
#include "items/KernelApi.h"
#include "links/LinkLoader.h"
#include "WideStr.h"
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <new>

namespace qiv {

namespace {

// Engine entry points; texts are void* because the family decides between UTF-16 and 8-bit.
typedef int(WINAPI* IsAvailableFn)();
typedef uint32_t(WINAPI* InitializeFn)(HWND owner, const void* iniPath, const void* fileName);
typedef int(WINAPI* UninitializeFn)(uint32_t session);
typedef uint32_t(WINAPI* GetProductNameFn)(void* buffer, uint32_t* size);
typedef uint32_t(WINAPI* ListFormatsFn)(void* buffer, uint32_t* size);
typedef uint32_t(WINAPI* PreferencesFn)(uint32_t session, HWND owner);
typedef uint32_t(WINAPI* SetFlagsFn)(uint32_t session, HWND owner, uint32_t flags, OcrAbortProc abort);
typedef uint32_t(WINAPI* ProcessImagesEx2Fn)(const wchar_t* files, const int32_t* pages, const wchar_t* output,
                                             const wchar_t* format);
typedef int(WINAPI* PageInfoFn)(OcrJob*, uint32_t*, uint32_t*, uint32_t*, uint32_t*);
typedef int(WINAPI* PageRowsFn)(OcrJob*, uint32_t, uint32_t, void*, uint32_t*);
typedef uint32_t(WINAPI* ProcessImagesFn)(OcrJob* job, uint32_t session, HWND owner, int32_t largest,
                                          const char* output, const char* format, PageInfoFn info,
                                          PageRowsFn rows);
typedef int(WINAPI* PageInfoExFn)(OcrJob*, uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint8_t*, uint32_t*);
typedef int(WINAPI* PageDibFn)(OcrJob*, uint32_t, uint32_t, uint32_t, HGLOBAL*);
typedef uint32_t(WINAPI* ProcessImagesExFn)(OcrJob* job, uint32_t session, HWND owner, int32_t largest,
                                            const wchar_t* output, const wchar_t* format, PageInfoExFn info,
                                            PageDibFn dib);

// What joins a format's name and its extension, in the formats list and in a job's format text:
// a comma, in the compatibility build a blank.
constexpr wchar_t kFormatSeparator = kCompatBuild ? L' ' : L',';
// The compatibility build runs an engine through OCRProcessImagesEx or OCRProcessImages; the
// current build prefers OCRProcessImagesEx2.
constexpr bool kOcrUsesProcessImagesEx2 = !kCompatBuild;

const wchar_t kVendorKey[] = L"SOFTWARE\\CORVANTA\\PersistentData\\OCRVendor";
const wchar_t kFormerVendorKey[] = L"SOFTWARE\\Brintarel\\PersistentData\\OCRVendor";
const wchar_t kLegacyIni[] = L"qivlink.ini";
constexpr uint32_t kVendorListChars = 512;
constexpr uint32_t kTableGrowth = 8;
constexpr int kAnsiChars = 256;
constexpr int kAnsiFormatBytes = 5000;

struct EngineTable {
    OcrEngineRecord* records = nullptr;
    uint32_t count = 0;
    uint32_t room = 0;
    wchar_t** names = nullptr;
};
EngineTable g_table;

template <class F>
F Entry(const OcrEngineRecord* rec, const char* name)
{
    return reinterpret_cast<F>(GetProcAddress(rec->module, name));
}
template <class F>
F Entry(HMODULE module, const char* name)
{
    return reinterpret_cast<F>(GetProcAddress(module, name));
}

bool CheckName(const wchar_t* name)
{
    if (!name || !IsReadableString(name)) {
        ReportLinkError(MSG_BadArgument);
        return false;
    }
    return true;
}

// The user's text of a vendor, read without writing anything: a default written into the user's
// key would make the vendor a listing of the user's key too, registered once more at every start.
void ReadUserText(const wchar_t* key, const wchar_t* value, wchar_t* buffer, uint32_t chars)
{
    buffer[0] = 0;
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &k) != ERROR_SUCCESS)
        return;
    DWORD type = 0, bytes = chars * sizeof(wchar_t);
    const LONG rc = RegQueryValueExW(k, value, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
    RegCloseKey(k);
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
        buffer[0] = 0;
        return;
    }
    const DWORD stored = bytes / sizeof(wchar_t);
    buffer[stored < chars ? stored : chars - 1] = 0;
}

// A vendor's value: the machine's text and, when that is empty, the user's (registry), or the
// INI file's with its default.
void ReadVendorValue(bool registry, const wchar_t* vendor, const wchar_t* value, const wchar_t* iniDefault,
                     wchar_t* buffer, uint32_t chars)
{
    buffer[0] = 0;
    if (registry) {
        wchar_t key[400];
        _snwprintf(key, 400, L"%ls\\%ls", kVendorKey, vendor);
        key[399] = 0;
        ReadRegString(HKEY_LOCAL_MACHINE, key, value, buffer, chars * sizeof(wchar_t));
        if (!buffer[0])
            ReadUserText(key, value, buffer, chars);
    } else {
        GetPrivateProfileStringW(vendor, value, iniDefault, buffer, chars, kLegacyIni);
    }
}

int ReadVendorNumber(bool registry, const wchar_t* vendor, const wchar_t* value, const wchar_t* iniDefault)
{
    wchar_t text[64];
    ReadVendorValue(registry, vendor, value, iniDefault, text, 64);
    return _wtoi(text);
}

// Answers the new count, 0 when the engine is skipped, -1 when the table cannot grow.
int RegisterOcrEngine(const wchar_t* path, const wchar_t* vendor, bool registry)
{
    // Only a full path is loaded: a bare or relative name would be looked for along the search
    // path and could load whatever library of that name is found first.
    const bool full = path && ((iswalpha(path[0]) && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')) ||
                               (path[0] == L'\\' && path[1] == L'\\'));
    if (!full || GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES)
        return 0;
    if (Is16BitModule(path))
        return 0;
    HMODULE module = LoadLibraryW(path);
    if (reinterpret_cast<uintptr_t>(module) < 32)
        return 0;
    IsAvailableFn available = Entry<IsAvailableFn>(module, "OCRIsAvailable");
    const bool complete = available && available() != 0 && GetProcAddress(module, "OCRInitialize") &&
                          GetProcAddress(module, "OCRUninitialize") && GetProcAddress(module, "OCRGetProductName") &&
                          GetProcAddress(module, "OCRListFormats") && GetProcAddress(module, "OCRPreferences") &&
                          (GetProcAddress(module, "OCRProcessImages") || GetProcAddress(module, "OCRProcessImagesEx"));
    if (!complete) {
        FreeLibrary(module);
        return 0;
    }
    OcrEngineRecord rec = {};
    rec.module = module;
    const wchar_t* slash = wcsrchr(path, L'\\');
    const wchar_t* slash2 = wcsrchr(path, L'/');
    if (slash2 > slash)
        slash = slash2;
    CopyWideText(rec.fileName, slash ? slash + 1 : path, 260);
    rec.maxDpi = 600;
    rec.imageTypes = 1;
    if (vendor) {
        ReadVendorValue(registry, vendor, L"Family", L"", rec.family, 32);
        rec.rank = ReadVendorNumber(registry, vendor, L"Rank", L"0");
        rec.maxDpi = ReadVendorNumber(registry, vendor, L"MaxDPI", L"600");
        rec.imageTypes = static_cast<uint32_t>(ReadVendorNumber(registry, vendor, L"ImageTypes", L"1"));
        if (rec.maxDpi == 0)
            rec.maxDpi = 9600;
    }
    if (g_table.count == g_table.room) {
        const uint32_t room = g_table.room + kTableGrowth;
        void* grown = realloc(g_table.records, room * sizeof(OcrEngineRecord));
        if (!grown) {
            FreeLibrary(module);
            return -1;
        }
        g_table.records = static_cast<OcrEngineRecord*>(grown);
        g_table.room = room;
    }
    g_table.records[g_table.count++] = rec;
    return static_cast<int>(g_table.count);
}

// Registers the vendors of one NUL-separated list; false when memory ran out.
bool RegisterVendorList(const wchar_t* list, bool registry)
{
    for (const wchar_t* vendor = list; *vendor; vendor += wcslen(vendor) + 1) {
        wchar_t path[261];
        ReadVendorValue(registry, vendor, L"OCRPath", L"", path, 261);
        if (RegisterOcrEngine(path, vendor, registry) < 0) {
            ReportOcrCode(OCR_NoMemory);
            return false;
        }
    }
    return true;
}

bool RegisterOcrVendors()
{
    wchar_t list[kVendorListChars + 1];
    if (IsEasyLinksInRegistry()) {
        const struct {
            HKEY root;
            const wchar_t* key;
        } places[] = {{HKEY_LOCAL_MACHINE, kVendorKey}, {HKEY_LOCAL_MACHINE, kFormerVendorKey},
                      {HKEY_CURRENT_USER, kVendorKey}};
        for (const auto& place : places) {
            // A list that does not fit is left out whole.
            if (EnumRegSubkeys(place.root, place.key, list, kVendorListChars) <= 0)
                continue;
            if (!RegisterVendorList(list, true))
                break;
        }
    } else {
        wmemset(list, 0, kVendorListChars + 1);
        GetPrivateProfileStringW(L"OCRVendor", nullptr, L"", list, kVendorListChars, kLegacyIni);
        list[kVendorListChars - 1] = 0;
        list[kVendorListChars] = 0;
        RegisterVendorList(list, false);
    }
    return g_table.count > 0;
}

// The engine's product name, made for its record; 0 or the code to report.
uint32_t MakeProductName(const OcrEngineRecord* rec, wchar_t** out)
{
    GetProductNameFn get = Entry<GetProductNameFn>(rec, "OCRGetProductName");
    wchar_t* name = nullptr;
    if (!get) {
        const size_t n = wcslen(rec->fileName) + 1;
        name = static_cast<wchar_t*>(calloc(n, sizeof(wchar_t)));
        if (!name)
            return OCR_NoMemory;
        wmemcpy(name, rec->fileName, n);
        *out = name;
        return 0;
    }
    uint32_t size = 0;
    uint32_t code = get(nullptr, &size);
    if (code)
        return code;
    name = static_cast<wchar_t*>(calloc(size + 1, sizeof(wchar_t)));
    if (!name)
        return OCR_NoMemory;
    if (IsWideOcrFamily(rec)) {
        uint32_t chars = size;
        code = get(name, &chars);
        name[size] = 0;
    } else {
        char ansi[kAnsiChars] = {};
        uint32_t bytes = kAnsiChars;
        code = get(ansi, &bytes);
        ansi[kAnsiChars - 1] = 0;
        if (!code)
            AnsiToWide(ansi, name, static_cast<int>(size + 1));
    }
    if (code) {
        free(name);
        return code;
    }
    *out = name;
    return 0;
}

// The format list of an initialised engine; NULL with the code to report.
uint32_t MakeFormats(OcrEngineRecord* rec)
{
    ListFormatsFn list = Entry<ListFormatsFn>(rec, "OCRListFormats");
    uint32_t size = 0;
    uint32_t code = list(nullptr, &size);
    if (code)
        return code;
    if (size == 0)
        size = 1;
    if (size > kMaxOcrFormatUnits)
        return OCR_NoMemory;   // size + 1 units must not wrap
    wchar_t* text = static_cast<wchar_t*>(calloc(size + 1, sizeof(wchar_t)));
    if (!text)
        return OCR_NoMemory;
    if (IsWideOcrFamily(rec)) {
        uint32_t chars = size;
        code = list(text, &chars);
    } else {
        char* ansi = static_cast<char*>(calloc(kAnsiFormatBytes, 1));
        if (!ansi) {
            free(text);
            return OCR_NoMemory;
        }
        uint32_t bytes = kAnsiFormatBytes;
        code = list(ansi, &bytes);
        // The whole 8-bit block is converted into room of its own, so that a size the engine
        // gave smaller than the block never fails the conversion; the first size characters stay.
        wchar_t* wide = code ? nullptr : static_cast<wchar_t*>(calloc(kAnsiFormatBytes, sizeof(wchar_t)));
        if (!code && !wide)
            code = OCR_NoMemory;
        if (wide) {
            ansi[kAnsiFormatBytes - 1] = 0;
            const int got = MultiByteToWideChar(CP_ACP, 0, ansi, kAnsiFormatBytes, wide, kAnsiFormatBytes);
            wmemcpy(text, wide, got < static_cast<int>(size) ? static_cast<size_t>(got) : size);
            free(wide);
        }
        free(ansi);
    }
    if (code) {
        free(text);
        return code;
    }
    // Every first, third, fifth ... NUL joins a name to its extension; a format is a pair.
    uint16_t* units = reinterpret_cast<uint16_t*>(text);
    const uint32_t formats = static_cast<uint32_t>(JoinOcrFormatPairs(units, size, uint16_t(kFormatSeparator)));
    wchar_t** array = static_cast<wchar_t**>(calloc(formats + 1, sizeof(wchar_t*)));
    size_t* starts = static_cast<size_t*>(calloc(formats + 1, sizeof(size_t)));
    if (!array || !starts) {
        free(array);
        free(starts);
        free(text);
        return OCR_NoMemory;
    }
    const size_t n = OcrFormatStarts(units, size, formats, starts);
    for (size_t i = 0; i < n; ++i)
        array[i] = text + starts[i];
    free(starts);
    rec->formats = array;
    rec->formatText = text;
    return 0;
}

// The 8-bit form of a text for an engine's buffer of kAnsiChars bytes; false when the text does
// not fit or holds a character the system code page lacks (the engine would be handed another
// name than the one meant).
bool FitAnsi(const wchar_t* text, char* out)
{
    BOOL lossy = FALSE;
    const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text, -1, out, kAnsiChars, nullptr, &lossy);
    return n > 0 && !lossy;
}

constexpr size_t kListPathChars = 260;   // room of one path in the file list, its NUL included

// The path and page word one item contributes to the file list of OCRProcessImagesEx2; false
// when the item has no file of its own that fits the list.
bool FileListEntry(const ItemRef& item, const wchar_t** path, int32_t* page)
{
    const wchar_t* p = nullptr;
    if (item.kind == ItemKindFilePage || item.kind == ItemKindMultiPageFile) {
        p = static_cast<const wchar_t*>(item.document);
        const int32_t index = static_cast<int32_t>(reinterpret_cast<intptr_t>(item.image));
        *page = index == -1 ? -1 : index + 1;
    } else {
        const DocumentObject* doc = static_cast<const DocumentObject*>(item.document);
        if (!doc || !IsReadableRecord(doc, sizeof *doc) || doc->checkWord != kDocumentCheckWord)
            return false;   // a free-standing page has no file
        p = reinterpret_cast<const wchar_t*>(doc->path);
        *page = -1;
        if (item.kind == ItemKindPage) {
            const ImageObject* image = static_cast<const ImageObject*>(item.image);
            if (!image || !IsReadableRecord(image, sizeof *image))
                return false;
            *page = image->pageIndex + 1;
        }
    }
    if (!p || !IsReadableString(p, kListPathChars))
        return false;
    const size_t n = wcsnlen(p, kListPathChars);
    if (n == 0 || n >= kListPathChars)
        return false;
    *path = p;
    return true;
}

} // namespace

bool IsWideOcrFamily(const OcrEngineRecord* rec)
{
    return wcscmp(rec->family, L"CVOEM") == 0;
}

// The message of an engine's code. The current build numbers codes 1 to 20 as 4141 + n; a code of
// the engine's own outside that numbering has no text of its own and is reported as a failure of
// the engine (code 1). The compatibility build has messages for 13 codes only (its own numbers)
// and reports every other code with number 0.
uint32_t OcrCodeMessage(uint32_t code)
{
    if (!kCompatBuild)
        return code <= 20 ? 4141 + code : 4141 + 1;
    static const uint32_t kCompatCodes[][2] = {
        {1, 75}, {2, 80}, {3, 79}, {5, 78}, {7, 82}, {8, 76}, {9, 77},
        {10, 81}, {11, 83}, {12, 84}, {16, 92}, {19, 85}, {20, 86},
    };
    for (const auto& c : kCompatCodes)
        if (c[0] == code)
            return c[1];
    return 0;
}

void ReportOcrCode(uint32_t code)
{
    if (code == 0)
        return;
    ReportLinkError(OcrCodeMessage(code));
}

OcrEngineRecord* FindOcrEngine(const wchar_t* name)
{
    if (!g_table.names)
        return nullptr;
    for (uint32_t i = 0; i < g_table.count && g_table.names[i]; ++i) {
        if (wcscmp(g_table.names[i], name) == 0)
            return &g_table.records[i];
    }
    return nullptr;
}

OcrEngineRecord* GetInitializedOcrEngine(const wchar_t* name)
{
    OcrEngineRecord* rec = FindOcrEngine(name);
    if (!rec)
        return nullptr;
    if (rec->session == 0) {
        InitializeFn init = Entry<InitializeFn>(rec, "OCRInitialize");
        const wchar_t* ini = GetHostIniFileName();
        if (!ini)
            ini = L"";
        if (IsWideOcrFamily(rec)) {
            rec->session = init(GetOwnerWindow(), ini, rec->fileName);
        } else {
            char iniA[kAnsiChars] = {}, fileA[kAnsiChars] = {};
            WideToAnsi(ini, iniA, kAnsiChars);
            WideToAnsi(rec->fileName, fileA, kAnsiChars);
            rec->session = init(GetOwnerWindow(), iniA, fileA);
        }
    }
    return rec->session ? rec : nullptr;
}

uint32_t UninitializeOcrEngine(OcrEngineRecord* rec)
{
    // A running job keeps its session: a query or dialog re-entered during the job must not
    // forget it, or the job's end could not uninitialise it and the next use would initialise
    // the engine a second time.
    if (rec->busy)
        return 1;
    if (rec->session)
        Entry<UninitializeFn>(rec, "OCRUninitialize")(rec->session);
    rec->session = 0;
    return 1;
}

extern "C" wchar_t** __cdecl GetOcrEngineNames()
{
    if (g_table.names)
        return g_table.names;
    if (!RegisterOcrVendors()) {
        ReportOcrCode(OCR_NoneRegistered);
        return nullptr;
    }
    wchar_t** names = static_cast<wchar_t**>(calloc(g_table.count + 1, sizeof(wchar_t*)));
    if (!names) {
        ReportOcrCode(OCR_NoMemory);
        return nullptr;
    }
    g_table.names = names;
    for (uint32_t i = 0; i < g_table.count; ++i) {
        const uint32_t code = MakeProductName(&g_table.records[i], &names[i]);
        if (code) {
            // The list keeps the names made so far and ends at this engine.
            ReportOcrCode(code);
            break;
        }
    }
    return names;
}

extern "C" wchar_t** __cdecl GetOcrEngineFormats(const wchar_t* name)
{
    if (!CheckName(name))
        return nullptr;
    OcrEngineRecord* rec = GetInitializedOcrEngine(name);
    if (!rec)
        return nullptr;
    if (!rec->formats) {
        const uint32_t code = MakeFormats(rec);
        if (code) {
            UninitializeOcrEngine(rec);
            ReportOcrCode(code);
            return nullptr;
        }
    }
    UninitializeOcrEngine(rec);
    return rec->formats;
}

extern "C" uint32_t __cdecl ShowOcrEnginePreferencesEx(const wchar_t* name, uint32_t* answer, HWND owner,
                                                       uint32_t)
{
    if (!CheckName(name))
        return 0;
    if (answer && !IsWritableBuffer(answer, sizeof *answer)) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    if (!owner)
        owner = GetOwnerWindow();
    OcrEngineRecord* rec = GetInitializedOcrEngine(name);
    if (!rec) {
        ReportOcrCode(OCR_NoEngine);
        return 0;
    }
    const uint32_t result = Entry<PreferencesFn>(rec, "OCRPreferences")(rec->session, owner);
    UninitializeOcrEngine(rec);
    if (answer)
        *answer = result;
    return 1;
}

extern "C" uint32_t __cdecl ShowOcrEnginePreferences(const wchar_t* name, uint32_t* answer)
{
    return ShowOcrEnginePreferencesEx(name, answer, GetOwnerWindow(), 0);
}

extern "C" uint32_t __cdecl SetOcrEngineFlags(const wchar_t* name, uint32_t flags, OcrAbortProc abort)
{
    if (!CheckName(name))
        return 0;
    if (abort && !IsEntryPointOf(abort)) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    if (flags & kOcrFlagQuiet) {
        if (LinkItem* item = GetCurrentLinkItem())
            SetLinkVerbose(item->id, 0);
    }
    uint32_t code = OCR_NoEngine;
    OcrEngineRecord* rec = GetInitializedOcrEngine(name);
    if (rec && !rec->busy) {
        SetFlagsFn set = Entry<SetFlagsFn>(rec, "OCRSetFlags");
        if (!set)
            return 0;
        rec->flags = flags;
        rec->abort = abort;
        code = set(rec->session, GetOwnerWindow(), flags, abort) >> 16;
    }
    if (code == 0)
        return 1;
    ReportOcrCode(code);
    return 0;
}

extern "C" uint32_t __cdecl OcrProcessItems(const wchar_t* name, const ItemRef* items, uint32_t count,
                                            const wchar_t* output, const wchar_t* format)
{
    if (!CheckName(name))
        return 0;
    if (!items || count == 0 || count > 0x10000 || !IsReadableRecord(items, count * sizeof(ItemRef))) {
        ReportOcrCode(OCR_BadItems);
        return 0;
    }
    if (!output || !IsReadableString(output) || !format || !IsReadableString(format)) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    OcrEngineRecord* rec = GetInitializedOcrEngine(name);
    if (!rec || rec->busy) {
        ReportOcrCode(OCR_NoEngine);
        return 0;
    }
    rec->busy = 1;
    uint32_t code = OCR_Ok;
    OcrJob* job = static_cast<OcrJob*>(calloc(1, sizeof(OcrJob)));
    // The engine receives the format name alone: the caller's text is left as it is and the
    // name is cut from a copy at the last separator.
    wchar_t* formatName = nullptr;
    if (!job) {
        code = OCR_NoMemory;
    } else {
        job->items = items;
        job->count = count;
        job->engine = rec;
        job->pageItem.kind = ItemKindNone;
        job->firstCall = 1;
        ReleaseJobConvertedPage(job);
        SetCursor(LoadCursorW(nullptr, IDC_WAIT));
        OcrMeasure measure = {};
        code = OcrMeasureItems(job, &measure);
        if (!code) {
            if (measure.largest == 0)
                code = OCR_BadItems;
            else if (measure.belowMin)
                code = OCR_BelowMinDpi;
            else if (measure.aboveMax)
                code = OCR_AboveMaxDpi;
        }
        if (!code) {
            job->currentItem = 0;
            job->currentPage = measure.firstPage;
            job->pageItem = ItemRef{ItemKindNone, nullptr, nullptr};
            job->firstCall = 1;
            job->cancel = 0;
            const size_t len = wcslen(format);
            formatName = static_cast<wchar_t*>(calloc(len + 1, sizeof(wchar_t)));
            if (!formatName)
                code = OCR_NoMemory;
            else {
                wmemcpy(formatName, format, len + 1);
                wchar_t* comma = wcsrchr(formatName, kFormatSeparator);
                if (!comma)
                    code = OCR_NoComma;
                else
                    *comma = 0;
            }
        }
        if (!code) {
            KernelPageStep();
            ProcessImagesEx2Fn ex2 =
                kOcrUsesProcessImagesEx2 ? Entry<ProcessImagesEx2Fn>(rec, "OCRProcessImagesEx2") : nullptr;
            ProcessImagesExFn ex =
                kOcrUsesProcessImagesEx2 ? nullptr : Entry<ProcessImagesExFn>(rec, "OCRProcessImagesEx");
            if (ex) {
                code = ex(job, rec->session, GetOwnerWindow(), measure.largest, output, formatName, OcrGetPageInfoEx,
                          OcrGetPageDIB);
            } else if (ex2) {
                wchar_t* files = static_cast<wchar_t*>(calloc(count * kListPathChars + 1, sizeof(wchar_t)));
                int32_t* pages = static_cast<int32_t*>(calloc(count, sizeof(int32_t)));
                if (!files || !pages) {
                    code = OCR_NoMemory;
                } else {
                    size_t used = 0;
                    for (uint32_t i = 0; i < count; ++i) {
                        const wchar_t* path = nullptr;
                        if (!FileListEntry(items[i], &path, &pages[i])) {
                            code = OCR_BadItems;
                            break;
                        }
                        const size_t n = wcslen(path);
                        wmemcpy(files + used, path, n + 1);
                        used += n + 1;
                    }
                    files[used] = 0;
                    if (!code)
                        code = ex2(files, pages, output, formatName);
                }
                free(files);
                free(pages);
            } else if (ProcessImagesFn process = Entry<ProcessImagesFn>(rec, "OCRProcessImages")) {
                char outputA[kAnsiChars] = {}, formatA[kAnsiChars] = {};
                if (!FitAnsi(output, outputA) || !FitAnsi(formatName, formatA))
                    code = OCR_BadItems;
                else
                    code = process(job, rec->session, GetOwnerWindow(), measure.largest, outputA, formatA,
                                   OcrGetPageInfo, OcrReadPageRows);
            } else {
                code = OCR_NoEngine;
            }
            if (job->cancel || code == OCR_Cancelled || (code >> 16) == OCR_Cancelled)
                code = OCR_Cancelled;
        }
    }
    rec->busy = 0;
    UninitializeOcrEngine(rec);
    SetCursor(LoadCursorW(nullptr, IDC_ARROW));
    if (job) {
        ReleaseJobConvertedPage(job);
        free(job);
    }
    free(formatName);
    if (code == 0)
        return 1;
    ReportOcrCode(code);
    return 0;
}

void UnloadOcrEngines()
{
    for (uint32_t i = 0; i < g_table.count; ++i) {
        OcrEngineRecord& rec = g_table.records[i];
        if (rec.session)
            Entry<UninitializeFn>(&rec, "OCRUninitialize")(rec.session);
        rec.session = 0;
        free(rec.formats);
        free(rec.formatText);
        rec.formats = nullptr;
        rec.formatText = nullptr;
        FreeLibrary(rec.module);
        rec.module = nullptr;
    }
    if (g_table.names) {
        for (uint32_t i = 0; i < g_table.count; ++i)
            free(g_table.names[i]);
        free(g_table.names);
    }
    free(g_table.records);
    g_table = EngineTable();
}

} // namespace qiv

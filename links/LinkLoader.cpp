// Link discovery and loading: the folder scan, the satellite links, the preload list, the load of
// one module with its registration, and the questions the loader asks about module files.
#include "links/LinkLoader.h"
#include "links/LinkCache.h"
#include "links/LinkItems.h"
#include "links/LinkPaths.h"
#include "readers/ModuleFile.h"
#include "core/Bind.h"
#include "core/Checks.h"
#include "core/CoreState.h"
#include "core/Errors.h"
#include "core/HostGate.h"
#include "core/InterimEntries.h"
#include "core/LinkCalls.h"
#include "core/LinkContext.h"
#include "core/RegStrings.h"
#include "core/ServiceTable.h"
#include "core/XQivUtil.h"
#include "RegFactories.h"
#include "SystemLibraries.h"
#include "TQDebug.h"
#include <stdlib.h>
#include <wchar.h>
#include <initializer_list>

namespace qiv {
namespace {

// Message number that Load32 passes to ShowMessageIdArg together with the path when the module
// itself cannot be loaded. It is shown only while the loader is not quiet.
constexpr uint32_t MSG_LinkModuleNotLoaded = 4054;
// Counted in characters, not bytes: 0xFC00 is 64512 characters, so the buffer that
// CreateSatelliteLinks allocates takes 129024 bytes.
constexpr size_t kSatelliteListChars = 0xFC00;
constexpr uint32_t kHighestPreloadNumber = 9999;

const wchar_t kSatelliteKey[] = L"SOFTWARE\\CORVANTA\\PersistentData\\SatelliteLinks";
const wchar_t kLegacyIni[] = L"qivlink.ini";
const wchar_t kPreloadKey[] = L"Tessarine\\LinkPreLoad";
const wchar_t kDisabledKey[] = L"Tessarine\\DisabledLinks";

typedef DWORD(WINAPI* VoduzavInitializeProc)(void);

// Both load flags of the LinkServiceTable say which module is being created.
void SetLoadFlags(uint32_t printer, uint32_t mail)
{
    // CreateLink does not receive these two values as arguments. ScanAndCreateLinks has to set
    // them before it loads a file and reset them to 0 afterwards, or the next module would be
    // taken for the printer or mail link as well.
    LinkLoadFlags* f = GetLinkLoadFlags();
    f->IsPrinterLink = printer;
    f->IsMailLink = mail;
}

// NULL on either side is no match, so a scan without a printer or mail file name leaves both flags
// at 0.
bool SameText(const wchar_t* a, const wchar_t* b) { return a && b && _wcsicmp(a, b) == 0; }

// NULL is accepted because the printer and mail file names are optional; only a pointer that is
// given but cannot be read counts as a bad argument.
bool ReadableOrNull(const wchar_t* text) { return !text || IsReadableString(text); }

// The end of a CreateLink: the keep switch, the path and the loading flag are cleared.
void EndLoad()
{
    SetKeepLinkModules(0);
    SetCurrentLinkLoadPath(nullptr);
    Context().loading = 0;
}

// A record that registered for `module` while its load then failed: it is stopped and freed
// before its module goes, so that no record is left whose entry points lie in freed code. Answers
// true when the record is gone (the caller then frees the module); a record whose context is still
// entered further out stays, terminating, and frees the module itself when that context is left.
// The record of a 32-bit module other than `except`, or NULL.
LinkRecord* FindRecordOfModule(HMODULE module, uint32_t except)
{
    // The host's own record and 16-bit records are passed over, since neither stands for a module
    // that Load32 loaded. Passing 0 as `except` is how Load32 asks for whichever record the module
    // has before the load.
    for (LinkRecord* r = FirstLinkRecord(); r; r = NextLinkRecord(r))
        if (!r->is16Bit && r->module == module && r->id != Core().hostLinkId && r->id != except)
            return r;
    return nullptr;
}

// `before` is the id of a record the module already had when the load began (a module loaded a
// second time keeps its handle); that record is left alone.
bool DropRecordOfFailedLoad(HMODULE module, uint32_t before)
{
    LinkRecord* rec = FindRecordOfModule(module, before);
    if (!rec)
        return true;
    // The id is kept because leaving the context can free the record. After EndLinkCall `rec` may
    // point to freed memory, so the answer comes from a fresh lookup by id.
    const uint32_t id = rec->id;
    LinkCallGuard g;
    BeginLinkCall(g, id, true);
    // The record is stopped only if BeginLinkCall really made it the current one; otherwise some
    // other link would be stopped in its place.
    if (Context().currentRecord == rec)
        StopCurrentLink(rec);
    EndLinkCall(g, id);
    return FindLinkRecord(id) == nullptr;
}

// Steps 6 to 9 of CreateLink: the load of a 32-bit module and its VODUZAV_Initialize.
uint32_t Load32(const wchar_t* path, bool disableOnFailure)
{
    // Returns 0 on success and 2 on each failure. The failure paths call EndLoad, so the loading
    // flag set by CreateLink or CreateLink32 does not outlive the attempt.
    TracePrintf(L"(32 bit link) ");
    HMODULE module = LoadLibraryInOwnFolder(path);
    if (!module) {
        TracePrintf(L"LoadLibrary() failed.\n");
        TraceModuleImports(path);
        // CreateLink passes true, so a module that Windows refuses to load is recorded and skipped
        // by later folder scans. CreateLink32 passes false, so a failed request for one file
        // leaves no such mark. The failures further down do not disable the module.
        if (disableOnFailure)
            DisableLinkModule(path);
        if (!LoaderState().quiet)
            ShowMessageIdArg(MSG_LinkModuleNotLoaded, path);
        EndLoad();
        return 2;
    }
    auto init = reinterpret_cast<VoduzavInitializeProc>(GetProcAddress(module, "VODUZAV_Initialize"));
    if (!init) {
        TracePrintf(L"GetProcAddress(\"VODUZAV_Initialize\") failed.\n");
        EndLoad();
        FreeLibrary(module);
        return 2;
    }
    // This must be looked up before init() runs, because afterwards a record registered by this
    // load could not be told from one the module already had. 0 stands for no earlier record.
    const LinkRecord* existing = FindRecordOfModule(module, 0);
    const uint32_t before = existing ? existing->id : 0;
    SetKeepLinkModules(1);
    // The path is published before init() because the link registers itself from inside that call,
    // and the loader has no other way to hand the path over.
    SetCurrentLinkLoadPath(path);
    const DWORD status = init();
    if (XQivStatusFailed(status)) {
        TracePrintf(L"VODUZAV_Initialize() failed.\n");
        SetCurrentLinkLoadPath(nullptr);
        // The order matters: the record is stopped while the module's code is still mapped, and
        // FreeLibrary follows only when the record is gone. If it is still entered further out,
        // the module must stay, since code in it has yet to return.
        const bool gone = DropRecordOfFailedLoad(module, before);
        EndLoad();
        if (gone)
            FreeLibrary(module);
        return 2;
    }
    EndLoad();
    TracePrintf(L"Link loaded successfully.\n");
    return 0;
}

// The module name of a file: the InternalName of its version block (U.S. English, multilingual
// code page), else the file name; cut to 63 characters and at its first '.'.
void ModuleNameOf(const wchar_t* path, wchar_t* name /* 64 */)
{
    // The name is emptied first, so that a file without a usable InternalName falls through to its
    // file name.
    name[0] = 0;
    const std::wstring internal = VersionInternalName(path);
    if (!internal.empty())
        CopyWideText(name, internal.c_str(), 64);
    if (!name[0])
        CopyWideText(name, FileNamePart(path), 64);
    // A file called "FOO.BAR.G32" without version data gives "FOO", and one called ".G32" gives an
    // empty name, which IsLinkModuleLoaded answers with 0.
    if (wchar_t* dot = wcschr(name, L'.'))
        *dot = 0;
}

// A NULL-ended list of heap paths that grows by one entry at a time.
struct PathList {
    // The list owns both the array and the strings. It has no copying of its own, so pass it by
    // reference: a copy would free the same blocks a second time.
    wchar_t** items = nullptr;
    size_t count = 0;
    bool Append(const wchar_t* path)
    {
        wchar_t* copy = _wcsdup(path);
        if (!copy)
            return false;
        // Room for the entries so far, the new one and the closing NULL: with 3 entries, 5
        // pointers are requested. When realloc fails the old block stays valid, so only the new
        // copy is freed and the list is unchanged.
        wchar_t** grown = static_cast<wchar_t**>(realloc(items, (count + 2) * sizeof(wchar_t*)));
        if (!grown) {
            free(copy);
            return false;
        }
        items = grown;
        items[count++] = copy;
        items[count] = nullptr;
        return true;
    }
    ~PathList()
    {
        for (size_t i = 0; i < count; ++i)
            free(items[i]);
        free(items);
    }
};

void CreateListedLinks(const PathList& list, const wchar_t* creating, const wchar_t* none)
{
    if (list.count == 0) {
        TracePrintf(L"%s", none);
        return;
    }
    TracePrintf(L"%s", creating);
    // The loads run only after the whole list of names has been collected. Their results are
    // ignored, so one link that fails does not hold up those after it.
    for (size_t i = 0; i < list.count; ++i)
        CreateLink(list.items[i]);
}

} // namespace

// ---- Host entries ------------------------------------------------------------------------------

extern "C" uint32_t __cdecl CreateAllLinks(uint32_t slots, const wchar_t* printerFile, const wchar_t* mailFile,
                                           uint32_t forceTrueLoad)
{
    // Runs in one of two modes. If FakeCreateAllLinks succeeds, the scans below merely queue the
    // module paths through CreateLink; otherwise, or when forceTrueLoad is set, the same scans
    // load each module at once. The return value is 0 in either mode and on a bad argument.
    TracePrintf(L"CreateAllLinks(): bForceTrueLoad = %d\n", forceTrueLoad);
    if (!ReadableOrNull(printerFile) || !ReadableOrNull(mailFile)) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    LinkLoaderState& s = LoaderState();
    // A second call after a completed true load does nothing; TerminateAllLinks clears this flag
    // and so allows another round.
    if (s.linksCreated)
        return 0;
    FreePendingLinkList(true);
    s.freeSlots = slots;
    // This has to come before CreateSatelliteLinks, which in registry mode reads the registry
    // alone and would miss entries still held in the INI file.
    if (IsEasyLinksInRegistry())
        MigrateLinkIni();
    if (!forceTrueLoad) {
        // When the cache cannot be used, TerminateAllLinks clears away whatever the attempt left
        // behind, so the true load starts without half-made links.
        if (FakeCreateAllLinks(slots, printerFile, mailFile))
            s.fakeMode = 1;
        else
            TerminateAllLinks();
    }
    if (!s.fakeMode)
        s.trueCreation = 1;
    ScanAndCreateLinks(L"*.G32", printerFile, mailFile);
    ScanAndCreateLinks(L"*.GLK", printerFile, mailFile);
    CreateSatelliteLinks();
    if (s.fakeMode) {
        // The mode ends with the scans, so that PreLoadLinks and later calls to CreateLink load
        // modules for real. linksCreated is not set here on this path.
        s.fakeMode = 0;
    } else {
        s.cacheRewriteAfterTrueLoad = 1;
        s.linksCreated = 1;
    }
    // A forced load writes the cache at once. After an unforced true load the flag stays set, and
    // the cache is written later, at the latest by TerminateAllLinks.
    if (forceTrueLoad && s.cacheRewriteAfterTrueLoad && s.linksCreated) {
        WriteLinkCache();
        s.cacheRewriteAfterTrueLoad = 0;
    }
    s.trueCreation = 0;
    PreLoadLinks();
    return 0;
}

extern "C" void __cdecl PreLoadLinks(void)
{
    RegSectionOps* section = Init_RegSection(2, kPreloadKey);
    if (!section)
        return;
    if (!section->IsExist(section)) {
        section->Destroy(&section);
        return;
    }
    // The highest number among the subkeys "Link<n>". A stray high number must not make the walk
    // below read billions of keys: numbers above 9999 are skipped.
    uint32_t highest = 0;
    wchar_t name[MAX_PATH];
    for (DWORD i = 0; section->EnumKey(section, i, name); ++i) {
        if (_wcsnicmp(name, L"Link", 4) != 0 || !name[4])
            continue;
        // Text after "Link" that is not a number yields 0 and cannot raise the highest number, so
        // a subkey "LinkABC" has no effect.
        const unsigned long n = wcstoul(name + 4, nullptr, 10);
        if (n > kHighestPreloadNumber) {
            TracePrintf(L"PreLoadLinks(): \"%s\" skipped, number above %u\n", name, kHighestPreloadNumber);
            continue;
        }
        if (n > highest)
            highest = static_cast<uint32_t>(n);
    }
    // Enumeration order is not relied on: this walk loads the links in the order of their numbers.
    // Gaps are passed over, so with Link01 and Link03 present the walk tries 1, 2 and 3 and loads
    // two files.
    for (uint32_t i = 1; i <= highest; ++i) {
        wchar_t key[64];
        _snwprintf(key, 64, L"%s\\Link%02u", kPreloadKey, i);
        key[63] = 0;
        RegSectionOps* sub = Init_RegSection(2, key);
        const bool exists = sub && sub->IsExist(sub);
        if (sub)
            sub->Destroy(&sub);
        if (!exists)
            continue;
        RegKeyOps* value = Init_RegKeyStr(2, key, L"LinkPath", L"");
        if (!value)
            continue;
        wchar_t path[MAX_PATH] = L"";
        if (value->IsExist(value))
            CopyWideText(path, value->GetText(value), MAX_PATH);
        value->Destroy(&value);
        if (path[0])
            TrueLoadLinkFile(path);
    }
    // The list serves once. It is deleted whether or not the loads succeeded, so a module that
    // fails here is not tried again from this list at the next start.
    section->DeleteKey(section);
    section->Destroy(&section);
}

extern "C" uint32_t __cdecl CreateOneLink(const wchar_t* fileName)
{
    // The result is the failure status of the utilities folder or else 0. A 0 therefore does not
    // tell the caller that the link was loaded.
    if (!fileName || !IsReadableString(fileName)) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    LinkLoaderState& s = LoaderState();
    if (s.freeSlots == 0)
        s.freeSlots = kDefaultLinkSlots;
    TracePrintf(L"CreateOneLink(\"%s\")\n", fileName);
    wchar_t folder[MAX_PATH + 4] = L"";
    const DWORD status = VEZODOD_GetUtilitiesDirectory(MAX_PATH * sizeof(wchar_t), folder);
    if (XQivStatusFailed(status))
        return status;
    folder[MAX_PATH - 1] = 0;
    wchar_t path[MAX_PATH];
    if (!JoinPath(path, MAX_PATH, folder, fileName)) {
        TracePrintf(L"CreateOneLink(): path too long, skipped\n");
        return 0;
    }
    if (!IsLinkModuleLoaded(path, nullptr)) {
        // The direct 32-bit load is used, so the file is neither queued nor disabled on failure.
        // The cache is rewritten afterwards whatever the load returned.
        CreateLink32(path);
        WriteLinkCache();
    }
    return 0;
}

// ---- Scans -------------------------------------------------------------------------------------

uint32_t ScanAndCreateLinks(const wchar_t* pattern, const wchar_t* printerFile, const wchar_t* mailFile)
{
    TracePrintf(L"ScanAndCreateLinks(\"%s\")\n", pattern);
    wchar_t folder[MAX_PATH + 4] = L"";
    const DWORD status = VEZODOD_GetUtilitiesDirectory(MAX_PATH * sizeof(wchar_t), folder);
    if (XQivStatusFailed(status))
        return status;
    folder[MAX_PATH - 1] = 0;
    wchar_t search[MAX_PATH];
    if (!JoinPath(search, MAX_PATH, folder, pattern)) {
        TracePrintf(L"No files found matching \"%s\"\n", pattern);
        return 2;
    }
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(search, &found);
    if (find == INVALID_HANDLE_VALUE) {
        TracePrintf(L"No files found matching \"%s\"\n", search);
        return 2;
    }
    do {
        // In a do-while loop, `continue` jumps to the FindNextFileW condition, so a skipped entry
        // still moves the search on.
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        wchar_t path[MAX_PATH];
        if (!JoinPath(path, MAX_PATH, folder, found.cFileName)) {
            TracePrintf(L"\tSkipped \"%s\": path too long\n", found.cFileName);
            continue;
        }
        // IsLinkDisabled compares one built-in name with case taken into account, so it needs an
        // upper-case copy. The found name keeps its own case for the path and the trace.
        wchar_t upper[MAX_PATH];
        CopyWideText(upper, found.cFileName, MAX_PATH);
        CharUpperW(upper);
        if (IsLinkDisabled(upper))
            continue;
        const uint32_t printer = SameText(found.cFileName, printerFile) ? 1 : 0;
        const uint32_t mail = SameText(found.cFileName, mailFile) ? 1 : 0;
        SetLoadFlags(printer, mail);
        TracePrintf(L"\tFound \"%s\", IsPrinterLink=%d, IsMailLink=%d\n", found.cFileName, printer, mail);
        // While links come from the cache, each file is queued even if its module is already in
        // the process; the loaded test applies to true loads only.
        if (LoaderState().fakeMode || !IsLinkModuleLoaded(path, nullptr))
            CreateLink(path);
        SetLoadFlags(0, 0);
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return 0;
}

void CreateSatelliteLinks()
{
    // The zeroed buffer doubles as an empty list: the walk below stops at the first empty name, so
    // a source that writes nothing yields no links.
    wchar_t* names = static_cast<wchar_t*>(calloc(kSatelliteListChars, sizeof(wchar_t)));
    if (!names)
        return;
    const bool registry = IsEasyLinksInRegistry() != 0;
    int count = 0;
    bool complete = true;
    if (registry) {
        count = EnumRegSubkeys(HKEY_CURRENT_USER, kSatelliteKey, names, kSatelliteListChars);
        complete = count >= 0;
    } else {
        const DWORD got = GetPrivateProfileSectionNamesW(names, kSatelliteListChars, kLegacyIni);
        // When the buffer is too small, GetPrivateProfileSectionNamesW returns its size minus 2.
        // For 64512 characters that is 64510, and 64510 + 2 < 64512 is false, so the list counts
        // as incomplete.
        complete = got + 2 < kSatelliteListChars;
        for (const wchar_t* n = names; complete && *n; n += wcslen(n) + 1)
            ++count;
    }
    if (!complete) {
        // A list that does not fit is not used at all.
        TracePrintf(L"CreateSatelliteLinks(): the list of links does not fit\n");
        free(names);
        return;
    }
    TracePrintf(L"CreateSatelliteLinks(): Found %d links:\n", count);

    PathList list32, list16;
    bool failed = false;
    for (wchar_t* n = names; *n && !failed; n += wcslen(n) + 1) {
        wchar_t path[MAX_PATH] = L"";
        if (registry) {
            wchar_t key[MAX_PATH];
            if (!FormatPath(key, MAX_PATH, L"%s\\%s", kSatelliteKey, n)) {
                TracePrintf(L"\tSection=\"%s\" skipped: key path too long\n", n);
                continue;
            }
            ReadRegString(HKEY_CURRENT_USER, key, L"LinkPath", path, sizeof path);
            // Both strings are put in upper case before the comparison below, because wcscmp and
            // wcsstr are case-sensitive. The pair skipped there names the same module file that
            // IsLinkDisabled always refuses.
            CharUpperW(n);
            CharUpperW(path);
            if (wcscmp(n, L"LUMBRALINK") == 0 && wcsstr(path, L"LMBLINK.G32"))
                continue;
        } else {
            GetPrivateProfileStringW(n, L"LinkPath", L"", path, MAX_PATH, kLegacyIni);
        }
        TracePrintf(L"\tSection=\"%s\", file = \"%s\"", n, path);
        wchar_t moduleName[64];
        const wchar_t* reason = nullptr;
        // The order of the tests matters. The length test protects `path + len - 4` further down,
        // and moduleName is filled only by the last test, so it may be read only when no reason
        // was found.
        if (!path[0])
            reason = L"ignoring empty section";
        else if (wcslen(path) < 4)
            reason = L"section length too short";
        else if (!FileExists(path))
            reason = L"file not accessible";
        else if (IsLinkModuleLoaded(path, moduleName))
            reason = L"already loaded";
        if (reason) {
            TracePrintf(L" (%s)\n", reason);
            continue;
        }
        TracePrintf(L", modname = \"%s\"\n", moduleName);
        const size_t len = wcslen(path);
        // Any extension but ".g32" goes to the second list. This decides the order and the trace
        // heading only, because CreateLink examines the file itself to tell 16-bit from 32-bit.
        PathList& list = _wcsicmp(path + len - 4, L".g32") == 0 ? list32 : list16;
        if (!list.Append(path))
            failed = true;
    }
    // If memory ran out while collecting, neither list is used, so no partial set of satellite
    // links is created.
    if (!failed) {
        CreateListedLinks(list32, L"Creating 32 bit Satellite links...\n", L"(No 32 bit Satellite links)\n");
        CreateListedLinks(list16, L"Creating 16 bit Satellite links...\n", L"(No 16 bit Satellite links)\n");
    }
    free(names);
    TracePrintf(L"-------------------\n");
}

// ---- One module --------------------------------------------------------------------------------

uint32_t CreateLink(const wchar_t* path)
{
    if (!path || !IsReadableString(path, MAX_PATH) || !path[0])
        return 2;
    TracePrintf(L"\t\tCreateLink(\"%s\") ", path);
    LinkLoaderState& s = LoaderState();
    // In this mode success means only that the path was queued; the file is not opened and no
    // module is loaded.
    if (s.fakeMode) {
        TracePrintf(L"(fake)\n");
        AppendPendingLink(path);
        return 0;
    }
    // No free-slot test here: a true load of a link whose cached items already hold their slots
    // must go on; CreateService refuses a new button when no slot is left.
    if (s.idleLoading)
        Context().loading = 1;
    if (Is16BitModule(path)) {
        // A 16-bit module can be loaded only by the companion. Without a connection the load fails
        // with 2, but the file is not disabled, so a later run with a companion can pick it up.
        if (Core().companionState != CompanionConnected) {
            TracePrintf(L"(16 bit link, no companion)\n");
            EndLoad();
            return 2;
        }
        SetKeepLinkModules(1);
        SetCurrentLinkLoadPath(path);
        const uint32_t status = Load16BitLink(path, s.quiet);
        EndLoad();
        if (XQivStatusFailed(status)) {
            TracePrintf(L"Load16BitLink() failed.\n");
            return 2;
        }
        return 0;
    }
    return Load32(path, true);
}

uint32_t CreateLink32(const wchar_t* path)
{
    if (!path || !IsReadableString(path, MAX_PATH) || !path[0])
        return 2;
    TracePrintf(L"\t\tCreateLink(\"%s\") ", path);
    if (LoaderState().idleLoading)
        Context().loading = 1;
    return Load32(path, false);
}

LinkItem* ServiceLoadLink(uint32_t itemId)
{
    // Turns a fake item of the current link into the real one by loading the link's module. An
    // item that is already real is returned as it is. A failed lookup or load ends in a beep and
    // NULL.
    TracePrintf(L"\tServiceLoadLink(%lu): ", itemId);
    LinkRecord* rec = Context().currentRecord;
    LinkItem* item = rec ? FindLinkItem(rec, itemId) : nullptr;
    if (!IsLiveLinkItem(item)) {
        TracePrintf(L"Lookup failed.\n");
        MessageBeep(0);
        return nullptr;
    }
    TracePrintf(L"SvcName = \"%s\"\n", item->name ? item->name : L"");
    if (!(item->state & LIS_Fake))
        return item;
    // The id and the path are copied out first, since the load and DeleteFakeItems can change or
    // free what `rec` and `item` point to. Neither pointer is used after this block.
    const uint32_t linkId = rec->id;
    bool loaded = false;
    if (rec->name && rec->name[0]) {
        wchar_t path[MAX_PATH];
        CopyWideText(path, rec->name, MAX_PATH);
        EmptyPendingLinks(path);
        loaded = CreateLink(path) == 0;
    }
    // The fake items go even when the load failed, so the user is not left with buttons that no
    // module stands behind.
    DeleteFakeItems(linkId);
    if (loaded) {
        // The real item is expected under the same id as the fake one, so both record and item are
        // looked up afresh. A link that loaded but did not recreate this item gives NULL.
        LinkRecord* now = Context().currentRecord;
        LinkItem* real = now ? FindLinkItem(now, itemId) : nullptr;
        if (IsLiveLinkItem(real) && !(real->state & LIS_Fake))
            return real;
    }
    MessageBeep(0);
    return nullptr;
}

// ---- Module files ------------------------------------------------------------------------------

uint32_t IsLinkModuleLoaded(const wchar_t* path, wchar_t* moduleName)
{
    if (!path || !IsReadableString(path, MAX_PATH))
        return 0;
    wchar_t name[64];
    ModuleNameOf(path, name);
    if (moduleName)
        CopyWideText(moduleName, name, 64);
    if (!name[0])
        return 0;
    // GetModuleHandleW adds ".dll" to a name without an extension, so this call finds only
    // "FOO.dll" for "FOO". The loop below is needed to find "FOO.glk" and "FOO.g32".
    if (GetModuleHandleW(name))
        return 1;
    wchar_t withExt[72];
    for (const wchar_t* ext : {L".glk", L".g32"}) {
        FormatPath(withExt, 72, L"%s%s", name, ext);
        if (GetModuleHandleW(withExt))
            return 1;
    }
    // Modules held by the companion are not in this process's module list, so it has to be asked
    // separately.
    if (Core().companionState == CompanionConnected && Is16BitModuleLoaded(name))
        return 1;
    return 0;
}

int Is16BitModule(const wchar_t* path)
{
    // A file that cannot be opened or read also answers 0, so CreateLink sends it down the 32-bit
    // path, where the failed load is reported.
    if (!path || !IsReadableString(path, MAX_PATH))
        return 0;
    HANDLE f = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return 0;
    uint8_t head[kModuleHeadBytes];
    DWORD got = 0;
    int answer = 0;
    if (ReadFile(f, head, sizeof head, &got, nullptr)) {
        // The file's first bytes give the position of the newer header, 0 meaning there is none.
        // The two bytes at that position decide, and their count is passed on so that a short read
        // is not taken for a signature.
        const uint32_t offset = NewHeaderOffset(head, got);
        uint8_t sig[2];
        if (offset != 0 && SetFilePointer(f, static_cast<LONG>(offset), nullptr, FILE_BEGIN) == offset &&
            ReadFile(f, sig, 2, &got, nullptr) && IsNeSignature(sig, got))
            answer = 1;
    }
    CloseHandle(f);
    return answer;
}

int IsLinkDisabled(const wchar_t* upperName)
{
    if (!upperName)
        return 0;
    if (wcscmp(upperName, L"LMBLINK.G32") == 0)
        return 1;
    RegSectionOps* section = Init_RegSection(2, kDisabledKey);
    if (!section)
        return 0;
    int disabled = 0;
    wchar_t name[MAX_PATH];
    // The subkey names are themselves the disabled files, as DisableLinkModule writes them. The
    // loop ends at the first match or when the enumeration runs out.
    for (DWORD i = 0; !disabled && section->EnumKey(section, i, name); ++i)
        disabled = _wcsicmp(name, upperName) == 0;
    section->Destroy(&section);
    return disabled;
}

void DisableLinkModule(const wchar_t* path)
{
    wchar_t key[MAX_PATH];
    if (!path || !FormatPath(key, MAX_PATH, L"Software\\Corvanta\\%s\\%s", kDisabledKey, FileNamePart(path)))
        return;
    HKEY k = nullptr;
    // The existence of the key is the whole mark, so no value is written. For "C:\Utils\FOO.G32"
    // the subkey is named "FOO.G32"; if it exists already, the call simply opens it. A failure is
    // ignored, and the file is then tried again by the next scan.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) == ERROR_SUCCESS)
        RegCloseKey(k);
}

LinkRecord* FindLinkRecordByFileName(const wchar_t* fileName)
{
    if (!fileName)
        return nullptr;
    // Folders are ignored: a record named "C:\A\FOO.G32" matches "foo.g32". When two records share
    // a file name, the first in the list wins.
    for (LinkRecord* rec = FirstLinkRecord(); rec; rec = NextLinkRecord(rec)) {
        if (!rec->name)
            continue;
        const wchar_t* part = wcsrchr(rec->name, L'\\');
        if (!part)
            part = wcsrchr(rec->name, L':');
        if (_wcsicmp(part ? part + 1 : rec->name, fileName) == 0)
            return rec;
    }
    return nullptr;
}

} // namespace qiv

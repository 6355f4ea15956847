/*
 * Converts documents and pages to other file formats, and foreign files to documents opened for
 * the link caller. An import checks its arguments, converts into a caller's path or a temporary
 * file, then opens the result and records it as an open item; the host variant also hands that
 * item on. Conversion goes through a COM converter called by method slot, while the compatibility
 * build branches off to its own filters and native writers. The shorter entry points supply a
 * default progress and owner window and call the extended ones. Failures come back as 0 or as an
 * item of kind ItemKindNone.
 */
#include "items/ExportImport.h"
#include "compat/ExportKinds.h"
#include "core/Bind.h"
#include "core/Checks.h"
#include "core/CoreState.h"
#include "core/Errors.h"
#include "core/Guard.h"
#include "core/HostWrappers.h"
#include "core/LinkItem.h"
#include "core/Progress.h"
#include "core/TempFiles.h"
#include "formats/FormatRegistry.h"
#include "items/BlankItems.h"
#include "items/BuildImport.h"
#include "items/ItemRefs.h"
#include "items/ItemRows.h"
#include "items/KernelApi.h"
#include "items/OpenItems.h"
#include "items/Properties.h"
#include "BuildSwitch.h"
#include "compat/FilterDrivers.h"
#include <oleauto.h>
#include <string.h>
#include <wchar.h>

namespace qiv {
namespace {

const CLSID kConverterClass = {0x1B7A3300, 0x3E64, 0x11D1, {0xB5, 0xFE, 0x00, 0xA0, 0x24, 0x08, 0x03, 0x01}};
const IID kConverterInterface = {0x1B7A32FF, 0x3E64, 0x11D1, {0xB5, 0xFE, 0x00, 0xA0, 0x24, 0x08, 0x03, 0x01}};
// The server may run inside this process or as a separate process on this machine; a remote server
// is not asked for.
constexpr DWORD kConverterContext = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER;
// Set in the flags of each export sent to the converter; the native writer and the filters get the
// caller's flags without it.
constexpr uint32_t kExportFlagAdded = 0x200;
const wchar_t kSuppressKey[] = L"Software\\Corvanta\\Tessarine\\LinkSettings\\VelmoLink";
// The registry is searched for the name exactly as spelled here, so changing a letter would leave
// existing settings unread.
const wchar_t kSuppressValue[] = L"SupressLinkPDFErrorMsgs";

// A COM object seen as its first pointer, the method table. Methods are called by slot number with
// the object as explicit first argument, so each typedef must match the server's signature
// exactly: with STDMETHODCALLTYPE on 32-bit Windows the callee removes the arguments, and a wrong
// count corrupts the stack.
struct Converter {
    void** vtbl;
};
typedef ULONG(STDMETHODCALLTYPE* ReleaseMethod)(Converter*);
// The source path comes first here and the target second, the reverse of ImportMethod.
typedef HRESULT(STDMETHODCALLTYPE* ExportMethod)(Converter*, BSTR, int32_t, BSTR, BSTR, uint32_t, uint32_t, uint32_t,
                                                  HWND, uint32_t, uint32_t, uint32_t*);
// Target, source, format, in that order. The three later strings are keywords, comments and
// author.
typedef HRESULT(STDMETHODCALLTYPE* ImportMethod)(Converter*, BSTR, BSTR, BSTR, uint32_t, uint32_t, HWND, uint32_t,
                                                  BSTR, BSTR, BSTR, uint32_t, uint32_t*);

// Returns a reference the caller must give back through ReleaseConverter, or NULL. Nothing is
// reported here, so callers decide whether a missing server earns a message. COM must already be
// initialised for the calling thread, as this function does not do it.
Converter* CreateConverter()
{
    Converter* server = nullptr;
    HRESULT hr = E_FAIL;
    if (GuardedCall([&] {
            hr = CoCreateInstance(kConverterClass, nullptr, kConverterContext, kConverterInterface,
                                  reinterpret_cast<void**>(&server));
        }) ||
        FAILED(hr))
        return nullptr;
    return server;
}

void ReleaseConverter(Converter* server)
{
    // Slot 2 is Release in every COM interface, after QueryInterface and AddRef. The guard's
    // answer is dropped, so trouble while releasing does not change the result of a finished
    // conversion.
    auto release = reinterpret_cast<ReleaseMethod>(server->vtbl[2]);
    GuardedCall([&] { release(server); });
}

// The BSTRs of one call, freed together.
struct Strings {
    // An import fills all six slots and an export three. Add does not test the bound, so a seventh
    // string needs a larger array first. Do not copy the struct: both copies would free the same
    // strings.
    BSTR s[6] = {};
    int n = 0;
    BSTR Add(const wchar_t* text)
    {
        // A NULL text becomes an empty BSTR, so a NULL slot can mean just one thing, a failed
        // allocation. Ok relies on this.
        s[n] = SysAllocString(text ? text : L"");
        return s[n++];
    }
    bool Ok() const
    {
        for (int i = 0; i < n; ++i)
            if (!s[i])
                return false;
        return true;
    }
    ~Strings()
    {
        // SysFreeString accepts NULL, so slots whose allocation failed need no test.
        for (int i = 0; i < n; ++i)
            SysFreeString(s[i]);
    }
};

// Read from the registry at each failed conversion that was not cancelled, so a changed setting
// works without a restart. A missing key or value leaves the messages on.
bool ImportMessagesSuppressed()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kSuppressKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    DWORD type = 0, value = 0, size = sizeof value;
    // Both the type and the value must fit. The string "1" with its terminator also takes 4 bytes
    // and would be read successfully, so the type test is what rejects it; a DWORD of 2 does not
    // suppress either.
    const bool on = RegQueryValueExW(key, kSuppressValue, nullptr, &type, reinterpret_cast<BYTE*>(&value),
                                     &size) == ERROR_SUCCESS &&
                    type == REG_DWORD && value == 1;
    RegCloseKey(key);
    return on;
}

bool ProgressUsable(ConvertProgressFn progress) { return !progress || IsEntryPointOf(progress); }
bool OwnerUsable(HWND owner) { return !owner || IsWindow(owner); }

// With a progress display already up the answer is NULL, so the conversion does not start a second
// one.
ConvertProgressFn DefaultProgress() { return IsProgressShown() ? nullptr : &ShowStepProgress; }

// A DocProperties text when the record is readable and its flag set, else NULL.
const wchar_t* PropertyText(const DocProperties* p, uint32_t flag, const wchar_t* text)
{
    // The text pointer is tested after its flag, so a field whose flag is clear may hold anything.
    // A NULL answer reaches the converter as an empty string.
    return p && (p->flags & flag) && IsReadableString(text) ? text : nullptr;
}

// An unreadable record counts as no properties; it does not make the import fail.
const DocProperties* UsableProperties(const void* p)
{
    const DocProperties* d = static_cast<const DocProperties*>(p);
    return d && IsReadableRecord(d, sizeof *d) ? d : nullptr;
}

// The import options' fields as this call may use them: readable for 64 bytes when given.
struct ImportSettings {
    // The pointers here are borrowed from the caller's options and stay valid no longer than those
    // do. The initial values are what an import without options uses.
    const wchar_t* path = nullptr;
    uint32_t mode = 1;
    uint32_t optionBits = 0;
    const DocProperties* properties = nullptr;
    const wchar_t* title = nullptr;
    uint32_t flags = 0;
};

// Flags and mode are read before the full-size test, so the caller must have checked the leading
// part of the record, as ImportItemEx does with kImportOptionsReadable. A record readable no
// further than that yields flags and mode, and everything else keeps its default.
ImportSettings ReadImportOptions(const ImportOptions* o)
{
    ImportSettings s;
    if (!o)
        return s;
    s.flags = o->flags;
    const bool whole = IsReadableRecord(o, sizeof *o);
    if (o->flags & IOF_Mode)
        s.mode = o->mode;
    if (!whole)
        return s;
    // Taken without asking for a flag: the converter's texts are picked later by the record's own
    // flags, and the host hand-off tests IOF_HostProperties itself.
    s.properties = UsableProperties(o->properties);
    if ((o->flags & IOF_Title) && IsReadableString(o->title))
        s.title = o->title;
    if (o->flags & IOF_OptionBits)
        s.optionBits = o->optionBits;
    // The readability test must precede the look at the first character and wcslen. The length
    // must stay below kTempNameChars so that the later wcscpy fits with its terminator. A path
    // that fails is ignored and the import goes to a temporary file instead.
    if ((o->flags & IOF_Path) && o->path && IsReadableString(o->path, kTempNameChars) && o->path[0] &&
        wcslen(o->path) < kTempNameChars)
        s.path = o->path;
    return s;
}

HostCallbackTable* Host() { return Core().hostCallbacks; }

ItemRef None() { return ItemRef{ItemKindNone, nullptr, nullptr}; }

// The errors after which a read-only open may still work. A sharing violation belongs here because
// the probe in OpenImportedFile allows no sharing, so another open handle on the file is enough to
// cause it.
bool IsWriteRefusal(DWORD e)
{
    return e == ERROR_ACCESS_DENIED || e == ERROR_WRITE_PROTECT || e == ERROR_WRITE_FAULT ||
           e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION;
}

// Converts into `target`; true when the target was written. A cancel records nothing.
bool ConvertImport(const wchar_t* target, const wchar_t* source, const wchar_t* format, ConvertProgressFn progress,
                   uint32_t data, HWND owner, const ImportSettings& s, bool* created)
{
    *created = false;
    Converter* server = CreateConverter();
    // `created` stays false here, which tells ImportItemEx that nothing was reported yet and the
    // message is its job.
    if (!server)
        return false;
    *created = true;
    Strings b;
    BSTR bTarget = b.Add(target), bSource = b.Add(source), bFormat = b.Add(format);
    BSTR bKeywords = b.Add(PropertyText(s.properties, DPF_Keywords, s.properties ? s.properties->keywords : nullptr));
    BSTR bComments = b.Add(PropertyText(s.properties, DPF_Comments, s.properties ? s.properties->comments : nullptr));
    BSTR bAuthor = b.Add(PropertyText(s.properties, DPF_Author, s.properties ? s.properties->author : nullptr));
    // Starting from a failure code lets a failed string allocation skip the call and still take
    // the common error path below.
    HRESULT hr = E_OUTOFMEMORY;
    uint32_t success = 0;
    if (b.Ok()) {
        auto convert = reinterpret_cast<ImportMethod>(server->vtbl[18]);
        if (GuardedCall([&] {
                hr = convert(server, bTarget, bSource, bFormat, progress ? 1 : 0, data, owner, s.mode, bKeywords,
                             bComments, bAuthor, s.optionBits, &success);
            }))
            hr = E_FAIL;
    }
    ReleaseConverter(server);
    // A good HRESULT is not enough: the converter must also set its success value.
    if (FAILED(hr) || !success) {
        // E_ABORT is the cancel and stays silent. Other failures are reported unless the user's
        // setting suppresses them.
        if (hr != E_ABORT && !ImportMessagesSuppressed())
            ReportLinkError(MSG_BadArgument);
        return false;
    }
    return true;
}

// The compatibility build has no converter server: it converts through its filter plug-ins and
// writes the native kinds itself, and its self-contained export kinds count as native names.
constexpr bool kConvertsThroughFilters = kCompatBuild;

bool IsSelfContainedKind(const wchar_t* name)
{
    if constexpr (kConvertsThroughFilters)
        return IsSelfContainedKindName(name) != 0;
    return false;
}

// The compatibility build has no converter server: its own import takes the checked request,
// with its own reading of the options (flag 1: the value at +12, limited to 0 to 255; flag 4: a
// switch for the plug-ins; the mode value 0 or 1).
ItemRef* ImportInThisBuild(ItemRef* out, const wchar_t* source, const wchar_t* format, uint32_t type,
                           ConvertProgressFn progress, uint32_t data, HWND owner, const ImportOptions* options,
                           const ImportSettings& s)
{
    BuildImportRequest r = {};
    r.source = source;
    // An unknown format returns with `out` as the caller set it, an empty item.
    r.format = ResolveFormatAlias(format, true);
    if (!r.format)
        return out;
    r.type = type;
    r.progress = progress;
    r.data = data;
    r.owner = owner;
    r.path = s.path;
    r.mode = s.mode ? 1 : 0;
    r.optionBits = s.optionBits;
    if (options && (options->flags & IOF_Value12)) {
        // Read as signed before limiting: 300 becomes 255, but 0xFFFFFFFF is -1 and becomes 0, not
        // 255.
        const int32_t v = int32_t(options->value12);
        r.value12 = v < 0 ? 0 : (v > 255 ? 255 : uint32_t(v));
    }
    r.pluginSwitch = options && (options->flags & IOF_PluginSwitch) ? 1 : 0;
    *out = ImportItemThroughBuild(r);
    return out;
}

} // namespace

// The answer is the same for every item, so the arguments are neither named nor checked.
uint32_t GetPageExportMode(uint32_t, void*, void*)
{
    return 8;
}

// Opens a converted file and enters it in the open item list; on any failure the document object
// is freed and an empty item returned. The file itself is left in place, as deleting a temporary
// one is up to ImportItemEx.
ItemRef OpenImportedFile(const wchar_t* path, uint32_t importType, bool temporary)
{
    bool readOnly = importType == ImportReadOnly;
    if (!readOnly) {
        // A trial open for exclusive read and write access, skipped for a read-only import. It
        // shows in advance whether the kernel can be asked for write access.
        HANDLE h = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD e = GetLastError();
            // A write-protected file thus opens read-only under ImportWritableIfAllowed but fails
            // under ImportWritable. An error such as a missing file fails under both.
            if (importType == ImportWritableIfAllowed && IsWriteRefusal(e)) {
                readOnly = true;
            } else {
                ShowMessageIdArg(MSG_ImportedFileUnusable, path);
                return None();
            }
        } else {
            // The handle shares nothing, so it must be closed before the kernel opens the same
            // file.
            CloseHandle(h);
        }
    }
    DocumentObject* doc = AllocDocumentObject(true);
    if (!doc)
        return None();
    if (!KernelOk(KernelOpenDocument(doc, path, readOnly ? kOpenRead : kOpenReadWrite, nullptr))) {
        // The kernel did not open the document, so the object is freed without a close.
        FreeSharedDocument(doc);
        ShowMessageIdArg(MSG_ImportedFileUnusable, path);
        return None();
    }
    KernelDocumentInfo info = {};
    OpenItemRecord rec;
    InitOpenItemRecord(ItemKindDocument, nullptr, doc, &rec);
    rec.openedFromFile = 1;
    rec.linkOwned = 1;
    rec.tempFile = temporary ? 1 : 0;
    if (!KernelOk(KernelGetDocumentInfo(doc, &info)) || !AddOpenItem(rec)) {
        // Here the document is open: it must be closed before its object is freed.
        KernelCloseDocument(doc, kCloseCommit);
        FreeSharedDocument(doc);
        return None();
    }
    return ItemRef{ItemKindDocument, nullptr, doc};
}

// The checks run from cheap to specific: strings and callbacks, options, kind, then the objects
// themselves. Native names are handled before the test for a document, so in the compatibility
// build a page without one can still be written in those formats.
extern "C" uint32_t __cdecl ExportItemEx(uint32_t kind, void* image, void* document, const wchar_t* target,
                                         const wchar_t* format, uint32_t flags, ConvertProgressFn progress,
                                         uint32_t data, HWND owner, const ImageReadOptions* options)
{
    if (!IsReadableString(target) || !IsReadableString(format) || !ProgressUsable(progress) ||
        !OwnerUsable(owner)) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    uint32_t mask = 0;
    if (!GetRequestedImageTypes(&mask, options))
        return 0;
    if (kind != ItemKindPage && kind != ItemKindDocument) {
        ReportLinkError(MSG_KindNotAllowed);
        return 0;
    }
    if (!CheckItemRefObjects(kind, image, document))
        return 0;
    if constexpr (kCompatBuild) {
        // The native format, its variants and the two self-contained kinds are written here.
        const wchar_t* listed = ResolveFormatAlias(format, false);
        if (listed && IsNativeKindExportName(listed)) {
            BeginWaitCursor();
            const uint32_t written = ExportNativeKind(Ref(kind, image, document), target, flags, mask, listed);
            EndWaitCursor();
            return written;
        }
    }
    DocumentObject* doc = static_cast<DocumentObject*>(document);
    if (!doc) {
        ReportLinkError(MSG_BadArgument);   // a free-standing image has no file to convert
        return 0;
    }
    const wchar_t* name = ResolveFormatAlias(format, false);
    if (!name) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    // Copies the whole fixed-size path field, 266 characters, and then forces a terminator, so a
    // field filled to the end still gives a bounded string.
    wchar_t source[266];
    memcpy(source, doc->path, sizeof source);
    source[265] = 0;
    if constexpr (kConvertsThroughFilters)
        return ExportItemThroughFilters(ItemRef{kind, image, document}, source, target, name, flags, mask,
                                        reinterpret_cast<BlockProgressFn>(progress), data, owner);
    // Flushing applies to whole documents, and a non-zero noCloseBeforeExport turns it off.
    if (kind == ItemKindDocument && doc->noCloseBeforeExport == 0) {
        // The file must hold every change. The document is written and stays open as it was:
        // pages opened on it stay valid and its access does not change.
        KernelFlushDocument(doc);
    }
    Converter* server = CreateConverter();
    if (!server)
        return 0;
    Strings b;
    BSTR bSource = b.Add(source), bTarget = b.Add(target), bFormat = b.Add(name);
    HRESULT hr = E_OUTOFMEMORY;
    uint32_t success = 0;
    if (b.Ok()) {
        auto convert = reinterpret_cast<ExportMethod>(server->vtbl[17]);
        if (GuardedCall([&] {
                // The converter learns whether a progress function was given, as 1 or 0, and does
                // not receive the function itself.
                hr = convert(server, bSource, -1, bTarget, bFormat, flags | kExportFlagAdded, progress ? 1 : 0, data,
                             owner, 0, 0, &success);
            }))
            hr = E_FAIL;
    }
    ReleaseConverter(server);
    if (FAILED(hr) || !success) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    return 1;
}

// Page exports run without progress, document exports with the default one. The kind is tested
// here because it selects between them.
extern "C" uint32_t __cdecl ExportItem(uint32_t kind, void* image, void* document, const wchar_t* target,
                                       const wchar_t* format, uint32_t flags)
{
    if (kind == ItemKindPage)
        return ExportItemEx(kind, image, document, target, format, flags, nullptr, 0, GetOwnerWindow(), nullptr);
    if (kind == ItemKindDocument)
        return ExportItemEx(kind, image, document, target, format, flags, DefaultProgress(), 0, GetOwnerWindow(),
                            nullptr);
    ReportLinkError(MSG_KindNotAllowed);
    return 0;
}

extern "C" ItemRef* __cdecl ImportItemEx(ItemRef* out, const wchar_t* source, const wchar_t* format, uint32_t type,
                                         ConvertProgressFn progress, uint32_t data, HWND owner,
                                         const ImportOptions* options)
{
    // With no writable result there is nowhere to put an answer, so `out` goes back untouched.
    // Past this point it holds an empty item, and every early return is a valid "nothing
    // imported".
    if (!IsWritableBuffer(out, sizeof *out))
        return out;
    *out = None();
    // Options need to be readable just for kImportOptionsReadable bytes; ReadImportOptions copes
    // with the shorter form. The type is unsigned, so one upper bound checks its range.
    if (!IsReadableString(source) || !IsReadableString(format) ||
        (options && !IsReadableRecord(options, kImportOptionsReadable)) || !ProgressUsable(progress) ||
        type > ImportWritable || !OwnerUsable(owner)) {
        ReportLinkError(MSG_BadArgument);
        return out;
    }
    const ImportSettings s = ReadImportOptions(options);
    if constexpr (kCompatBuild)
        return ImportInThisBuild(out, source, format, type, progress, data, owner, options, s);
    wchar_t target[kTempNameChars];
    if (s.path) {
        wcscpy(target, s.path);
    } else {
        const wchar_t* temp = CreateTempFile(L"", 0);
        // The same length limit as for a caller's path, so both copies into `target` fit.
        if (!temp || wcslen(temp) >= kTempNameChars) {
            ReportLinkError(MSG_BadArgument);
            return out;
        }
        wcscpy(target, temp);
    }
    const wchar_t* name = ResolveFormatAlias(format, true);
    if (!name)
        return out;
    // A target the library named is its own temporary file: deleted with the item, or at once
    // when the import fails. A caller's target is never deleted.
    const bool temporary = s.path == nullptr;
    BeginWaitCursor();
    bool created = false;
    const bool converted = ConvertImport(target, source, name, progress, data, owner, s, &created);
    // ConvertImport handles its own failures once a converter exists, so this covers the remaining
    // case without a second message.
    if (!created)
        ReportLinkError(MSG_BadArgument);   // no converter, nothing imported
    ItemRef item = None();
    if (converted)
        item = OpenImportedFile(target, type, temporary);
    // Covers both a failed conversion and a converted file that could not be opened.
    if (item.kind == ItemKindNone && temporary)
        DeleteFileW(target);
    // Drops the record OpenImportedFile has just added, so it must follow the open. The item
    // itself is still returned to the caller.
    if (item.kind != ItemKindNone && (s.optionBits & IOB_CallerOwns))
        ForgetOpenItem(item);
    EndWaitCursor();
    *out = item;
    return out;
}

extern "C" ItemRef* __cdecl ImportItem(ItemRef* out, const wchar_t* source, const wchar_t* format, uint32_t type)
{
    // Without options the result goes to a temporary file, with mode 1 and no properties.
    return ImportItemEx(out, source, format, type, DefaultProgress(), 0, GetOwnerWindow(), nullptr);
}

extern "C" uint32_t __cdecl ImportFileToHostEx(const wchar_t* source, const wchar_t* format, uint32_t type,
                                               ConvertProgressFn progress, uint32_t data, HWND owner, void* buffer,
                                               uint32_t size, uint32_t value, const ImportOptions* options)
{
    // Tested first, so that no file is converted when there is no host to take it.
    if (!Host()) {
        ReportLinkError(MSG_NoHostTable);
        return 0;
    }
    // A buffer with size 0 is not tested. The type and the options are left to ImportItemEx.
    if (!IsReadableString(source) || !IsReadableString(format) || !ProgressUsable(progress) ||
        !OwnerUsable(owner) || (buffer && size && !IsWritableBuffer(buffer, size))) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    // The item stays the library's until the hand-off, which looks for its record: the
    // caller-owns bit of the options does not apply here.
    const ImportOptions* use = options;
    // The bit is cleared in a copy, leaving the caller's record unchanged. A record too short to
    // copy needs no such step, because ReadImportOptions ignores its option bits anyway.
    ImportOptions own;
    if (options && IsReadableRecord(options, sizeof *options) && (options->flags & IOF_OptionBits) &&
        (options->optionBits & IOB_CallerOwns)) {
        own = *options;
        own.optionBits &= ~uint32_t(IOB_CallerOwns);
        use = &own;
    }
    ItemRef item;
    ImportItemEx(&item, source, format, type, progress, data, owner, use);
    if (item.kind == ItemKindNone)
        return 0;
    // An item came back, so ImportItemEx has accepted these options and they can be read again.
    // The title is passed on even when IOF_HostProperties is clear.
    const ImportSettings s = ReadImportOptions(use);
    const void* props = (s.flags & IOF_HostProperties) ? s.properties : nullptr;
    if (!AddItemToHostEx(item.kind, item.image, item.document, buffer, size, value, props, s.title, 0)) {
        // The host did not take the item, so it is closed here; otherwise it would stay open with
        // nobody holding it.
        CloseItem(item.kind, item.image, item.document);
        return 0;
    }
    return 1;
}

extern "C" uint32_t __cdecl ImportFileToHost(const wchar_t* source, const wchar_t* format, uint32_t type,
                                             void* buffer, uint32_t size, uint32_t value)
{
    return ImportFileToHostEx(source, format, type, DefaultProgress(), 0, GetOwnerWindow(), buffer, size, value,
                              nullptr);
}

// Answers 0 for the library's own names, including the alternative format, and 1 for others. An
// unreadable name is reported and also answers 1, so 1 alone does not prove a foreign format.
extern "C" uint32_t __cdecl IsForeignFormatName(uint32_t, void*, void*, const wchar_t* name)
{
    if (!IsReadableString(name)) {
        ReportLinkError(MSG_BadArgument);
        return 1;
    }
    return IsQivFormatName(name) || IsQivAltFormatName(name) || IsSelfContainedKind(name) ? 0 : 1;
}

// Differs from IsForeignFormatName in one case: a name that just IsQivAltFormatName accepts gives
// 0 there and 1 here.
extern "C" uint32_t __cdecl IsNonQivFormatName(uint32_t, void*, void*, const wchar_t* name)
{
    if (!IsReadableString(name)) {
        ReportLinkError(MSG_BadArgument);
        return 1;
    }
    return IsQivFormatName(name) || IsSelfContainedKind(name) ? 0 : 1;
}

} // namespace qiv

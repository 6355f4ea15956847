/*
 * Sorts files into native, image, viewable and other kinds, and converts between foreign files and
 * native documents. The conversion exports check their arguments, enter the host's context when no
 * link item is current, and hand over to an InContext function that does the work. A conversion to
 * the native form can answer with an export format name on the heap; the caller keeps it, may pass
 * it to the conversion back, and releases it with FI_FreeConversionContext. Exports are written to
 * a temporary file first and only then moved to the target. The extension lists and the counter
 * for temporary names are shared by the whole process.
 */
#include "formats/FileItems.h"
#include "formats/FormatRegistry.h"
#include "formats/Viewer.h"
#include "core/Bind.h"
#include "core/Checks.h"
#include "core/Errors.h"
#include "core/HostWrappers.h"
#include "core/LinkContext.h"
#include "core/Memory.h"
#include "core/Progress.h"
#include "core/XQivUtil.h"
#include "items/DibExports.h"
#include "items/ExportImport.h"
#include "items/ImagingKit.h"
#include "items/OpenItems.h"
#include "items/Pages.h"
#include "RegFactories.h"
#include <stdio.h>
#include <string.h>
#include <wchar.h>
#include <wctype.h>

namespace qiv {
namespace {

// Indexed by ExtensionList, so the order here must follow the values of that enum.
const wchar_t* const kListKeys[3] = {L"Tessarine\\SupportedImageExts", L"Tessarine\\SupportedTextExts",
                                     L"Tessarine\\AsciiExts"};
// Filled on first use by List and then kept; an empty first character marks a list as not yet
// read.
wchar_t g_lists[3][kExtListChars];
uint32_t g_exportCounter = 1;

// Joins the string values of the list's key, each ending with ";", lower-cased. A value that
// would not fit whole is left out.
void ReadList(ExtensionList which)
{
    // The list starts out empty and stays so when the key cannot be opened, so List tries the
    // registry again at the next question.
    wchar_t* list = g_lists[which];
    list[0] = 0;
    RegSectionOps* section = Init_RegSection(3, kListKeys[which]);
    if (!section)
        return;
    size_t used = 0;
    wchar_t name[261];
    for (DWORD i = 0; section->EnumValue && section->EnumValue(section, i, name); ++i) {
        RegKeyOps* value = Init_RegKeyStr(3, kListKeys[which], name, L"");
        if (!value)
            continue;
        const wchar_t* text = value->GetText ? value->GetText(value) : nullptr;
        const size_t n = text ? wcslen(text) : 0;
        if (n) {
            const bool semi = text[n - 1] == L';';
            // The sum must stay below the buffer size to leave room for the terminator. "BMP;TIF"
            // has 7 characters and needs a ";" as eighth, so it is taken while used is at most
            // 1015; the terminator then lands at index 1023 at the latest.
            if (used + n + (semi ? 0 : 1) < kExtListChars) {
                wcscpy(list + used, text);
                used += n;
                if (!semi)
                    list[used++] = L';';
                list[used] = 0;
            }
        }
        value->Destroy(&value);
    }
    section->Destroy(&section);
    // IsExtensionInList lower-cases its probe and searches with the case-sensitive wcsstr, so the
    // stored text has to be lower-case too.
    for (wchar_t* p = list; *p; ++p)
        *p = wchar_t(towlower(*p));
}

// Go through this function rather than reading g_lists directly, since the array is empty until
// the first question. A list that was found empty is read again each time.
const wchar_t* List(ExtensionList which)
{
    if (!g_lists[which][0])
        ReadList(which);
    return g_lists[which];
}

// Accepts NULL for the first name only, which lets callers pass the answer of a format lookup
// unchecked; NULL equals nothing.
bool EqualNoCase(const wchar_t* a, const wchar_t* b) { return a && _wcsicmp(a, b) == 0; }

// The host's calls: in the current link item's context, or else the host's own.
struct FiContext {
    LinkContextSave save = {};
    uint32_t itemId = 0;
    bool entered = false;
    bool ok = true;
    FiContext()
    {
        if (!GetCurrentLinkItem()) {
            entered = EnterHostItemContext(&save, &itemId) != 0;
            ok = entered;
        }
    }
    ~FiContext()
    {
        if (entered)
            LeaveHostItemContext(&save, itemId);
    }
};

// Prefers format 30 and falls back to 45; the answer is NULL when neither is registered.
const wchar_t* Export30Or45()
{
    const wchar_t* name = GetExportFormatName(30);
    return name ? name : GetExportFormatName(45);
}

// Imports source into newFile and chooses the export format name for a later conversion back. On
// success *out owns a heap block of kContextBytes, which holds an empty string when no format name
// was found; on failure *out is NULL and a file this call created is deleted.
uint32_t ConvertToQivInContext(const wchar_t* source, const wchar_t* newFile, wchar_t** out)
{
    const wchar_t* importFormat = GetImportFormatOfPath(source);
    const wchar_t* exportFormat = GetExportFormatOfPath(source);
    const wchar_t* code2 = GetImportFormatName(2);
    const wchar_t* code5 = GetImportFormatName(5);
    ItemRef item = {ItemKindNone, nullptr, nullptr};
    wchar_t* context = nullptr;
    bool ok = false, made = false;
    // Taken before the import, because afterwards a file made here could no longer be told from
    // one that stood there before; only the former may be deleted on failure.
    const bool existedBefore = GetFileAttributesW(newFile) != INVALID_FILE_ATTRIBUTES;
    do {
        // Format 2 is the fallback for a source whose path yields no import format, and the
        // conversion is refused without it even if the fallback would not be needed.
        if (!code2)
            break;
        context = static_cast<wchar_t*>(AllocHeapZeroed(kContextBytes));
        if (!context)
            break;
        // A name that does not fit the context whole is not kept.
        if (exportFormat && wcslen(exportFormat) < kContextChars)
            CopyWideText(context, exportFormat, kContextChars);
        if (!importFormat)
            importFormat = code2;
        ImportOptions o = {};
        o.size = sizeof o;
        o.flags = IOF_Path | IOF_OptionBits;
        o.optionBits = 24;
        o.path = newFile;
        ImportItemEx(&item, source, importFormat, 1, reinterpret_cast<ConvertProgressFn>(&ShowStepProgress), 0,
                     GetOwnerWindow(), &o);
        if (item.kind == ItemKindNone)
            break;
        made = true;
        const int32_t pages = GetItemPageCount(item.kind, item.image, item.document);
        if (pages < 1)
            break;
        // For import formats other than 5 the name derived from the source's path stands, and the
        // work is done. For format 5 the toolkit must be bound, or the whole conversion fails.
        if (!code5 || !EqualNoCase(importFormat, code5)) {
            ok = true;
            break;
        }
        // The export format that keeps the compression of the source's pages (the new native
        // file is no file of the toolkit's).
        if (AskImagingKit(KitBind, nullptr, 0, nullptr, 0) != KitYes)
            break;
        uint32_t code = GetExportFormatName(30) ? 30 : 45;
        // Each page overwrites the choice, so the last page decides. With format 18 registered,
        // pages "LZW" and "JPEG" give 18 and then 26, and the context ends with the name of 26. A
        // page that cannot be read passes NULL and keeps the code of the page before.
        for (int32_t page = 1; page <= pages; ++page) {
            wchar_t compression[64] = {};
            const int32_t a = AskImagingKit(KitPageCompression, source, uint32_t(page), compression, 64);
            code = ExportCodeForCompression(a == KitYes ? compression : nullptr, code);
            const wchar_t* name = GetExportFormatName(code);
            if (name && wcslen(name) < kContextChars)
                CopyWideText(context, name, kContextChars);
        }
        ok = true;
    } while (false);

    // Runs on success and failure alike once a document was opened, and comes before the deletion
    // below so that this document no longer holds the file.
    if (item.kind != ItemKindNone && item.document) {
        KernelCloseDocument(static_cast<DocumentObject*>(item.document), kCloseCommit);
        FreeSharedDocument(static_cast<DocumentObject*>(item.document));
    }
    if (!ok) {
        FreeHeap(context);
        context = nullptr;
        if ((made || GetFileAttributesW(newFile) != INVALID_FILE_ATTRIBUTES) && !existedBefore)
            VEZODOD_FileDelete(newFile);
    }
    *out = context;
    return ok ? 1 : 0;
}

// The folder of the document's file, with its final backslash ("" without one).
bool DocumentFolder(const DocumentObject* document, wchar_t* folder, size_t chars)
{
    const wchar_t* path = reinterpret_cast<const wchar_t*>(document->path);
    // The length is bounded because the path is a field inside the document object; the search
    // stops after 265 characters even without a terminator.
    const size_t n = wcsnlen(path, 265);
    if (n >= chars)
        return false;
    wcsncpy(folder, path, n);
    folder[n] = 0;
    wchar_t* slash = wcsrchr(folder, L'\\');
    // Both separators count and the later one wins: "C:\a/b.x" gives "C:\a/".
    if (wchar_t* fwd = wcsrchr(folder, L'/'))
        if (!slash || fwd > slash)
            slash = fwd;
    if (slash)
        slash[1] = 0;
    else
        folder[0] = 0;
    return true;
}

// Puts the new file in the target's place. The old target stays until the new file is whole in
// its place: a rename on the same volume replaces it at once; otherwise the old target is first
// renamed aside in its own folder and renamed back when the new file cannot be put there.
bool ReplaceTarget(const wchar_t* temp, const wchar_t* target)
{
    // Without MOVEFILE_COPY_ALLOWED a move to another volume fails here instead of copying over
    // the old target, which leads to the careful path below.
    if (MoveFileExW(temp, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    const bool targetExists = GetFileAttributesW(target) != INVALID_FILE_ATTRIBUTES;
    wchar_t backup[MAX_PATH + 32] = {};
    if (targetExists) {
        bool aside = false;
        // Tries target.~01 to target.~99 and takes the first free name that the rename accepts. If
        // none works, the target has not been touched.
        for (int n = 1; n < 100 && !aside; ++n) {
            if (_snwprintf(backup, MAX_PATH + 31, L"%ls.~%02d", target, n) < 0)
                return false;
            if (GetFileAttributesW(backup) == INVALID_FILE_ATTRIBUTES)
                aside = MoveFileW(target, backup) != 0;
        }
        if (!aside)
            return false;
    }
    // The copy may take the target's name now, since the old file is aside. Only after it succeeds
    // is the backup deleted.
    if (MoveFileExW(temp, target, MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH)) {
        if (targetExists)
            DeleteFileW(backup);
        return true;
    }
    // What a failed copy left at the target is not the old file: the old one comes back.
    if (GetFileAttributesW(target) != INVALID_FILE_ATTRIBUTES)
        DeleteFileW(target);
    if (targetExists)
        MoveFileW(backup, target);
    return false;
}

// Exports the document through a temporary file and puts that in the target's place. The format
// comes from the caller's context when there is one, otherwise from the target's path.
uint32_t ConvertFromQivInContext(DocumentObject* document, const wchar_t* target, uint32_t option, wchar_t** context)
{
    wchar_t local[kContextChars] = {};
    wchar_t* format = nullptr;
    if (context && *context) {
        // This aliases the caller's buffer, so a change of format further down is written into the
        // context and seen by the caller's next conversion. The buffer must therefore hold
        // kContextChars characters.
        format = *context;
    } else {
        const wchar_t* name = GetExportFormatOfPath(target);
        if (!name || !name[0] || wcslen(name) >= kContextChars)
            return 0;
        CopyWideText(local, name, kContextChars);
        format = local;
    }
    // The temporary file is made beside the document, not beside the target; when the two lie on
    // different volumes, ReplaceTarget has to copy.
    wchar_t folder[MAX_PATH] = {}, temp[MAX_PATH + 16] = {};
    if (!DocumentFolder(document, folder, MAX_PATH) || !MakeExportTempFile(folder, temp, MAX_PATH))
        return 0;
    uint32_t answer = 0;
    do {
        static const uint32_t kBilevelCodes[] = {16, 17, 19, 20};
        bool bilevelFormat = false;
        for (uint32_t c : kBilevelCodes)
            if (EqualNoCase(GetExportFormatName(c), format))
                bilevelFormat = true;
        // The formats with these codes are used only when each page is bilevel. One page that is
        // not switches the export to format 30 or 45, and a page that cannot be read ends the
        // export.
        if (bilevelFormat) {
            const int32_t pages = ClassifyDocumentPages(ItemKindDocument, nullptr, document);
            if (pages < 0)
                break;
            if (pages == 0) {
                const wchar_t* other = Export30Or45();
                if (!other)
                    break;
                CopyWideText(format, other, kContextChars);
            }
        }
        if (!ExportItemEx(ItemKindDocument, nullptr, document, temp, format, option,
                          reinterpret_cast<ConvertProgressFn>(&ShowStepProgress), 0, GetOwnerWindow(), nullptr))
            break;
        answer = ReplaceTarget(temp, target) ? 1 : 0;
    } while (false);
    // The temporary file exists from the moment its name was chosen, so it is removed after a
    // failed export as well; after a successful move it is already gone.
    if (GetFileAttributesW(temp) != INVALID_FILE_ATTRIBUTES)
        VEZODOD_FileDelete(temp);
    return answer;
}

// A NULL context is valid and means that the format is taken from the target's path.
bool IsContextPointer(wchar_t** context)
{
    return !context || IsWritableBuffer(context, sizeof *context);
}

} // namespace

// ---- Extension lists ------------------------------------------------------------------------

const wchar_t* PathExtensionAfterDot(const wchar_t* path)
{
    // The result points into path and starts with the dot itself, which is why the list probes
    // carry a dot and other comparisons use dot + 1.
    return path ? wcsrchr(path, L'.') : nullptr;
}

bool IsExtensionInList(ExtensionList which, const wchar_t* ext)
{
    if (!ext)
        return false;
    wchar_t probe[32];
    const size_t n = wcslen(ext);
    // Room for the ";" and the terminator: an extension of up to 30 characters, dot included, can
    // be looked up.
    if (n + 2 > 32)
        return false;
    wcscpy(probe, ext);
    // The closing ";" keeps a shorter extension from matching the start of a longer entry: ".tif;"
    // is not found in ".tiff;".
    probe[n] = L';';
    probe[n + 1] = 0;
    for (wchar_t* p = probe; *p; ++p)
        *p = wchar_t(towlower(*p));
    return wcsstr(List(which), probe) != nullptr;
}

// ---- Classification -------------------------------------------------------------------------

int32_t ClassifyFileItem(const wchar_t* path)
{
    // The tests run from the surest to the weakest: the kernel's own probe, the import formats by
    // extension, the image list confirmed by the toolkit, the text list, and last the viewer.
    DocumentObject probe = {};
    uint32_t word = 0;
    const int32_t status = KernelOpenDocument(&probe, path, kOpenProbe, &word);
    if (KernelOk(status)) {
        KernelCloseDocument(&probe, kCloseDone);
        return FileTypeQiv;
    }
    // Only the low 16 bits carry the probe's verdict, and only "not native" lets the tests by
    // extension go on.
    switch (word & 0xFFFF) {
    case kProbeImage: return FileTypeImage;
    case kProbeUnsupported: return FileTypeUnsupported;
    case kProbeNotNative: break;
    default: return FileTypeUnknown;
    }
    const wchar_t* dot = PathExtensionAfterDot(path);
    if (dot) {
        static const struct {
            const wchar_t* ext;
            uint32_t code;
        } kImports[] = {{L"awd", 33}, {L"hfx", 35}, {L"btf", 36}, {L"btx", 37}, {L"pdf", 32}};
        // A match counts only while its import format is registered; otherwise the file goes on to
        // the lists like any other.
        for (const auto& r : kImports)
            if ((r.code != 32 || kPdfIsImportedImage) && _wcsicmp(dot + 1, r.ext) == 0 && GetImportFormatName(r.code))
                return FileTypeImage;
        // The lookup needs the entry with its dot; clp is also accepted when the list names it
        // without one.
        if (IsExtensionInList(ImageExtensions, dot) ||
            (wcsstr(List(ImageExtensions), L"clp;") && _wcsicmp(dot, L".clp") == 0)) {
            // The list alone does not make a file an image. If the toolkit answers no, the file
            // can still pass as text, and without an entry in the text list it ends as
            // unsupported.
            const int32_t a = AskImagingKit(KitIsReadableFile, path, 0, nullptr, 0);
            if (a == KitNotBound)
                return FileTypeUnknown;
            if (a == KitYes)
                return FileTypeImage;
        }
        if (!IsExtensionInList(TextExtensions, dot))
            return FileTypeUnsupported;
    }
    // A path without a dot skips the list tests and arrives here with dot NULL, which the list
    // lookup answers with false.
    return AskViewerForFileType(path, IsExtensionInList(AsciiExtensions, dot));
}

int32_t ClassifyDocumentPages(uint32_t kind, void* image, void* document)
{
    BeginWaitCursor();
    int32_t answer = 1;
    const int32_t count = GetItemPageCount(kind, image, document);
    if (count < 1)
        answer = -1;
    // Stops at the first page that settles the answer: if the second of three pages is not
    // bilevel, the result is 0 and the third is never opened. Page indexes start at 0 here, unlike
    // the toolkit's.
    for (int32_t i = 0; i < count && answer == 1; ++i) {
        ItemRef page = {ItemKindNone, nullptr, nullptr};
        OpenItemPage(&page, kind, image, document, uint32_t(i));
        if (page.kind == ItemKindNone) {
            answer = -1;
            break;
        }
        ItemInfo info = {};
        const uint32_t read = GetItemInfo(page.kind, page.image, page.document, &info);
        // The page is closed before the result is looked at, so each path out of the loop has
        // released it.
        CloseItemPage(page.kind, page.image, page.document);
        if (!read)
            answer = -1;
        else if (info.imgType != 1)
            answer = 0;
    }
    EndWaitCursor();
    return answer;
}

// The names are compared exactly and must match those AskImagingKit hands out. NULL keeps the
// previous code, while an empty or unlisted name falls through to 30 or 45.
uint32_t ExportCodeForCompression(const wchar_t* compression, uint32_t previous)
{
    if (!compression)
        return previous;
    static const struct {
        const wchar_t* name;
        uint32_t code;
    } kCodes[] = {{L"None", 15}, {L"CCITT", 16}, {L"Run Length", 17}, {L"LZW", 18},
                  {L"CCITT Group 3 Fax", 19}, {L"CCITT Group 4 Fax", 20}, {L"JPEG", 26}};
    for (const auto& c : kCodes)
        if (wcscmp(compression, c.name) == 0) {
            // Code 18 is the one entry checked for registration here; 45 takes its place when it
            // is absent.
            if (c.code == 18 && !GetExportFormatName(18))
                return 45;
            return c.code;
        }
    return GetExportFormatName(30) ? 30 : 45;
}

bool MakeExportTempFile(const wchar_t* folder, wchar_t* out, size_t chars)
{
    uint32_t failures = 0;
    // Existing names are skipped without counting as failures, so the loop has its own bound of
    // 20999 tries, enough to go round the counter twice.
    for (uint32_t tried = 0; tried <= 2 * kExportCounterWrap + kExportNameFailures; ++tried) {
        // The counter moves before it is used: after 9999 comes 1, and the first name in a fresh
        // process carries 0002.
        if (++g_exportCounter > kExportCounterWrap)
            g_exportCounter = 1;
        if (_snwprintf(out, chars, L"%ls~qiv%04u%ls", folder, g_exportCounter, L".TMP") < 0)
            return false;
        out[chars - 1] = 0;
        if (GetFileAttributesW(out) != INVALID_FILE_ATTRIBUTES)
            continue;
        // CREATE_NEW fails if another process made the same name since the check above, so two
        // callers cannot get the same file. That failure is among those that lead on to the next
        // number.
        HANDLE h = CreateFileW(out, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            return true;
        }
        const DWORD e = GetLastError();
        // The failure counter is only advanced for the tolerated errors; any other error returns
        // at once, because a new number would not help.
        if ((e != ERROR_SHARING_VIOLATION && e != ERROR_LOCK_VIOLATION && e != ERROR_FILE_EXISTS &&
             e != ERROR_ALREADY_EXISTS) ||
            ++failures > kExportNameFailures)
            return false;
    }
    // Every name exists.
    return false;
}

uint32_t ExportCounterValue() { return g_exportCounter; }
void SetExportCounterValue(uint32_t value) { g_exportCounter = value; }

// ---- Link services --------------------------------------------------------------------------

extern "C" const wchar_t* __cdecl GetItemFilePath(uint32_t kind, void*, void* document)
{
    if (kind < ItemKindFile || kind > ItemKindMultiPageFile) {
        ReportLinkError(MSG_BadArgument);
        return nullptr;
    }
    // For the file kinds the document pointer is itself the path. It is returned unread, so
    // callers check the string themselves.
    return static_cast<const wchar_t*>(document);
}

extern "C" int32_t __cdecl GetFileItemType(const wchar_t* path)
{
    if (!IsReadableString(path, MAX_PATH) || !path[0]) {
        ReportLinkError(MSG_BadArgument);
        return FileTypeUnknown;
    }
    return ClassifyFileItem(path);
}

extern "C" uint32_t __cdecl IsImportableFileItem(uint32_t kind, void* image, void* document)
{
    // A wrong kind is reported by this call; an unreadable or empty path just gives 0.
    const wchar_t* path = GetItemFilePath(kind, image, document);
    if (!path || !IsReadableString(path, MAX_PATH) || !path[0])
        return 0;
    return ClassifyFileItem(path) == FileTypeImage ? 1 : 0;
}

// ---- Exports --------------------------------------------------------------------------------

extern "C" int32_t WINAPI FI_GetItemType(const wchar_t* path)
{
    if (!IsReadableString(path, MAX_PATH) || !path[0])
        return FileTypeUnknown;
    FiContext c;
    if (!c.ok)
        return FileTypeUnknown;
    return ClassifyFileItem(path);
}

extern "C" uint32_t WINAPI FI_ConvertToQiv(const wchar_t* source, const wchar_t* newFile, wchar_t** context)
{
    // The context is checked and cleared before the other arguments, so the caller finds NULL
    // there after any later refusal.
    if (!IsWritableBuffer(context, sizeof *context))
        return 0;
    *context = nullptr;
    if (!IsReadableString(source, MAX_PATH) || !source[0] || !IsReadableString(newFile, MAX_PATH) || !newFile[0])
        return 0;
    FiContext c;
    if (!c.ok)
        return 0;
    return ConvertToQivInContext(source, newFile, context);
}

extern "C" void WINAPI FI_FreeConversionContext(wchar_t** context)
{
    if (!IsWritableBuffer(context, sizeof *context))
        return;
    FreeHeap(*context);
    *context = nullptr;
}

extern "C" uint32_t WINAPI FI_ConvertFromQivPtr(DocumentObject* document, const wchar_t* target, uint32_t option,
                                                wchar_t** context)
{
    // The order matters: the document's memory is checked before its check word is read. A
    // supplied context must be writable in its full size, since the export may store another
    // format name in it.
    if (!IsWritableBuffer(document, sizeof *document) || document->checkWord != kDocumentCheckWord ||
        !IsReadableString(target, MAX_PATH) || !target[0] || !IsContextPointer(context) ||
        (context && *context && !IsWritableBuffer(*context, kContextBytes)))
        return 0;
    FiContext c;
    if (!c.ok)
        return 0;
    return ConvertFromQivInContext(document, target, option, context);
}

extern "C" uint32_t WINAPI FI_ConvertFromQiv(const wchar_t* path, const wchar_t* target, uint32_t option,
                                             wchar_t** context)
{
    if (!IsReadableString(path, MAX_PATH) || !path[0] || !IsReadableString(target, MAX_PATH) || !target[0] ||
        !IsContextPointer(context))
        return 0;
    // The document lives on this stack frame and is open only for the length of the call; it is
    // closed whatever the export answered.
    DocumentObject document = {};
    if (!KernelOk(KernelOpenDocument(&document, path, kOpenRead, nullptr)))
        return 0;
    const uint32_t answer = FI_ConvertFromQivPtr(&document, target, option, context);
    KernelCloseDocument(&document, kCloseDone);
    return answer;
}

// ---- The imaging toolkit --------------------------------------------------------------------

int32_t AskImagingKit(KitQuestion question, const wchar_t* path, uint32_t page, wchar_t* compression,
                      size_t chars)
{
    // Binding comes before each question, so KitNotBound tells a missing toolkit apart from a
    // plain no.
    if (!BindImagingKit())
        return KitNotBound;
    switch (question) {
    case KitBind:
        return KitYes;
    case KitIsReadableFile:
        return IsKitReadableFile(path) ? KitYes : KitNo;
    case KitPageCompression: {
        uint32_t flags[KITC_Count] = {};
        if (!GetKitPageCompression(path, page, flags))
            return KitNo;
        // The names of the seven flags, in their order; a name outside them sets none ("").
        static const wchar_t* const kNames[KITC_Count] = {L"None", L"Run Length", L"CCITT", L"JPEG", L"LZW",
                                                          L"CCITT Group 3 Fax", L"CCITT Group 4 Fax"};
        const wchar_t* name = L"";
        // If several flags are set, the last in the order of kNames wins. With none set the answer
        // is still KitYes with an empty name, which ExportCodeForCompression treats differently
        // from the NULL used for an unreadable page.
        for (int i = 0; i < KITC_Count; ++i)
            if (flags[i])
                name = kNames[i];
        if (compression && chars)
            CopyWideText(compression, name, chars);
        return KitYes;
    }
    }
    return KitNo;
}

} // namespace qiv

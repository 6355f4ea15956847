/*
 * Builds NULL-terminated lists of "Key=value" strings for a page or document, frees such lists,
 * and settles how an item can be exported in a named format. A list request checks the references,
 * gathers the summary entries first and the note entries second, and hands the array over only
 * when every step succeeded. Until then a TextList owns all strings, so an early return releases
 * them through its destructor. Note texts come partly from kernel note streams and partly from
 * objects of the shared g_noteManager table, whose entries are tested before use. Summary gaps are
 * filled from the shared core state: the configured user name and the host's title callback.
 */
#include "items/ItemText.h"
#include "Src/Common/TQUtilLib/RegFactories.h"
#include "core/Bind.h"
#include "core/Checks.h"
#include "core/CoreState.h"
#include "core/Errors.h"
#include "core/InterimEntries.h"
#include "core/Memory.h"
#include "items/ItemRefs.h"
#include "items/Pages.h"
#include "items/Properties.h"
#include <string.h>
#include <wchar.h>

namespace qiv {

const wchar_t kUserNameKey[] = L"Tessarine\\Config";
const wchar_t kUserNameValue[] = L"UserName";

namespace {

typedef uint32_t(WINAPI* HostGetDocumentTitleProc)(void* document, wchar_t* buffer, uint32_t chars);

// Each key carries its own equals sign, because Add joins key and value with nothing between them.
const wchar_t kTitleKey[] = L"Title=";
const wchar_t kCreatorKey[] = L"Creator=";
const wchar_t kKeywordsKey[] = L"Keywords=";
const wchar_t kCommentsKey[] = L"Comments=";
const wchar_t kContentsKey[] = L"Contents=";
const wchar_t kNoteKey[] = L"Note=";

constexpr uint16_t kNoteTypeForm = 7;      // its text is in stream 1 when byte 2 of stream 0 is 1
constexpr uint16_t kNoteTypeSticky = 1;
constexpr uint16_t kNoteTypeText = 2;
constexpr uint16_t kNoteTextStored = 1;    // flags bit of a text note that holds its text
constexpr size_t kNoteTextOffset = 82;     // the note object's pointer to its text

// Only the low two bits mean failure: a status of 4 passes, 5 does not.
bool NoteStatusFailed(DWORD status) { return (status & 3) != 0; }

// A text list under construction: a NULL-terminated array of heap strings, each of a key and a
// value. Any failure frees everything, so that no partial list is ever handed out.
class TextList {
public:
    ~TextList() { Free(); }
    bool Start()
    {
        // One zeroed pointer is already a complete empty list, so Take straight after Start gives
        // a valid array without entries.
        list_ = static_cast<wchar_t**>(AllocHeapZeroed(sizeof(wchar_t*)));
        return list_ != nullptr;
    }
    // Adds key + value (value of `chars` characters at most, ending at its first 0; carriage
    // returns dropped).
    bool Add(const wchar_t* key, const wchar_t* value, size_t chars)
    {
        // A NULL value is allowed and leaves an entry of the key alone. Otherwise the length is
        // bounded by chars, so a stored text without a terminator is not read past its end.
        if (!value)
            chars = 0;
        else
            chars = wcsnlen(value, chars);
        const size_t keyChars = wcslen(key);
        // Sized before carriage returns are dropped, so the block can be slightly larger than the
        // text. For "Title=" and the four characters A, CR, LF, B it holds 6 + 4 + 1 = 11
        // characters, and the terminator lands at index 9.
        wchar_t* s = static_cast<wchar_t*>(AllocHeapZeroed(uint32_t((keyChars + chars + 1) * sizeof(wchar_t))));
        if (!s) {
            Free();
            return false;
        }
        wmemcpy(s, key, keyChars);
        size_t at = keyChars;
        for (size_t i = 0; i < chars; ++i)
            if (value[i] != L'\r')
                s[at++] = value[i];
        s[at] = 0;
        // The array is grown through a copy of the pointer, so list_ still names the old array if
        // this fails. The new string is not in the array yet, which is why it is freed separately
        // from the list.
        void* grown = list_;
        // Room for the entries so far, the new one and the closing NULL: with count_ 0 that is two
        // pointers.
        if (!ReallocHeap(&grown, uint32_t((count_ + 2) * sizeof(wchar_t*)))) {
            FreeHeap(s);
            Free();
            return false;
        }
        list_ = static_cast<wchar_t**>(grown);
        list_[count_++] = s;
        // The terminator is restored after each entry, so FreeList can walk the array at whatever
        // point building stops.
        list_[count_] = nullptr;
        return true;
    }
    bool AddText(const wchar_t* key, const wchar_t* value) { return Add(key, value, wcslen(value)); }
    wchar_t** Take()
    {
        // Ownership passes to the caller; with list_ cleared, the destructor has nothing left to
        // free.
        wchar_t** l = list_;
        list_ = nullptr;
        count_ = 0;
        return l;
    }
    // Frees a list of this kind (or what is there of one).
    static void FreeList(wchar_t** list)
    {
        if (!list)
            return;
        for (wchar_t** p = list; *p; ++p)
            FreeHeap(*p);
        FreeHeap(list);
    }

private:
    void Free()
    {
        FreeList(list_);
        list_ = nullptr;
        count_ = 0;
    }
    wchar_t** list_ = nullptr;
    size_t count_ = 0;
};

// The user name configured for the product, cut to the room of its buffer.
void ReadConfiguredUserName(wchar_t name[kUserNameChars])
{
    // Set first, so that a missing key or text leaves an empty string and not an uninitialised
    // buffer.
    name[0] = 0;
    RegKeyOps* key = Init_RegKeyStr(3, kUserNameKey, kUserNameValue, L"");
    if (!key)
        return;
    const wchar_t* text = key->GetText(key);
    // The text is copied out before the key object it was obtained from is destroyed.
    if (text)
        CopyWideText(name, text, kUserNameChars);
    key->Destroy(&key);
}

// The summary entries of a document (flag 0x08): stored texts, then the configured user name as
// the creator, then the host's title.
bool AddSummaryEntries(DocumentObject* doc, uint32_t flags, TextList& list)
{
    if (!(flags & ITF_Summary))
        return true;
    KernelDocumentInfo info = {};
    if (!KernelOk(KernelGetDocumentInfo(doc, &info)))
        return false;
    // These are set only by stored texts that are not empty; an empty stored title or author
    // therefore still lets the fallbacks below supply one.
    bool haveTitle = false, haveCreator = false;
    if (info.propertyBytes) {
        uint8_t* block = static_cast<uint8_t*>(AllocHeapZeroed(info.propertyBytes));
        if (!block)
            return false;
        if (!KernelOk(KernelReadProperties(doc, info.propertyBytes, block))) {
            FreeHeap(block);
            return false;
        }
        SummaryTexts texts;
        ParseSummaryBlock(block, info.propertyBytes, &texts);
        // In the order of the SummaryTexts indexes, since i selects both the key and the text.
        static const wchar_t* const keys[4] = {kTitleKey, kCreatorKey, kKeywordsKey, kCommentsKey};
        bool ok = true;
        for (int i = 0; i < 4 && ok; ++i) {
            if (!texts.text[i] || texts.chars[i] == 0 || texts.text[i][0] == 0)
                continue;
            ok = list.Add(keys[i], texts.text[i], texts.chars[i]);
            if (i == ST_Title)
                haveTitle = true;
            else if (i == ST_Author)
                haveCreator = true;
        }
        // Add has made its own copies, so the block can go before the result is looked at, on
        // success and failure alike.
        FreeHeap(block);
        if (!ok)
            return false;
    }
    // The fallback needs a host ini path and can be switched off by ITF_NoUserCreator. When no
    // name is configured, the entry is still added as a bare "Creator=", whereas an empty host
    // title adds nothing.
    if (!haveCreator && !(flags & ITF_NoUserCreator) && Core().hostIniPath[0]) {
        wchar_t name[kUserNameChars];
        ReadConfiguredUserName(name);
        if (!list.AddText(kCreatorKey, name))
            return false;
    }
    HostCallbackTable* host = Core().hostCallbacks;
    if (!haveTitle && host && host->GetDocumentTitle) {
        wchar_t title[kHostTitleChars];
        // The callback's result is not used: a zeroed buffer that stays empty means no title, and
        // the last character is forced to 0 afterwards so the text always ends inside the buffer.
        memset(title, 0, sizeof title);
        reinterpret_cast<HostGetDocumentTitleProc>(host->GetDocumentTitle)(doc, title, kHostTitleChars);
        title[kHostTitleChars - 1] = 0;
        if (title[0] && !list.AddText(kTitleKey, title))
            return false;
    }
    return true;
}

// "Contents=" of a form note whose stream 0 marks it as holding its text; true also when it is
// skipped.
bool AddFormNote(DocumentObject* doc, ImageObject* image, const NoteHeader& header, TextList& list)
{
    uint8_t mark[3] = {};
    if (!KernelOk(KernelReadNoteStream(doc, image, &header, 0, mark, sizeof mark)))
        return false;
    if (mark[2] != 1)
        return true;
    uint32_t bytes = 0;
    if (!KernelOk(KernelGetNoteStreamSize(doc, image, &header, 1, &bytes)))
        return false;
    // The extra zeroed character ends the text even when the stream has no terminator.
    wchar_t* text = static_cast<wchar_t*>(AllocHeapZeroed(bytes + sizeof(wchar_t)));
    if (!text)
        return false;
    // The stream size is in bytes and Add takes characters, so an odd last byte is left out: 7
    // bytes give 3 characters.
    bool ok = KernelOk(KernelReadNoteStream(doc, image, &header, 1, text, bytes)) &&
              list.Add(kContentsKey, text, bytes / sizeof(wchar_t));
    FreeHeap(text);
    return ok;
}

// "Note=" of a text note that holds its text.
bool AddTextNote(DocumentObject* doc, ImageObject* image, NoteHeader& header, TextList& list)
{
    // Both entries are required before reading, so that a note obtained here can also be freed.
    if (!g_noteManager.ReadNote || !g_noteManager.FreeNote)
        return false;
    void* note = nullptr;
    if (NoteStatusFailed(g_noteManager.ReadNote(doc, image, &header, &note)) || !note)
        return false;
    const wchar_t* text = nullptr;
    // Offset 82 is not aligned for a pointer, hence the byte copy instead of a direct read.
    memcpy(&text, static_cast<const uint8_t*>(note) + kNoteTextOffset, sizeof text);
    // The length comes from the note header and caps the copy. Add copies the text, so the note
    // object can be freed right after.
    const bool ok = list.Add(kNoteKey, text, header.textLength);
    g_noteManager.FreeNote(note);
    return ok;
}

// The note entries of a page (flag 0x10).
bool AddNoteEntries(DocumentObject* doc, ImageObject* image, TextList& list)
{
    KernelNoteCount count = {};
    if (!KernelOk(KernelCountNotes(doc, image, &count)))
        return false;
    // The note manager is required only when there are notes; a page without any succeeds even if
    // the entry is missing.
    if (count.count && !g_noteManager.ReadNDHB)
        return false;
    for (uint32_t i = 0; i < count.count; ++i) {
        NoteHeader header = {};
        if (NoteStatusFailed(g_noteManager.ReadNDHB(doc, image, i, &header)))
            return false;
        // Notes of other types, and text notes without stored text, keep this value and are passed
        // over without failing the list.
        bool ok = true;
        if (header.type == kNoteTypeForm)
            ok = AddFormNote(doc, image, header, list);
        else if ((header.type == kNoteTypeSticky || header.type == kNoteTypeText) && (header.flags & kNoteTextStored))
            ok = AddTextNote(doc, image, header, list);
        if (!ok)
            return false;
    }
    return true;
}

// The entries of every page of a document, each page opened as an item of the link and closed
// again.
bool AddDocumentPages(DocumentObject* doc, uint32_t flags, TextList& list)
{
    KernelDocumentInfo info = {};
    // A document that reports no pages is a failure here, unlike a page that has no notes.
    if (!KernelOk(KernelGetDocumentInfo(doc, &info)) || info.pageCount == 0)
        return false;
    for (uint32_t i = 0; i < info.pageCount; ++i) {
        // Starts as no item, because success of the open is judged by the kind it leaves in the
        // record.
        ItemRef page = {ItemKindNone, nullptr, nullptr};
        OpenItemPage(&page, ItemKindDocument, nullptr, doc, i);
        if (page.kind != ItemKindPage)
            return false;
        const bool listed = AddNoteEntries(doc, static_cast<ImageObject*>(page.image), list);
        // Closed before either result is tested, so a failed listing does not leave the page open.
        const bool closed = CloseItemPage(page.kind, page.image, page.document) != 0;
        if (!listed || !closed)
            return false;
    }
    return true;
}

// Whether a text list can be walked to its end.
bool IsReadableTextList(wchar_t** list)
{
    // Each slot is checked before it is read, so the walk stops at the first unreadable one if no
    // NULL comes earlier.
    for (wchar_t** p = list;; ++p) {
        if (!IsReadableRecord(p, sizeof *p))
            return false;
        if (!*p)
            return true;
    }
}

} // namespace

// Answers the export way 1, 2 or 3, or 0 when the format does not support it. The low two bits of
// mode choose it; when they are 0, flag bit 0 chooses between 1 and 2. Only way 2 depends on the
// format class: class 6 keeps it, class 7 turns it into 3, any other gives 0. Thus mode 0, flags 0
// and class 7 give 3.
uint32_t ExportWay(uint32_t mode, uint32_t flags, uint32_t formatClass)
{
    uint32_t way = mode & 3;
    if (way == 0)
        way = (flags & 1) ? 1 : 2;
    if (way == 2) {
        if (formatClass == 7)
            way = 3;
        else if (formatClass != 6)
            return 0;
    }
    return way;
}

// Answers a list the caller releases with FreeItemTextList, or NULL on failure; an item without
// texts gives an empty list, not NULL. For a page, the summary entries come from its document but
// the notes from that page alone; for a document, the notes of all pages are gathered.
extern "C" wchar_t** __cdecl GetItemTextList(uint32_t kind, void* image, void* document, uint32_t flags)
{
    DocumentObject* doc = nullptr;
    ImageObject* img = nullptr;
    if (kind == ItemKindPage) {
        if (!(img = CheckImageObject(image)))
            return nullptr;
        if (document && !(doc = CheckDocumentObject(document)))
            return nullptr;
    } else if (kind == ItemKindDocument) {
        if (!(doc = CheckDocumentObject(document)))
            return nullptr;
    } else {
        ReportLinkError(MSG_KindNotAllowed);
        return nullptr;
    }

    TextList list;
    if (!list.Start())
        return nullptr;
    if (!doc)
        return list.Take();   // a free-standing image has no texts
    if (!AddSummaryEntries(doc, flags, list))
        return nullptr;
    if (flags & ITF_Notes) {
        const bool ok = kind == ItemKindPage ? AddNoteEntries(doc, img, list) : AddDocumentPages(doc, flags, list);
        if (!ok)
            return nullptr;
    }
    return list.Take();
}

// The answer is NULL on every path, so a caller can assign it over its own pointer. A list that
// fails the walk is reported and left unfreed.
extern "C" wchar_t** __cdecl FreeItemTextList(wchar_t** list)
{
    if (!list)
        return nullptr;
    if (!IsReadableTextList(list)) {
        ReportLinkError(MSG_BadArgument);
        return nullptr;
    }
    TextList::FreeList(list);
    return nullptr;
}

// Answers 0 on failure, 1 when the format can take the whole item, and 2 when a document does not
// have exactly one page and the format is not a multi-page one. *mode is both input and output and
// stays unchanged on failure.
extern "C" uint32_t __cdecl CheckExportFormat(uint32_t kind, void* image, void* document, const wchar_t* name,
                                              uint32_t flags, uint32_t* mode)
{
    if (!IsWritableBuffer(mode, sizeof *mode) || !name || !IsReadableString(name)) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    if (kind != ItemKindPage && kind != ItemKindDocument) {
        ReportLinkError(MSG_KindNotAllowed);
        return 0;
    }
    if (!CheckItemRefObjects(kind, image, document))
        return 0;
    bool onePage = true;
    if (kind == ItemKindDocument) {
        // A negative count signals failure and is kept apart from a real count.
        const int32_t pages = GetItemPageCount(kind, image, document);
        if (pages < 0)
            return 0;
        onePage = pages == 1;
    }
    const ExportFormatTraits traits = LookupExportFormatTraits(name);
    // The way replaces only the low two bits of *mode: 0x10 with flags 0 and class 7 becomes 0x13.
    const uint32_t way = ExportWay(*mode, flags, traits.formatClass);
    if (!way) {
        ReportLinkError(MSG_UnknownExportFormat);
        return 0;
    }
    *mode = (*mode & ~3u) | way;
    return onePage || traits.multiPage ? 1 : 2;
}

} // namespace qiv

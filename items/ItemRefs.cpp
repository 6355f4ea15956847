/*
 * Checks the item references that links hand in and forwards link calls to the host's callback
 * table. A service typically tests the host table and its arguments, finds the item's path when
 * the caller gave none, and calls the table entry cast to its real type. Paths found that way sit
 * in one shared buffer, which the next such lookup overwrites. Replacing a host item is the
 * longest road: it compares host state with the link's own open-item records and decides who frees
 * the objects afterwards.
 */
#include "items/ItemRefs.h"
#include "items/OpenItems.h"
#include "core/Checks.h"
#include "core/CoreState.h"
#include "core/Errors.h"
#include "core/InterimEntries.h"
#include "core/LinkContext.h"
#include "core/ServiceTable.h"
#include <string.h>

namespace qiv {
namespace {

// Null while no host table is set, so callers test it, or rely on ExchangeArgumentsOk having done
// so, before they use an entry.
HostCallbackTable* Host() { return Core().hostCallbacks; }

// The table stores its entries under one general type. The compiler cannot check this cast, so the
// type named at each call must match the entry's real signature and calling convention.
template <class F>
F Callback(HostCallbackProc p) { return reinterpret_cast<F>(p); }

// The internal path buffer of HostGetItemPath; valid until the next call that uses it.
wchar_t g_pathBuffer[kHostPathChars];

bool IsFileKind(uint32_t kind) { return kind == ItemKindFile || kind == ItemKindFileName; }

// A path argument: NULL (none) or readable to its end.
bool PathArgumentOk(const wchar_t* path) { return !path || IsReadableString(path); }

// The path of an item from the host, into the internal buffer; NULL when there is none.
const wchar_t* PathOfItem(uint32_t kind, void* image, void* document)
{
    // The null buffer makes HostGetItemPath use g_pathBuffer, so the result must be used up before
    // the next lookup.
    return HostGetItemPath(kind, image, document, nullptr, 0);
}

uint32_t CallAddItemToHost(uint32_t kind, void* image, void* document)
{
    typedef uint32_t(__cdecl * AddProc)(uint32_t, void*, void*, wchar_t*, uint32_t, uint32_t);
    // The service is reached through its table entry; an empty entry counts as a refusal and gives
    // 0.
    LinkServiceProc p = GetLinkServiceTable()->entry[LS_AddItemToHost];
    return p ? reinterpret_cast<AddProc>(p)(kind, image, document, nullptr, 0, 0) : 0;
}

// Checks of the reference a link hands to ReplaceHostItem(Ex): a document with at least one
// page, or a valid page; false after recording the message.
bool CheckReplacement(uint32_t kind, void* image, void* document)
{
    // An invalid kind comes back as ItemKindNone and so differs from what was passed. A genuine
    // ItemKindNone passes this test and is refused by the next one.
    uint32_t k = CheckItemKind(kind);
    if (k != kind)
        return false;   // 4025 recorded
    if (k == ItemKindNone) {
        ReportLinkError(MSG_KindNotAllowed);
        return false;
    }
    if (!CheckItemRefObjects(k, image, document))
        return false;
    if (k == ItemKindDocument) {
        KernelDocumentInfo info = {};
        if (!KernelOk(KernelGetDocumentInfo(static_cast<DocumentObject*>(document), &info)))
            return false;
        if (info.pageCount == 0) {
            ReportLinkError(MSG_DocumentWithoutPages);
            return false;
        }
    }
    return true;
}

// The common part of services 95 and 96; `page` < 0 for ReplaceHostItem.
uint32_t ReplaceHostItemCommon(ItemRef host, const wchar_t* path, int64_t page, ItemRef own)
{
    // All checks come before the first change to any open item. With no path, or a path the host
    // says does not exist, the call turns into adding the link's item to the host.
    if (!Host()) {
        ReportLinkError(MSG_NoHostTable);
        return 0;
    }
    if (!PathArgumentOk(path)) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    uint32_t hk = CheckItemKind(host.kind);
    if (hk != host.kind)
        return 0;
    if (hk != ItemKindNone && !CheckItemRefObjects(hk, host.image, host.document))
        return 0;
    if (!CheckReplacement(own.kind, own.image, own.document))
        return 0;

    HostCallbackTable* t = Host();
    // The host is asked only about a document given without an image or about a page. If it does
    // not know the item, the reference is dropped, and without a path from the caller the item is
    // added instead of replacing something.
    bool namesHostItem = (hk == ItemKindDocument && !host.image) || (hk == ItemKindPage && host.image);
    if (namesHostItem &&
        !Callback<HostIsHostDocumentProc>(t->IsHostDocument)(host.document, hk == ItemKindPage ? host.image : nullptr))
        host = Ref(ItemKindNone, nullptr, nullptr);

    // A path from the caller wins over the host item. Otherwise path now points into g_pathBuffer,
    // so nothing further down may look up another item's path before the last use.
    if (!path && !IsNoItemRef(host))
        path = PathOfItem(host.kind, host.image, host.document);
    if (!path)
        return CallAddItemToHost(own.kind, own.image, own.document);

    // Both start at 0, so a host that writes nothing is taken to say that the path does not exist.
    uint32_t exists = 0, readOnly = 0;
    Callback<HostGetPathStateProc>(t->GetPathState)(path, &exists, &readOnly);
    if (!exists)
        return CallAddItemToHost(own.kind, own.image, own.document);
    if (readOnly) {
        ReportLinkError(MSG_TargetReadOnly);
        return 0;
    }

    LinkItem* item = GetCurrentLinkItem();
    OpenItemRecord* rec = item ? FindOpenItemIn(item, own) : nullptr;
    // Only an item the link owns, and that has no parent item, may be given to the host.
    if (!rec || !rec->linkOwned || !IsNoItemRef(rec->parent)) {
        ReportLinkError(MSG_NotOwnItem);
        return 0;
    }
    // Read now because it is needed again after ForgetOpenItem has dropped the record.
    const uint32_t fileOpened = rec->openedFromFile;
    ReleaseRasterLockFor(own.document, own.image);

    ItemRef target;
    HostFindItemByPath(&target, path);
    if (IsNoItemRef(target)) {
        ReportLinkError(MSG_HostHasNoItem);
        return 0;
    }

    // For a document the image stays null whatever the reference held; the cleanup below tells the
    // three shapes apart by which of img and doc are null.
    ImageObject* img = own.kind == ItemKindPage ? static_cast<ImageObject*>(own.image) : nullptr;
    DocumentObject* doc = static_cast<DocumentObject*>(own.document);
    uint32_t answer;
    if (page < 0) {
        // The old item is closed before the host replaces it, and again after a yes, so that no
        // record opened in between keeps the old content.
        CloseItemEverywhere(target);
        answer = Callback<HostReplaceItemProc>(t->ReplaceItem)(path, doc, img, fileOpened);
        if (answer) {
            // The record goes first, so that none is left pointing at objects freed below. A page
            // of a document is closed and its image freed while the document stays; a document is
            // closed in the kernel only if it was opened from a file, then freed; a free image is
            // just freed.
            ForgetOpenItem(own);
            if (img && doc) {
                KernelClosePage(doc, img, 0);
                FreeSharedImage(img);
            } else if (doc) {
                if (fileOpened)
                    KernelCloseDocument(doc, kCloseDone);
                FreeSharedDocument(doc);
            } else {
                FreeSharedImage(img);
            }
            CloseItemEverywhere(target);
        }
    } else {
        // Only the page with this index is closed, before and after; the rest of the target item
        // stays open. The link's own item goes through the normal CloseItem here instead of being
        // taken apart by hand.
        CloseOpenPageEverywhere(target, uint32_t(page));
        answer = Callback<HostReplaceItemPageProc>(t->ReplaceItemPage)(path, doc, img, fileOpened, uint32_t(page));
        if (answer) {
            CloseItem(own.kind, own.image, own.document);
            CloseOpenPageEverywhere(target, uint32_t(page));
        }
    }
    // Concerns a free image whose raster is no longer loaded after the host refused it. The object
    // is released and freed although the answer is 0, so the link's reference to it is dead from
    // here on. In other refusals the own item keeps its record.
    if (!answer && img && !doc && !img->loaded) {
        ShowMessageId(MSG_FreeImageNotTaken);
        ForgetOpenItem(own);
        KernelReleasePage(img, kReleaseAll);   // nobody took the raster: it goes with its object
        FreeSharedImage(img);
    }
    return answer;
}

// Services 103 to 107: the last argument 0, a readable path where one is taken, a record writable
// for 7176 bytes where one is taken; and a host table to ask.
bool ExchangeArgumentsOk(const wchar_t* path, bool takesPath, void* record, bool takesRecord, uint32_t zero)
{
    // Each test applies only when the service takes that argument. True also promises that Host()
    // is not null, which the callers rely on when they use it without a test of their own.
    if (zero != 0 || (takesPath && (!path || !IsReadableString(path))) ||
        (takesRecord && !IsWritableBuffer(record, kHostExchangeRecordBytes))) {
        ReportLinkError(MSG_BadArgument);
        return false;
    }
    if (!Host()) {
        ReportLinkError(MSG_NoHostTable);
        return false;
    }
    return true;
}

// Services 103 and 106 clear the 1024 bytes at offset 8 of the record before the host is asked.
uint32_t PathRecordQueryCommon(bool second, const wchar_t* path, void* record, uint32_t zero)
{
    if (!ExchangeArgumentsOk(path, true, record, true, zero))
        return 0;
    // Clears bytes 8 to 1031 and leaves the first 8 as the caller filled them. The writability
    // check must come first.
    memset(static_cast<uint8_t*>(record) + 8, 0, 1024);
    HostCallbackTable* t = Host();
    return Callback<HostPathRecordProc>(second ? t->PathRecordQuery2 : t->PathRecordQuery)(path, record);
}

} // namespace

// ---- Reference checks -------------------------------------------------------------------------

uint32_t CheckItemKind(uint32_t kind)
{
    // ItemKindNone is the highest valid kind. It is also the answer for an invalid one, so callers
    // compare the result with their input to tell the two apart.
    if (kind <= ItemKindNone)
        return kind;
    ReportLinkError(MSG_BadItemRef);
    return ItemKindNone;
}

DocumentObject* CheckDocumentObject(void* document, CheckedRegions* regions)
{
    auto* d = static_cast<DocumentObject*>(document);
    // The order matters: null first, then whether the whole record can be read, and only then the
    // check word, which lies in that memory. A given regions object answers the readability
    // question in place of the direct test.
    if (d && (regions ? regions->Readable(d, sizeof *d) : IsReadableRecord(d, sizeof *d)) &&
        d->checkWord == kDocumentCheckWord)
        return d;
    ReportLinkError(MSG_BadItemRef);
    return nullptr;
}

ImageObject* CheckImageObject(void* image, CheckedRegions* regions)
{
    auto* i = static_cast<ImageObject*>(image);
    // Same order as for a document, with the image's own check word.
    if (i && (regions ? regions->Readable(i, sizeof *i) : IsReadableRecord(i, sizeof *i)) &&
        i->checkWord == kImageCheckWord)
        return i;
    ReportLinkError(MSG_BadItemRef);
    return nullptr;
}

bool CheckItemRefObjects(uint32_t kind, void* image, void* document)
{
    // A document reference passes whatever its image holds, and a page may lack a document, which
    // makes it a free-standing image. Other kinds give false without recording a message, while a
    // failed object check does record one.
    switch (kind) {
    case ItemKindDocument:
        return CheckDocumentObject(document) != nullptr;
    case ItemKindPage:
        return CheckImageObject(image) && (!document || CheckDocumentObject(document));
    default:
        return false;
    }
}

// Only the kind decides; leftover pointers in the reference do not matter.
bool IsNoItemRef(const ItemRef& ref) { return ref.kind == ItemKindNone; }

bool ItemRefEquals(const ItemRef& a, const ItemRef& b)
{
    return a.kind == b.kind && a.image == b.image && a.document == b.document;
}

// Takes the document before the image, the reverse of Ref, and writes without a check, so out must
// already be known to be writable.
ItemRef* MakeItemRef(ItemRef* out, uint32_t kind, void* document, void* image)
{
    out->kind = kind;
    out->image = image;
    out->document = document;
    return out;
}

ItemRef* SetNoItem(ItemRef* out)
{
    // An unwritable out is left alone and returned without a message.
    if (IsWritableBuffer(out, sizeof *out))
        MakeItemRef(out, ItemKindNone, nullptr, nullptr);
    return out;
}

bool IsWritableArray(void* buffer, uint32_t count, uint32_t stride)
{
    // Multiplied in 64 bits: 0x10000 elements of 0x10000 bytes would come out as 0 in 32 bits and
    // pass as an empty buffer. A product beyond SIZE_MAX is refused before the cast can cut it.
    uint64_t bytes = uint64_t(count) * stride;
    if (bytes > SIZE_MAX)
        return false;
    return IsWritableBuffer(buffer, size_t(bytes));
}

// ---- Host-forwarding services -----------------------------------------------------------------

extern "C" ItemRef* __cdecl HostGetItemRefList(uint32_t selection)
{
    if (selection > 1) {
        ReportLinkError(MSG_BadArgument);
        return nullptr;
    }
    HostCallbackTable* t = Host();
    // Without a host the answer is null and no message is recorded, unlike most services here.
    return t ? Callback<HostGetItemRefListProc>(t->GetItemRefList)(selection) : nullptr;
}

extern "C" ItemRef* __cdecl HostFindItemByPath(ItemRef* out, const wchar_t* path)
{
    if (!IsWritableBuffer(out, sizeof *out)) {
        ReportLinkError(MSG_BadArgument);
        return out;
    }
    // Set before the path is checked, so each return below leaves a valid reference to no item.
    MakeItemRef(out, ItemKindNone, nullptr, nullptr);
    if (!path || !IsReadableString(path)) {
        ReportLinkError(MSG_BadArgument);
        return out;
    }
    HostCallbackTable* t = Host();
    if (!t)
        return out;
    // The host fills a local reference that starts as no item, so a host that writes nothing
    // reports nothing found.
    ItemRef found = Ref(ItemKindNone, nullptr, nullptr);
    Callback<HostFindItemByPathProc>(t->FindItemByPath)(path, &found);
    *out = found;
    return out;
}

extern "C" wchar_t* __cdecl HostGetItemPath(uint32_t kind, void* image, void* document, wchar_t* buffer,
                                            uint32_t chars)
{
    HostCallbackTable* t = Host();
    if (!t) {
        ReportLinkError(MSG_NoHostTable);
        return nullptr;
    }
    // A caller's buffer needs at least kHostPathChars characters. A null buffer selects the
    // internal one, and a size of 0 skips this check and the clearing below.
    if (buffer && chars != 0 && (chars < kHostPathChars || !IsWritableChars(buffer, chars))) {
        ReportLinkError(MSG_BadArgument);
        return nullptr;
    }
    uint32_t k = CheckItemKind(kind);
    if (k != kind)
        return nullptr;   // 4025 recorded
    if (k == ItemKindNone) {
        ReportLinkError(MSG_KindNotAllowed);
        return nullptr;
    }
    if (!CheckItemRefObjects(k, image, document))
        return nullptr;
    if (!buffer) {
        buffer = g_pathBuffer;
        chars = kHostPathChars;
    }
    // Emptied first, so that old text is not mistaken for an answer.
    if (chars != 0)
        buffer[0] = 0;
    // For a document the host gets a null image, even if the reference carried one.
    void* img = k == ItemKindPage ? image : nullptr;
    return Callback<HostGetItemPathProc>(t->GetItemPath)(img, document, buffer, chars) ? buffer : nullptr;
}

// Returns 0 for success, 1 for a failure and 3 for a buffer too small for a file kind; other
// answers come from the host.
extern "C" uint32_t __cdecl HostGetItemNamePart(uint32_t kind, void* image, void* document, const wchar_t* path,
                                                uint32_t part, wchar_t* buffer, uint32_t chars)
{
    HostCallbackTable* t = Host();
    if (!t) {
        ReportLinkError(MSG_NoHostTable);
        return 1;
    }
    if (!IsWritableChars(buffer, chars) || !PathArgumentOk(path)) {
        ReportLinkError(MSG_BadArgument);
        return 1;
    }
    if (IsFileKind(kind)) {
        // For the file kinds the document pointer is itself the path text, so the part is cut out
        // here without asking the host. With C:\a\b.txt part 2 gives b.txt and part 4 the whole
        // path.
        const wchar_t* own = static_cast<const wchar_t*>(document);
        if ((part != 2 && part != 4) || !own || !IsReadableString(own)) {
            ReportLinkError(MSG_BadArgument);
            return 1;
        }
        const wchar_t* copy = own;
        if (part == 2)
            if (const wchar_t* slash = wcsrchr(own, L'\\'))
                copy = slash + 1;
        size_t n = wcslen(copy);
        // The terminator needs room too: 5 characters fit a buffer of 6 but not one of 5.
        if (n >= chars)
            return 3;
        memcpy(buffer, copy, (n + 1) * sizeof(wchar_t));
        return 0;
    }
    // Exactly one part may be asked for; combined bits such as 3 are refused.
    if (part != 1 && part != 2 && part != 4 && part != 8 && part != 16) {
        ReportLinkError(MSG_BadArgument);
        return 1;
    }
    uint32_t k = CheckItemKind(kind);
    if (k != kind)
        return 1;
    if (LinkItem* item = GetCurrentLinkItem()) {
        OpenItemRecord* r = FindOpenItemIn(item, Ref(kind, image, document));
        // A page opened from a host item that the link does not own must still have a valid
        // document. Its part 2 comes from the host's page entry; the other parts go on to the path
        // lookup.
        if (r && r->openedPage && !r->linkOwned) {
            if (k != ItemKindPage || !CheckItemRefObjects(k, image, document) || !document)
                return 1;
            if (part == 2)
                return Callback<HostGetPageNamePartProc>(t->GetPageNamePart)(document, image, buffer, chars);
        }
    }
    if (!path)
        path = PathOfItem(kind, image, document);
    if (!path)
        return 1;
    uint32_t found = 0;
    uint32_t answer = Callback<HostGetItemNamePartProc>(t->GetItemNamePart)(path, part, buffer, chars, &found);
    // The host's return value counts only when it also sets found; otherwise the result is 1,
    // whatever it answered.
    if (!found) {
        ReportLinkError(MSG_HostFoundNothing);
        return 1;
    }
    return answer;
}

extern "C" uint32_t __cdecl HostItemCommand(uint32_t kind, void* image, void* document, const wchar_t* path,
                                            uint32_t flags)
{
    HostCallbackTable* t = Host();
    if (!t) {
        ReportLinkError(MSG_NoHostTable);
        return 0;
    }
    // The low two bits must be 1 or 2, and the next two 0, 4 or 8. Flags 0x25 give low 1 and mid
    // 4, so v1 = 0, v2 = 1 as 0x10 is absent, v3 = 7, and v4 = 1 as 0x20 is set.
    uint32_t low = flags & 3, mid = flags & 0xC;
    if (!PathArgumentOk(path) || low == 0 || low == 3 || mid == 0xC) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    const uint32_t v1 = low == 1 ? 0 : 1;
    const uint32_t v2 = (flags & 0x10) ? 0 : 1;
    const uint32_t v3 = mid == 0 ? 6 : mid == 4 ? 7 : 2;
    const uint32_t v4 = (flags & 0x20) ? 1 : 0;
    if (!path)
        path = PathOfItem(kind, image, document);
    // No path, or a path the host has no item for, gives 1 and not the 0 of a bad argument, and no
    // command is sent.
    if (!path)
        return 1;
    ItemRef item;
    HostFindItemByPath(&item, path);
    if (IsNoItemRef(item))
        return 1;
    // Open child pages and cached conversions are dropped before the host acts, since the command
    // may change what they were made from.
    CloseChildPagesEverywhere(item);
    DropCachedConversions(item, nullptr);
    return Callback<HostItemCommandProc>(t->ItemCommand)(path, v1, v2, v3, v4);
}

extern "C" uint32_t __cdecl HostPathQuery(uint32_t kind, void* image, void* document, const wchar_t* path,
                                          uint32_t value)
{
    HostCallbackTable* t = Host();
    if (!t) {
        ReportLinkError(MSG_NoHostTable);
        return 0;
    }
    if (!PathArgumentOk(path)) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    if (!path)
        path = PathOfItem(kind, image, document);
    if (!path) {
        ReportLinkError(MSG_HostFoundNothing);
        return 0;
    }
    uint32_t found = 0;
    uint32_t answer = Callback<HostPathQueryProc>(t->PathQuery)(path, value, &found);
    // A miss is recorded but the host's answer is still returned, unlike in HostGetItemNamePart,
    // so the value alone does not show a miss.
    if (!found)
        ReportLinkError(MSG_HostFoundNothing);
    return answer;
}

extern "C" uint32_t __cdecl ReplaceHostItem(uint32_t hostKind, void* hostImage, void* hostDocument,
                                            const wchar_t* path, uint32_t kind, void* image, void* document)
{
    // The page -1 selects the replacement of the whole item.
    return ReplaceHostItemCommon(Ref(hostKind, hostImage, hostDocument), path, -1, Ref(kind, image, document));
}

extern "C" uint32_t __cdecl ReplaceHostItemEx(uint32_t hostKind, void* hostImage, void* hostDocument,
                                              const wchar_t* path, uint32_t pageIndex, uint32_t kind, void* image,
                                              void* document)
{
    // Widened to 64 bits so that even index 0xFFFFFFFF stays positive and is not taken for the -1
    // of ReplaceHostItem.
    return ReplaceHostItemCommon(Ref(hostKind, hostImage, hostDocument), path, int64_t(pageIndex),
                                 Ref(kind, image, document));
}

extern "C" uint32_t __cdecl HostPathRecordQuery(const wchar_t* path, void* record, uint32_t zero)
{
    return PathRecordQueryCommon(false, path, record, zero);
}

extern "C" uint32_t __cdecl HostPathRecordQuery2(const wchar_t* path, void* record, uint32_t zero)
{
    return PathRecordQueryCommon(true, path, record, zero);
}

extern "C" uint32_t __cdecl HostRecordQuery(void* record, uint32_t zero)
{
    // The record reaches the host as the caller filled it; nothing is cleared as in the two path
    // queries.
    if (!ExchangeArgumentsOk(nullptr, false, record, true, zero))
        return 0;
    return Callback<HostRecordProc>(Host()->RecordQuery)(record);
}

extern "C" uint32_t __cdecl HostRecordQuery2(void* record, uint32_t zero)
{
    if (!ExchangeArgumentsOk(nullptr, false, record, true, zero))
        return 0;
    return Callback<HostRecordProc>(Host()->RecordQuery2)(record);
}

extern "C" uint32_t __cdecl HostPathNotify(const wchar_t* path, uint32_t zero)
{
    if (!ExchangeArgumentsOk(path, true, nullptr, false, zero))
        return 0;
    return Callback<HostPathNotifyProc>(Host()->PathNotify)(path);
}

extern "C" uint32_t __cdecl HostPlainCall(void)
{
    HostCallbackTable* t = Host();
    // Without a host the result is 0 and no message is recorded.
    return t ? Callback<HostPlainCallProc>(t->PlainCall)() : 0;
}

} // namespace qiv

// Inserting pages into the link's documents, new documents made of pages, and their notes.
#include "items/InsertPages.h"
#include "core/Bind.h"
#include "core/Checks.h"
#include "core/CoreState.h"
#include "core/Errors.h"
#include "core/InterimEntries.h"
#include "core/LinkContext.h"
#include "core/Memory.h"
#include "core/XQivUtil.h"
#include "items/ImageCache.h"
#include "items/DrawItems.h"
#include "items/ImgTypes.h"
#include "items/ItemRefs.h"
#include "items/OpenItems.h"
#include <string.h>
#include <wchar.h>

namespace qiv {
namespace {

// The new-document path buffer. It has room for twice the characters a path may have, so that a
// host reading the size it is given (in bytes) as characters still writes inside it.
wchar_t g_newDocumentPath[2 * kNewDocumentPathChars];

// The host entry is called by the stdcall convention, unlike the cdecl link services below; on
// 32-bit x86 a mismatch would unbalance the stack.
typedef uint32_t(WINAPI* HostNewDocumentPathProc)(wchar_t* buffer, uint32_t size);

// The summary request of SetDocumentTitleFromPath: 280 bytes, flag 1, the title.
struct TitleRequest {
    uint32_t size;
    uint32_t flags;
    const wchar_t* title;
    const wchar_t* keywords;
    const wchar_t* comments;
    const wchar_t* author;
    // Two 32-bit words and four 4-byte pointers make 24 bytes, and 24 + 256 = 280. The size check
    // below therefore holds only where pointers have 4 bytes.
    uint8_t rest[256];
};
static_assert(sizeof(TitleRequest) == 280, "a DocProperties record of 280 bytes");

// The wait cursor for the length of a scope.
struct WaitCursor {
    WaitCursor() { BeginWaitCursor(); }
    ~WaitCursor() { EndWaitCursor(); }
};

// A page of a document opened for writing for the length of a scope.
struct WritablePage {
    WritablePage(DocumentObject* d, uint16_t index) : doc(d)
    {
        // Cleared before the open, so no field is left undefined when the kernel refuses the page.
        // Users must test the open flag before they use the image.
        memset(&image, 0, sizeof image);
        open = KernelOk(KernelOpenPage(doc, index, kPageWrite, &image));
    }
    ~WritablePage()
    {
        if (open)
            KernelClosePage(doc, &image, 0);
    }
    DocumentObject* doc;
    ImageObject image;
    bool open;
};

// Deletes, one index at a time, every note of the page that `match` picks; the note now at the
// same index is read again after each deletion.
template <class M>
uint32_t DeleteNotes(DocumentObject* doc, ImageObject* image, M match)
{
    uint32_t index = 0;
    for (;;) {
        // The count is read on every pass because a deletion shrinks it. With three notes of which
        // the first and third match: index 0 is deleted (2 left), index 0 is then kept and index
        // becomes 1, index 1 is deleted (1 left), and 1 >= 1 ends the loop.
        KernelNoteCount count = {};
        if (!KernelOk(KernelCountNotes(doc, image, &count)))
            return 0;
        if (index >= count.count)
            return 1;
        NoteHeader header = {};
        if (!KernelOk(KernelReadNoteHeader(doc, image, int32_t(index), &header)))
            return 0;
        if (!match(header)) {
            ++index;
            continue;
        }
        // A failure here ends the work with 0, but the notes deleted on earlier passes stay
        // deleted.
        if (!KernelOk(KernelDeleteNote(doc, image, &header)))
            return 0;
    }
}

// Copies the hidden notes of the source page, headers and both streams, to the new page.
bool CopyHiddenNotes(DocumentObject* source, ImageObject* sourceImage, DocumentObject* target, ImageObject* page)
{
    KernelNoteCount count = {};
    if (!KernelOk(KernelCountNotes(source, sourceImage, &count)))
        return false;
    for (uint32_t i = 0; i < count.count; ++i) {
        NoteHeader header = {};
        if (!KernelOk(KernelReadNoteHeader(source, sourceImage, int32_t(i), &header)))
            return false;
        if (!(header.flags & kNoteHiddenFlag))
            continue;   // the kernel copied it with the page
        // A new note: only its id is cleared; the words after it hold the note's type.
        NoteHeader copy = header;
        // The id is cleared in the copy alone; the untouched header still names the source note
        // for the stream reads below, while the copy, as KernelAddNote leaves it, names the new
        // note for the writes.
        copy.noteId = 0;
        if (!KernelOk(KernelAddNote(target, page, &copy)))
            return false;
        for (int32_t stream = 0; stream <= 1; ++stream) {
            uint32_t bytes = 0;
            if (!KernelOk(KernelGetNoteStreamSize(source, sourceImage, &header, stream, &bytes)))
                return false;
            // An empty stream is skipped, so no zero-byte block is allocated and nothing is
            // written for it.
            if (bytes == 0)
                continue;
            HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
            void* data = block ? GlobalLock(block) : nullptr;
            // The chain stops at the first failure, so a block that could not be allocated or
            // locked is never read into. The result is kept in ok until the block is unlocked and
            // freed, which is why the failure return comes last.
            bool ok = data && KernelOk(KernelReadNoteStream(source, sourceImage, &header, stream, data, bytes)) &&
                      KernelOk(KernelWriteNoteStream(target, page, &copy, stream, data, bytes));
            if (data)
                GlobalUnlock(block);
            if (block)
                GlobalFree(block);
            if (!ok)
                return false;
        }
    }
    return true;
}

// The index of a page just inserted at `position` (0xFFFF: appended) in the target.
bool InsertedIndex(DocumentObject* target, uint16_t position, uint16_t* index)
{
    // An explicit position is already the index of the new page. For an append the index is the
    // last one, so this must run after the insertion: 5 pages afterwards give index 4. A count of
    // 0 is refused, since 0 - 1 would wrap to 65535.
    if (position != kAppendPage) {
        *index = position;
        return true;
    }
    KernelDocumentInfo info = {};
    if (!KernelOk(KernelGetDocumentInfo(target, &info)) || info.pageCount == 0)
        return false;
    *index = uint16_t(info.pageCount - 1);
    return true;
}

} // namespace

// Points at the shared buffer, so the text changes with the next CreateDocumentFromPages that gets
// as far as naming its file. It is an empty string after the host gave no usable name.
const wchar_t* NewDocumentPath() { return g_newDocumentPath; }

uint32_t StripHiddenNotes(DocumentObject* document, ImageObject* image)
{
    return DeleteNotes(document, image, [](const NoteHeader& h) { return (h.flags & kNoteHiddenFlag) != 0; });
}

uint32_t StripTypeNineNotes(DocumentObject* document, ImageObject* image, uint32_t a, uint32_t b)
{
    // With both switches off there is nothing to remove, which counts as success and needs no
    // kernel call. InsertPageIntoDocument passes its hiddenNotes and typeNine here, so either of
    // them removes the notes of type 9.
    if (!a && !b)
        return 1;
    return DeleteNotes(document, image, [](const NoteHeader& h) { return h.type == kNoteTypeNine; });
}

uint32_t StripDocumentNotes(DocumentObject* document, uint32_t a, uint32_t b)
{
    // Tested here as well as in StripTypeNineNotes, so that no page is opened for writing when
    // there is nothing to do.
    if (!a && !b)
        return 1;
    KernelDocumentInfo info = {};
    if (!KernelOk(KernelGetDocumentInfo(document, &info)))
        return 0;
    for (uint32_t p = 0; p < info.pageCount; ++p) {
        // The object lives for one pass, so each page is closed before the next is opened. The
        // first failure ends the loop, and the pages before it keep their changes.
        WritablePage page(document, uint16_t(p));
        if (!page.open || !StripTypeNineNotes(document, &page.image, a, b))
            return 0;
    }
    return 1;
}

uint32_t SetDocumentTitleFromPath(DocumentObject* document, const wchar_t* path)
{
    if (!path)
        return 0;
    // Only the backslash separates folders, and the first dot ends the title:
    // C:\docs\report.v2.txt gives "report", and a name that starts with a dot gives an empty
    // title.
    const wchar_t* name = wcsrchr(path, L'\\');
    name = name ? name + 1 : path;
    wchar_t title[kNewDocumentPathChars] = {};
    size_t n = 0;
    // At most 259 characters are copied; the last element of the zeroed array stays 0 and ends the
    // string.
    while (name[n] && name[n] != L'.' && n + 1 < kNewDocumentPathChars) {
        title[n] = name[n];
        ++n;
    }
    TitleRequest request = {};
    request.size = sizeof request;
    request.flags = 1;
    request.title = title;
    uint32_t nothing = 0;
    void* blob = BuildPropertyBlob(&request, &nothing);
    // A null blob has two meanings: with the nothing flag set there was no property to write,
    // which is success; without it the build failed.
    if (!blob)
        return nothing ? 1 : 0;
    // The result is held back until the blob is freed, so a failed write does not leak it.
    const uint32_t ok = WriteDocumentProperties(document, blob);
    FreePropertyBlob(blob);
    return ok ? 1 : 0;
}

uint32_t HostGetNewDocumentPath(wchar_t* buffer, uint32_t size)
{
    HostCallbackTable* t = Core().hostCallbacks;
    if (!t || !t->GetNewDocumentPath)
        return 0;
    // The host's answer is passed on unchanged; testing the text for emptiness and length is left
    // to the caller.
    return reinterpret_cast<HostNewDocumentPathProc>(t->GetNewDocumentPath)(buffer, size);
}

// Takes one of two roads, for a free-standing image or for a page of another document, then does
// the note work on the new page. When that work fails the result is 0 although the page is already
// in the target, so 0 does not mean that the target is unchanged.
uint32_t InsertPageIntoDocument(const InsertPageRequest& r)
{
    WaitCursor wait;
    if (r.page.kind != ItemKindPage) {
        ReportLinkError(MSG_KindNotAllowed);
        return 0;
    }
    ImageObject* image = CheckImageObject(r.page.image);
    if (!image)
        return 0;
    // At most one of copyHidden and stripHidden is true, since they need opposite modes. Mode 1
    // with hiddenNotes 0 copies the hidden notes; mode 2 with hiddenNotes 1 strips them, and the
    // notes of type 9 too; mode 2 with both switches 0, as the services below ask, needs no note
    // step.
    const bool modeFive = (r.mode & 3) == 1;
    const uint16_t kernelMode = modeFive ? kInsertVisibleNotes : kInsertAllNotes;
    const bool copyHidden = modeFive && !r.hiddenNotes;
    const bool stripHidden = !modeFive && r.hiddenNotes;
    const bool stripNine = r.hiddenNotes || r.typeNine;
    uint16_t position = uint16_t(r.position);

    if (!r.page.document) {
        uint32_t mask = r.typeMask;
        uint32_t flags = r.conversionFlags;
        // A mask of 0 lacks the bilevel bit as well, so flags 12 become 4 there too.
        if (!(mask & IMG_BILEVEL))
            flags &= ~8u;
        ImageObject* converted = ConvertImageToTypes(image, &mask, 0, flags, ShownDialogProgress(), nullptr);
        if (!converted)
            return 0;
        // The position goes in by address and is used below as the index of the new page. The
        // other road passes it by value and has to work the index out with InsertedIndex.
        bool ok = KernelOk(KernelInsertImagePage(r.target, &position, converted, 0));
        // The conversion may hand back the image it was given, which belongs to the caller; only a
        // separate result is deleted.
        if (converted != image)
            DeleteImageObject(converted);
        if (!ok)
            return 0;
        OpenItemRecord* own = FindOpenItemIn(GetCurrentLinkItem(), r.page);
        void* attached = own ? own->attachedData : nullptr;
        // Attached data is looked up in the current link item's record of the image and is carried
        // over only outside mode 5. The strips run after it, so they work on the page as
        // ApplyAttachedData leaves it.
        if (!modeFive && attached) {
            WritablePage page(r.target, position);
            ok = page.open && ApplyAttachedData(r.target, &page.image, attached) &&
                 (!stripHidden || StripHiddenNotes(r.target, &page.image)) &&
                 StripTypeNineNotes(r.target, &page.image, r.hiddenNotes, r.typeNine);
            if (!ok)
                return 0;
        }
    } else {
        DocumentObject* source = CheckDocumentObject(r.page.document);
        if (!source)
            return 0;
        // Remembers who loaded the raster: one loaded here is released right after the insertion,
        // whether that worked or not, and one that was already loaded stays.
        bool loadedHere = false;
        if (!IsImageLoaded(image)) {
            if (!KernelOk(KernelLoadPage(source, image))) {
                ReportLinkError(MSG_RasterNotLoaded);
                return 0;
            }
            loadedHere = true;
        }
        const bool inserted = KernelOk(KernelInsertPage(source, image, r.target, position, kernelMode));
        if (loadedHere)
            KernelReleasePage(image, kReleaseRaster);
        if (!inserted)
            return 0;
        // The new page is opened for writing only when some note step is due.
        if (copyHidden || stripHidden || stripNine) {
            uint16_t index = 0;
            if (!InsertedIndex(r.target, position, &index))
                return 0;
            WritablePage page(r.target, index);
            // Copying comes before the removal of type 9, so hidden notes of that type are removed
            // again when typeNine asks for it.
            const bool ok = page.open && (!copyHidden || CopyHiddenNotes(source, image, r.target, &page.image)) &&
                            (!stripHidden || StripHiddenNotes(r.target, &page.image)) &&
                            StripTypeNineNotes(r.target, &page.image, r.hiddenNotes, r.typeNine);
            if (!ok)
                return 0;
        }
    }
    // Reached only after full success, so a failed insertion leaves the page open. A page without
    // a record is no error.
    if (r.closeAfter) {
        if (OpenItemRecord* rec = FindOpenItemIn(GetCurrentLinkItem(), r.page))
            CloseOpenItem(rec, nullptr);
    }
    return 1;
}

// ---- Link services ----------------------------------------------------------------------------

extern "C" uint32_t __cdecl InsertItemPage(uint32_t docKind, void* docImage, void* document, uint32_t position,
                                           uint32_t pageKind, void* pageImage, void* pageDocument,
                                           uint32_t closeAfter)
{
    (void)docImage;
    if (docKind != ItemKindDocument || pageKind != ItemKindPage) {
        ReportLinkError(MSG_KindNotAllowed);
        return 0;
    }
    DocumentObject* doc = CheckDocumentObject(document);
    if (!doc || !CheckImageObject(pageImage) || (pageDocument && !CheckDocumentObject(pageDocument)))
        return 0;
    // 0xFFFFFFFF is let through because its low 16 bits are 0xFFFF, the append position. Other
    // values above 0xFFFF are refused, since 0x10000 would be cut to 0 and insert at the front.
    if (position > 0xFFFF && position != 0xFFFFFFFFu) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    LinkItem* item = GetCurrentLinkItem();
    if (!item) {
        ReportLinkError(MSG_NoCurrentLinkItem);
        return 0;
    }
    OpenItemRecord* own = FindOpenItemIn(item, Ref(ItemKindDocument, nullptr, doc));
    // The target must be on record in the current link item and owned by the link; other documents
    // are not changed through this service.
    if (!own || !own->linkOwned) {
        ReportLinkError(MSG_NotOwnItem);
        return 0;
    }
    const ItemRef page = Ref(ItemKindPage, pageImage, pageDocument);
    OpenItemRecord* pageRec = FindOpenItemIn(item, page);
    InsertPageRequest r = {};
    r.target = doc;
    r.position = position & 0xFFFF;
    r.mode = 2;
    r.page = page;
    // A request to close a page the link does not own is dropped without a message, and the page
    // is still inserted.
    r.closeAfter = closeAfter && pageRec && pageRec->linkOwned ? 1 : 0;
    return InsertPageIntoDocument(r);
}

extern "C" ItemRef* __cdecl CreateDocumentFromPages(ItemRef* out, const wchar_t* path, const ItemRef* pages,
                                                    int32_t count, uint32_t closePages)
{
    if (!IsWritableBuffer(out, sizeof *out)) {
        ReportLinkError(MSG_BadArgument);
        return out;
    }
    // From here on every early return hands back a reference to no item. The buffer had to be
    // proved writable first.
    SetNoItem(out);
    // A count of 0 is allowed, and pages may then be null. The path is tested for readability
    // before wcslen walks it, and may hold at most 259 characters, so that it fits the local copy
    // with its terminator.
    if (count < 0 || (count > 0 && !IsReadableRecord(pages, size_t(count) * sizeof(ItemRef))) ||
        (path && (!IsReadableString(path, kNewDocumentPathChars) || wcslen(path) >= kNewDocumentPathChars ||
                  !path[0]))) {
        ReportLinkError(MSG_BadArgument);
        return out;
    }
    // All pages are checked before anything is created, so a bad entry late in the list leaves no
    // file behind.
    for (int32_t i = 0; i < count; ++i) {
        if (pages[i].kind != ItemKindPage) {
            ReportLinkError(MSG_KindNotAllowed);
            return out;
        }
        if (!CheckItemRefObjects(ItemKindPage, pages[i].image, pages[i].document))
            return out;
    }
    if (!GetCurrentLinkItem()) {
        ReportLinkError(MSG_NoCurrentLinkItem);
        return out;
    }
    if (!path && (!Core().hostCallbacks || !Core().hostCallbacks->GetNewDocumentPath)) {
        ReportLinkError(MSG_NoHostTable);   // nobody to name the new document
        return out;
    }

    DocumentObject* doc = AllocDocumentObject(true);
    if (!doc)
        return out;
    const bool hostNamed = path == nullptr;
    if (path) {
        wcscpy(g_newDocumentPath, path);
    } else {
        memset(g_newDocumentPath, 0, sizeof g_newDocumentPath);
        // The size is 260 * 2 = 520 bytes, and the buffer holds 520 characters. It is cleared
        // before and ended by force afterwards, so wcslen stops inside it whatever the host wrote.
        const uint32_t answer = HostGetNewDocumentPath(g_newDocumentPath, kNewDocumentPathChars * sizeof(wchar_t));
        g_newDocumentPath[2 * kNewDocumentPathChars - 1] = 0;
        if (!answer || !g_newDocumentPath[0] || wcslen(g_newDocumentPath) >= kNewDocumentPathChars) {
            // Emptied so that NewDocumentPath does not hand out a refused name.
            g_newDocumentPath[0] = 0;
            FreeSharedDocument(doc);
            return out;
        }
    }
    // The path this call works on: the buffer may be used again while the pages are inserted.
    wchar_t target[kNewDocumentPathChars];
    wcscpy(target, g_newDocumentPath);
    if (!KernelOk(KernelCreateDocument(doc, target, 0))) {
        FreeSharedDocument(doc);
        return out;
    }
    bool ok = SetDocumentTitleFromPath(doc, target) != 0;
    // Pages are appended in list order up to the first failure. The request leaves closeAfter at
    // 0; closing waits until the whole document has succeeded, so a failure leaves the caller's
    // pages open.
    for (int32_t i = 0; ok && i < count; ++i) {
        InsertPageRequest r = {};
        r.target = doc;
        r.position = kAppendPage;
        r.mode = 2;
        r.page = pages[i];
        ok = InsertPageIntoDocument(r) != 0;
    }
    if (ok) {
        OpenItemRecord rec;
        InitOpenItemRecord(ItemKindDocument, nullptr, doc, &rec);
        // The two marks are opposites. ReplaceHostItem later reads openedFromFile to tell the host
        // and to decide on closing the document, and linkOwned is what InsertItemPage asks for.
        rec.tempFile = hostNamed ? 1 : 0;
        rec.openedFromFile = hostNamed ? 0 : 1;
        rec.linkOwned = 1;
        ok = AddOpenItem(rec) != 0;
    }
    if (!ok) {
        // The order matters: the close needs the document object and lets go of the file, then the
        // file can be deleted, and the object is freed last.
        KernelCloseDocument(doc, kCloseDone);
        VEZODOD_FileDelete(target);
        FreeSharedDocument(doc);
        return out;
    }
    if (closePages) {
        for (int32_t i = 0; i < count; ++i) {
            OpenItemRecord* rec = FindOpenItem(pages[i]);
            if (rec && rec->linkOwned)
                CloseOpenItem(rec, nullptr);
        }
    }
    // MakeItemRef takes the document before the image, the reverse of Ref.
    MakeItemRef(out, ItemKindDocument, doc, nullptr);
    return out;
}

extern "C" uint32_t __cdecl CloseDocumentItem(uint32_t kind, void* image, void* document)
{
    if (kind != ItemKindDocument) {
        ReportLinkError(MSG_KindNotAllowed);
        return 0;
    }
    if (!CheckDocumentObject(document))
        return 0;
    return CloseItem(kind, image, document);
}

} // namespace qiv

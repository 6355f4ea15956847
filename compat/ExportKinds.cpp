// The compatibility build's own writer of native documents and of its two self-contained kinds.
#include "compat/ExportKinds.h"
#include "compat/FilterPlugins.h"
#include "core/Checks.h"
#include "core/CoreState.h"
#include "core/Errors.h"
#include "core/Memory.h"
#include "core/XQivUtil.h"
#include "formats/FormatRegistry.h"
#include "formats/HtmlPage.h"
#include "items/BlankItems.h"
#include "items/ExportImport.h"
#include "items/ImgTypes.h"
#include "items/InsertPages.h"
#include "items/ItemRefs.h"
#include "items/Pages.h"
#include <string.h>
#include <wchar.h>

namespace qiv {
namespace {

// The letters are compared as character codes, so the > tests below rely on the order C (67), E
// (69), F (70).
constexpr uint8_t kLetterC = 0x43;
constexpr uint8_t kLetterE = 0x45;
constexpr uint8_t kLetterF = 0x46;
// KernelGetPageLevel answers this when it has no letter to give. It has to be tested before a
// comparison or a cast, since 255 would otherwise pass as a level above F.
constexpr int32_t kNoLetter = 255;
constexpr int32_t kSetLevelMode = 101;
constexpr uint32_t kTypeBitsAll = 0x3f;

// The kernel's page object, zero-filled, of the library's heap.
struct PageObject {
    // Allocated here and freed by the destructor, so an early return does not leak it. The
    // allocation can fail, so users test image for null first. Closing the kernel's page remains
    // the user's task and comes before this object goes.
    ImageObject* image = static_cast<ImageObject*>(AllocHeapZeroed(sizeof(ImageObject)));
    ~PageObject() { FreeHeap(image); }
};

// The ImgType of page 0 of the document (the page opened for its information), 0 when it
// cannot be opened.
uint32_t FirstPageType(DocumentObject* document)
{
    PageObject page;
    // The 0 returned on failure has no bit in common with a type mask, so ExportNativeKind then
    // goes page by page instead of copying the file.
    if (!page.image || !KernelOk(KernelOpenPage(document, 0, kPageInfo, page.image)))
        return 0;
    const uint32_t type = GetImageType(page.image);
    KernelClosePage(document, page.image, 0);
    return type;
}

// True when the two paths name one file: the same full path (letter case aside), or, when both
// exist, the same file of the same volume.
bool SameFile(const wchar_t* a, const wchar_t* b)
{
    wchar_t fullA[MAX_PATH * 2], fullB[MAX_PATH * 2];
    // GetFullPathNameW returns 0 on failure and the needed length when the buffer is too small,
    // hence both tests before the strings are used. Different strings prove nothing yet: a short
    // name or a hard link may still lead to the same file, which the identities below settle.
    const DWORD na = GetFullPathNameW(a, MAX_PATH * 2, fullA, nullptr);
    const DWORD nb = GetFullPathNameW(b, MAX_PATH * 2, fullB, nullptr);
    if (na && nb && na < MAX_PATH * 2 && nb < MAX_PATH * 2 && _wcsicmp(fullA, fullB) == 0)
        return true;
    BY_HANDLE_FILE_INFORMATION ia, ib;
    auto identify = [](const wchar_t* path, BY_HANDLE_FILE_INFORMATION* info) {
        // Access 0 asks for file information without reading, and full sharing keeps this open
        // from clashing with handles others hold. The backup flag is what lets a directory be
        // opened. A path with no file behind it fails here, so the two count as different.
        HANDLE h = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return false;
        const bool ok = GetFileInformationByHandle(h, info) != 0;
        CloseHandle(h);
        return ok;
    };
    return identify(a, &ia) && identify(b, &ib) && ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
           ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

// The level letter of an executable document: that of the page of a document, the largest of
// the document's pages (from C, stopping once it is F), or for a free-standing image C when it
// is bilevel and F otherwise. 0 on failure.
uint8_t ExecutableLetter(const ItemRef& ref, DocumentObject* doc, ImageObject* image, uint32_t pageCount)
{
    if (ref.kind == ItemKindPage) {
        if (!doc)
            return GetImageType(image) == IMG_BILEVEL ? kLetterC : kLetterF;
        const int32_t letter = KernelGetPageLevel(doc, image, 0);
        return letter == kNoLetter ? 0 : uint8_t(letter);
    }
    uint8_t letter = kLetterC;
    // The letter can rise but not fall: pages at C, E and D give E, and an F ends the walk early.
    // One page that cannot be opened or has no level makes the whole answer 0.
    for (uint32_t i = 0; i < pageCount && letter != kLetterF; ++i) {
        ItemRef page = {ItemKindNone, nullptr, nullptr};
        OpenItemPage(&page, ItemKindDocument, nullptr, doc, i);
        if (page.kind != ItemKindPage)
            return 0;
        const int32_t pageLetter = KernelGetPageLevel(doc, static_cast<ImageObject*>(page.image), 0);
        // Closed before the level is judged, so the failing return below leaves no page open.
        CloseItemPage(page.kind, page.image, page.document);
        if (pageLetter == kNoLetter)
            return 0;
        if (uint8_t(pageLetter) > letter)
            letter = uint8_t(pageLetter);
    }
    return letter;
}

// Step 3 of the adjustments: compacts the document when its spare value is not 0 and more than
// a fifth of its size value.
uint32_t CompactWhenSpare(DocumentObject* document)
{
    KernelDocumentInfo info = {};
    if (!KernelOk(KernelGetDocumentInfo(document, &info)))
        return 0;
    // The product is formed in 64 bits, so it cannot overflow and nothing is rounded: with a size
    // value of 1000, a spare value of 200 is left alone and 201 is compacted.
    if (info.spareValue == 0 || uint64_t(info.spareValue) * 5 <= info.sizeValue)
        return 1;
    return KernelOk(KernelCompactDocument(document, 0, 0)) ? 1 : 0;
}

// Opens each page for writing, adjusts it when `needs` says so, closes it; then compacts.
template <class Needs, class Adjust>
uint32_t AdjustPages(DocumentObject* document, Needs needs, Adjust adjust)
{
    KernelDocumentInfo info = {};
    if (!KernelOk(KernelGetDocumentInfo(document, &info)))
        return 0;
    PageObject page;
    if (!page.image)
        return 0;
    for (uint32_t i = 0; i < info.pageCount; ++i) {
        // One page object serves the whole loop, so what the previous page left in it is wiped
        // before the kernel fills it again.
        memset(page.image, 0, sizeof(ImageObject));
        if (!KernelOk(KernelOpenPage(document, uint16_t(i), kPageWrite, page.image)))
            return 0;
        bool ok = true;
        // needs answers below 0 for failure, 0 for a page to leave alone and above 0 for one to
        // adjust. Whatever it answers, the page is closed below, and a failed close stops the run
        // like a failed adjustment.
        const int need = needs(page.image);
        if (need < 0)
            ok = false;
        else if (need)
            ok = adjust(page.image);
        const bool closed = KernelOk(KernelClosePage(document, page.image, 0));
        if (!ok || !closed)
            return 0;
    }
    // Runs once the last page is closed and reads the document's values afresh, so room given up
    // by the adjustments is counted.
    return CompactWhenSpare(document);
}

// Code 34 shares the page adjustment of code 39. A document with code NVC_Native passes through
// unchanged.
uint32_t AdjustForCode(DocumentObject* document, uint32_t code)
{
    if (code == NVC_Code34 || code == NVC_Code39)
        return AdjustPagesForCode39(document);
    if (code == NVC_Code41)
        return AdjustPagesForCode41(document);
    return 1;
}

} // namespace

// The names are tested from the lowest code up, which is how the lower one wins when several
// match. A name that matches none gets NVC_Native, and that later means no level limit.
uint32_t NativeVariantOf(const wchar_t* name)
{
    if (IsQivAltFormatName(name))
        return NVC_Code34;
    if (IsQivFormat39Name(name))
        return NVC_Code39;
    if (IsQivFormat41Name(name))
        return NVC_Code41;
    return NVC_Native;
}

bool IsNativeKindExportName(const wchar_t* name)
{
    // The names of codes 39 and 41 have no test of their own here; they reach this writer through
    // IsQivFormatName, so that test has to go on accepting them.
    return IsQivFormatName(name) || IsQivAltFormatName(name) || IsExeKindName(name) || IsHtmlKindName(name);
}

uint32_t IsStorageKind7Or8(ImageObject* image)
{
    const uint16_t kind = uint16_t(KernelGetStorageKind(image));
    return kind == 7 || kind == 8 ? 1 : 0;
}

uint32_t AdjustPagesForCode39(DocumentObject* document)
{
    return AdjustPages(
        document,
        [](ImageObject* image) {
            // Storage kinds 7 and 8 are adjusted whatever the page's type. For other kinds the
            // page must be both not bilevel and answered with 0 by KernelTestPage.
            return (GetImageType(image) != IMG_BILEVEL && KernelTestPage(image) == 0) || IsStorageKind7Or8(image) ? 1
                                                                                                                 : 0;
        },
        [document](ImageObject* image) { return KernelOk(KernelAdjustPage(document, image)); });
}

uint32_t AdjustPagesForCode41(DocumentObject* document)
{
    return AdjustPages(
        document,
        [document](ImageObject* image) {
            // A page at F is adjusted while C, D and E stay as they are. A page without a level
            // gives -1, which AdjustPages takes as failure.
            const int32_t letter = KernelGetPageLevel(document, image, 0);
            return letter == kNoLetter ? -1 : letter > kLetterE ? 1 : 0;
        },
        [document](ImageObject* image) { return KernelOk(KernelSetPageLevel(document, image, kSetLevelMode)); });
}

// This build's setter takes the variant code: a level letter above 64 + code is refused with
// message 148; otherwise the byte read is written back.
uint32_t SetKernelObjectLevel(void* object, uint32_t code)
{
    if (!IsReadableRecord(object, sizeof(ImageObject)))
        return 0;
    uint8_t level = 0;
    if (!KernelOk(KernelGetObjectLevel(object, &level)))
        return 0;
    // Code 3 allows up to 67, the letter C, so an object at D (68) is refused. Code 0 sets no
    // limit.
    if (code != 0 && 64 + code < level) {
        ShowMessageId(MSG_LevelAboveVariant);
        return 0;
    }
    return KernelSetObjectLevel(object, level) == 0xFF ? 0 : 1;
}

uint32_t ExportNativeKind(ItemRef ref, const wchar_t* path, uint32_t flags, uint32_t mask, const wchar_t* name)
{
    const uint32_t code = NativeVariantOf(name);
    const bool executable = IsExeKindName(name) != 0;
    const bool html = IsHtmlKindName(name) != 0;

    DocumentObject* doc = nullptr;
    ImageObject* image = nullptr;
    // A reference may carry a document, an image or both, and whichever is there must pass its
    // check. The kind then decides which one is indispensable, so a page may come without a
    // document.
    if (ref.document && !(doc = CheckDocumentObject(ref.document)))
        return 0;
    if (ref.image && !(image = CheckImageObject(ref.image)))
        return 0;
    if (ref.kind == ItemKindPage) {
        if (!image)
            return 0;
    } else if (ref.kind == ItemKindDocument) {
        if (!doc)
            return 0;
    } else {
        ReportLinkError(MSG_KindNotAllowed);
        return 0;
    }
    if (!IsReadableString(path) || !path[0]) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    // Writing over the source would truncate it, and a failure would then delete it.
    if (doc) {
        wchar_t source[267];
        // Terminated by hand, as the copied field may be full to its end.
        memcpy(source, doc->path, sizeof doc->path);
        source[266] = 0;
        if (SameFile(source, path)) {
            ReportLinkError(MSG_BadArgument);
            return 0;
        }
    }

    KernelDocumentInfo info = {};
    if (doc) {
        if (!KernelOk(KernelGetDocumentInfo(doc, &info)))
            return 0;
    } else {
        // A free-standing image counts as a source of one page, so single holds for it too.
        info.pageCount = 1;
    }
    const bool single = info.pageCount == 1;

    DocumentObject* created = static_cast<DocumentObject*>(AllocHeapZeroed(sizeof(DocumentObject)));
    if (!created)
        return 0;
    uint32_t answer = 0;
    // made says that the file at path is this call's and must be deleted unless answer ends as 1;
    // open says that created still has to be closed. A failed creation sets neither, so nothing is
    // closed or deleted for it.
    bool made = false, open = false;
    void* properties = nullptr;

    // A one-page document referred to as a document has no image here: its page 0 tells the type.
    const bool copy = doc && IsQivFormatName(name) && (flags & 3) != 1 && (ref.kind == ItemKindDocument || single) &&
                      (mask == 0 || (mask & kTypeBitsAll) == kTypeBitsAll ||
                       (single && ((image ? GetImageType(image) : FirstPageType(doc)) & mask) != 0));
    bool ok = true;
    // The file is copied when the source goes across whole: a document, or the page of a one-page
    // document, with low flag bits other than 1 and a mask that admits it. A mask of 0 or one with
    // the six bits of 0x3f admits everything. With 0x1f, a one-page document needs its own type
    // among those bits, and a longer one is assembled page by page.
    if (copy) {
        // With a size value of 1000, a spare value of 51 is enough to have the document written
        // anew; at 50 the file is copied as it stands unless the rewrite byte is set.
        const bool rewrite = info.rewriteByte != 0 || info.spareValue > info.sizeValue / 20;
        const int32_t st = rewrite ? KernelWriteDocumentCopy(doc, path) : KernelCopyDocumentFile(doc, path);
        ok = KernelOk(st);
        if (ok && !KernelOk(KernelOpenDocument(created, path, 0, nullptr))) {
            VEZODOD_FileDelete(path);
            ok = false;
        }
        if (ok) {
            made = open = true;
            // The level is tested last so that it is read after the pages were adjusted and the
            // notes stripped.
            ok = (code != NVC_Code39 || AdjustPagesForCode39(created)) &&
                 (code != NVC_Code41 || AdjustPagesForCode41(created)) &&
                 StripDocumentNotes(created, 0, code == NVC_Code39 ? 1 : 0) && SetKernelObjectLevel(created, code);
        }
    } else {
        int32_t st;
        if (executable) {
            const uint8_t letter = ExecutableLetter(ref, doc, image, info.pageCount);
            DocumentObject* model = static_cast<DocumentObject*>(AllocHeapZeroed(sizeof(DocumentObject)));
            if (letter && model) {
                // The model is zero apart from its level and is freed right after the creation, so
                // the level is what it contributes.
                model->level = letter;
                st = KernelCreateDocumentFrom(created, path, 0, model);
            } else {
                st = 1;
            }
            FreeHeap(model);
        } else {
            st = KernelCreateDocument(created, path, 0);
        }
        ok = KernelOk(st);
        made = open = ok;
        // Filled once for the run. The loop changes the position and the page, while target, flags
        // and mask hold for the whole document.
        InsertPageRequest r = {};
        r.target = created;
        r.mode = flags;
        r.typeMask = mask;
        r.conversionFlags = GetPageExportMode(ref.kind, ref.image, ref.document);
        r.hiddenNotes = code == NVC_Code34 ? 1 : 0;
        r.typeNine = code == NVC_Code39 ? 1 : 0;
        if (ok && ref.kind == ItemKindDocument) {
            for (uint32_t i = 0; ok && i < info.pageCount; ++i) {
                ItemRef page = {ItemKindNone, nullptr, nullptr};
                OpenItemPage(&page, ItemKindDocument, nullptr, doc, i);
                ok = page.kind == ItemKindPage;
                if (ok) {
                    r.position = i;
                    r.page = page;
                    ok = InsertPageIntoDocument(r) != 0;
                    CloseItemPage(page.kind, page.image, page.document);   // closed on either outcome
                }
            }
        } else if (ok) {
            r.position = 0;
            r.page = ItemRef{ItemKindPage, image, doc};
            ok = InsertPageIntoDocument(r) != 0;
        }
        // Properties belong to the document, so they travel when the whole source does; a page
        // taken out of a longer document leaves them behind.
        if (ok && doc && info.propertyBytes != 0 && (ref.kind == ItemKindDocument || single)) {
            properties = AllocGlobalZeroed(info.propertyBytes);
            ok = properties && KernelOk(KernelReadProperties(doc, info.propertyBytes, properties)) &&
                 KernelOk(KernelWriteProperties(created, info.propertyBytes, properties));
        }
        // An executable received its level from the model at creation and skips the level test.
        ok = ok && AdjustForCode(created, code) && (executable || SetKernelObjectLevel(created, code));
    }
    if (ok && open) {
        // Cleared before the close, so a failed close is not tried again below; answer then stays
        // 0 and the file is deleted.
        open = false;
        if (KernelOk(KernelCloseDocument(created, kCloseDone))) {
            answer = 1;
            // The page takes the native file's place; a page that cannot be written fails the call.
            if (html && !WriteQivHtmlPage(path, Core().resourceModule))
                answer = 0;
        }
    }

    if (open)
        KernelCloseDocument(created, kCloseDone);
    // Placed after the close, since a file still held open could refuse to be deleted.
    if (answer != 1 && made)
        VEZODOD_FileDelete(path);
    if (properties)
        FreeGlobal(properties);
    FreeHeap(created);
    return answer;
}

} // namespace qiv

/*
 * Answers questions about item references (kind, page count, page information) and opens or closes
 * one page of a document as an item of its own. The entry points check the kind and the objects
 * before they ask the kernel, and report failure through their return value or an empty reference.
 * OpenItemPage records the page in the current link item's open-item table; CloseItemPage and the
 * link rotation lookup search that table, so both depend on which link item is current. Page
 * information runs through CheckPageObjects and then PageInfoOf, whether the answer goes to a
 * caller's record or to an internal one.
 */
#include "items/Pages.h"
#include "items/ImgTypes.h"
#include "items/ItemRefs.h"
#include "items/OpenItems.h"
#include "core/Bind.h"
#include "core/Checks.h"
#include "core/Errors.h"
#include "core/LinkContext.h"
#include <string.h>

namespace qiv {

#if defined(_WIN32) && !defined(_WIN64)
// Callers address the record by offset: eight 32-bit fields and ten reserved ones make 18 * 4 = 72
// bytes, so a new field has to use up a reserved slot.
static_assert(sizeof(ItemInfo) == 72, "ItemInfo is 72 bytes");
static_assert(offsetof(ItemInfo, storedRotation) == 12 && offsetof(ItemInfo, imgType) == 24, "");
static_assert(offsetof(ItemInfo, visibleNotes) == 28, "");
#endif

namespace {

// Page indexes the kernel can name: 16 bits, 0xFFFF meaning "append" to it.
constexpr uint32_t kLastPageIndex = 0xFFFE;

// The ImgType bit of a kernel type code; false for a code outside the known set (a damaged file
// or raster), which the caller refuses instead of ending the process.
bool ImgTypeOfCode(int32_t code, uint32_t* type)
{
    // Only listed codes reach ImgTypeValue; for others *type is left as it was.
    switch (code) {
    case KT_BILEVEL: case KT_GRAY2: case KT_GRAY4: case KT_GRAY8: case KT_PAL4: case KT_PAL8:
    case KT_RGB24: case KT_RGB15: case KT_RGB16: case KT_RGB32:
        *type = ImgTypeValue(uint32_t(code));
        return true;
    }
    return false;
}

// The link-side rotation the current link item keeps for a page, 0 when none.
uint32_t LinkRotationOf(const ItemRef& ref)
{
    OpenItemRecord* r = FindOpenItemIn(GetCurrentLinkItem(), ref);
    return r ? r->rotation : 0;
}

// Either of the two low bits means failure: 1, 2, 3 and 5 fail, while 0 and 4 pass.
bool NoteStatusFailed(DWORD status) { return (status & 3) != 0; }

} // namespace

uint32_t RotationDegrees(uint8_t code)
{
    switch (code) {
    case 1: return 90;
    case 2: return 180;
    case 3: return 270;
    }
    return 0;
}

bool IsVisibleNoteHeader(const NoteHeader& header) { return (header.flags & kNoteHiddenFlag) == 0; }

uint32_t CountVisibleNotes(DocumentObject* document, ImageObject* image, uint32_t* count, uint32_t* typeThree)
{
    *count = 0;
    if (typeThree)
        *typeThree = 0;
    KernelNoteCount notes = {};
    if (!KernelOk(KernelCountNotes(document, image, &notes)))
        return 1;
    // The reader is needed only when there are notes, so a page without notes succeeds even when
    // ReadNDHB is not set.
    if (notes.count && !g_noteManager.ReadNDHB)
        return 1;
    for (uint32_t i = 0; i < notes.count; ++i) {
        NoteHeader header = {};
        // A failed read ends the count midway and leaves a partial number in *count, so callers
        // may use the counts only after a 0 return.
        if (NoteStatusFailed(g_noteManager.ReadNDHB(document, image, i, &header)))
            return 1;
        if (!IsVisibleNoteHeader(header))
            continue;
        ++*count;
        if (typeThree && header.type == 3)
            ++*typeThree;
    }
    return 0;
}

wchar_t StrLastChar(const wchar_t* text)
{
    size_t n = text ? wcslen(text) : 0;
    return n ? text[n - 1] : 0;
}

extern "C" uint32_t __cdecl GetItemKind(uint32_t kind, void* image, void* document)
{
    // These kinds are returned as they are, without a look at the objects; the others must pass
    // both the kind check and the object check.
    if (kind >= ItemKindFile && kind <= ItemKindMultiPageFile)
        return kind;
    uint32_t k = CheckItemKind(kind);
    if (k != ItemKindNone && !CheckItemRefObjects(k, image, document))
        return ItemKindNone;
    return k;
}

extern "C" int32_t __cdecl GetItemPageCount(uint32_t kind, void* image, void* document)
{
    // -1 means failure, while 0 is a valid answer for no item and for a single page.
    if (kind > ItemKindNone) {
        ReportLinkError(MSG_BadItemRef);
        return -1;
    }
    if (kind == ItemKindNone)
        return 0;
    if (!CheckItemRefObjects(kind, image, document))
        return -1;
    if (kind == ItemKindPage)
        return 0;
    KernelDocumentInfo info = {};
    if (!KernelOk(KernelGetDocumentInfo(static_cast<DocumentObject*>(document), &info)))
        return -1;
    return info.pageCount;
}

extern "C" ItemRef* __cdecl OpenItemPage(ItemRef* out, uint32_t kind, void* image, void* document,
                                         uint32_t pageIndex)
{
    (void)image;
    if (!IsWritableBuffer(out, sizeof *out)) {
        ReportLinkError(MSG_BadArgument);
        return out;
    }
    // From here on a failed call leaves an empty reference in *out, which is how the caller
    // recognises it.
    SetNoItem(out);
    uint32_t k = CheckItemKind(kind);
    if (k != kind)
        return out;
    if (k != ItemKindDocument) {
        ReportLinkError(MSG_KindNotAllowed);
        return out;
    }
    DocumentObject* doc = CheckDocumentObject(document);
    if (!doc)
        return out;
    // The kernel call narrows the index to 16 bits: without this test 0x10000 would open page 0,
    // and 0xFFFF would mean append.
    if (pageIndex > kLastPageIndex) {
        ReportLinkError(MSG_BadArgument);
        return out;
    }
    LinkItem* item = GetCurrentLinkItem();
    if (!item) {
        ReportLinkError(MSG_NoCurrentLinkItem);
        return out;
    }
    const ItemRef parent = Ref(ItemKindDocument, nullptr, doc);
    OpenItemRecord* own = FindOpenItemIn(item, parent);
    // The page object follows the ownership of its document's record. The same flag must go to the
    // allocation, the frees and rec.linkOwned.
    const bool shared = own && own->linkOwned;

    ImageObject* page = AllocImageObject(shared);
    if (!page)
        return out;
    if (!KernelOk(KernelOpenPage(doc, uint16_t(pageIndex), kPageRead, page))) {
        FreeImageObject(page, shared);
        return out;
    }
    OpenItemRecord rec;
    InitOpenItemRecord(ItemKindPage, page, doc, &rec);
    rec.parent = parent;
    rec.linkOwned = shared ? 1 : 0;
    rec.openedPage = 1;
    rec.pageIndex = pageIndex;
    // Without a table entry the page could not be closed later, so the open is undone in reverse:
    // first the kernel's page, then the object that holds it.
    if (!AddOpenItem(rec)) {
        KernelClosePage(doc, page, 0);
        FreeImageObject(page, shared);
        return out;
    }
    MakeItemRef(out, ItemKindPage, doc, page);
    return out;
}

extern "C" uint32_t __cdecl CloseItemPage(uint32_t kind, void* image, void* document)
{
    uint32_t k = CheckItemKind(kind);
    if (k != kind)
        return 0;
    if (k != ItemKindPage) {
        ReportLinkError(MSG_KindNotAllowed);
        return 0;
    }
    if (!CheckImageObject(image))
        return 0;
    const ItemRef ref = Ref(kind, image, document);
    // Conversions cached for this page are dropped while its reference is still open, ahead of
    // CloseOpenItem.
    DropCachedConversions(ref, nullptr);
    LinkItem* item = GetCurrentLinkItem();
    OpenItemRecord* r = FindOpenItemIn(item, ref);
    // Only records marked by OpenItemPage may be closed here; a page that is in the table for
    // another reason is refused.
    if (!r || !r->openedPage) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    CloseOpenItem(r, item);
    return 1;
}

namespace {

// The answer of service 22 for checked page objects.
uint32_t PageInfoOf(ImageObject* img, DocumentObject* doc, uint32_t kind, void* image, void* document,
                    ItemInfo* out)
{
    KernelImageInfo ki = {};
    if (!KernelOk(KernelGetImageInfo(img, &ki)))
        return 0;
    // The answer is built locally and copied at the end, so a failure halfway leaves *out
    // untouched.
    ItemInfo answer = {};
    if (!ImgTypeOfCode(KernelGetTypeCode(img), &answer.imgType)) {
        ReportLinkError(MSG_BadItemRef);
        return 0;
    }
    answer.storedRotation = RotationDegrees(img->rotation);
    answer.resolution = uint32_t(ki.dpi > 0 ? ki.dpi : 0);
    answer.linkRotation = LinkRotationOf(Ref(kind, image, document));
    // Only the link-side rotation swaps the sides: a 1700 x 2200 page turned by 90 is reported as
    // 2200 x 1700, and at 180 it stays 1700 x 2200. The stored rotation is reported but not
    // applied.
    const bool turned = answer.linkRotation == 90 || answer.linkRotation == 270;
    answer.width = turned ? ki.height : ki.width;
    answer.height = turned ? ki.width : ki.height;
    // Notes are counted through the document, so a page given without one reports 0. A failed
    // count fails the whole query.
    if (doc) {
        uint32_t visible = 0;
        if (CountVisibleNotes(doc, img, &visible, nullptr) != 0)
            return 0;
        answer.visibleNotes = visible ? 1 : 0;
    }
    *out = answer;
    return 1;
}

} // namespace

uint32_t CheckPageObjects(uint32_t kind, void* image, void* document, ImageObject** img, DocumentObject** doc,
                          CheckedRegions* regions)
{
    *img = nullptr;
    *doc = nullptr;
    uint32_t k = CheckItemKind(kind);
    if (k != kind)
        return 0;
    if (k != ItemKindPage) {
        ReportLinkError(MSG_KindNotAllowed);
        return 0;
    }
    ImageObject* i = CheckImageObject(image, regions);
    if (!i)
        return 0;
    DocumentObject* d = nullptr;
    // A null document is accepted and gives a null *doc; one that is given must pass its check.
    // Both outputs are set only after all checks, so a failure leaves both null.
    if (document && !(d = CheckDocumentObject(document, regions)))
        return 0;
    *img = i;
    *doc = d;
    return 1;
}

uint32_t QueryItemInfo(uint32_t kind, void* image, void* document, ItemInfo* answer, ImageObject** img,
                       DocumentObject** doc, CheckedRegions* regions)
{
    *answer = ItemInfo{};
    // PageInfoOf runs only once *img is set. If it then fails, the answer stays zeroed, but *img
    // and *doc keep the checked objects.
    return CheckPageObjects(kind, image, document, img, doc, regions) && PageInfoOf(*img, *doc, kind, image, document, answer)
               ? 1
               : 0;
}

extern "C" uint32_t __cdecl GetItemInfo(uint32_t kind, void* image, void* document, ItemInfo* info)
{
    ImageObject* img = nullptr;
    DocumentObject* doc = nullptr;
    if (!CheckPageObjects(kind, image, document, &img, &doc))
        return 0;
    if (!IsWritableBuffer(info, sizeof *info)) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    // Cleared before the query, so a failure in PageInfoOf leaves zeros in the caller's record,
    // whereas a failed check above leaves it untouched.
    memset(info, 0, sizeof *info);
    ItemInfo answer;
    if (!PageInfoOf(img, doc, kind, image, document, &answer))
        return 0;
    *info = answer;
    return 1;
}

} // namespace qiv

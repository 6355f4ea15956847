/*
 * Carries a document summary and attached data between link requests and the kernel.
 * BuildPropertyBlob checks a request, measures its four texts and packs them behind a fixed header
 * in a kernel data block; WriteDocumentProperties then hands that block to a document, and
 * FreePropertyBlob releases it. The blob travels between these calls as an untyped pointer, so its
 * record holds both the kernel handle and the byte size. Attached data lists follow the same
 * pattern of apply, then free. ParseSummaryBlock goes the other way and yields pointers into a
 * block already read.
 */
#include "items/Properties.h"
#include "core/Checks.h"
#include "core/Errors.h"
#include "core/Memory.h"
#include "items/ItemRefs.h"
#include "readers/SummaryBlock.h"
#include <string.h>
#include <wchar.h>

namespace qiv {

namespace {

// The four texts of a request in the order they are written into the block.
struct RequestTexts {
    // SummaryHeader starts with the author and SummaryText puts it second, so an index used here
    // fits neither of them.
    const wchar_t* text[4];     // title, keywords, comments, author
    // Counts without the terminator; the block needs one more character for each text.
    size_t chars[4];
};

const wchar_t kEmpty[] = L"";

// Walks the list without touching the kernel: every node readable and the list ending (no node
// met twice, found by a second walker at twice the pace). The number of nodes, or -1.
long CountListNodes(const AttachedDataNode* head)
{
    // A three-node list gives 2 on the first pass and 1 on the second. A node that points to
    // itself is counted twice, then the walkers meet and the answer is -1.
    long count = 0;
    const AttachedDataNode* slow = head;
    const AttachedDataNode* fast = head;
    while (fast) {
        for (int step = 0; step < 2 && fast; ++step) {
            if (!IsReadableRecord(fast, sizeof *fast))
                return -1;
            fast = fast->next;
            ++count;
        }
        // The slow walker needs no check of its own: it steps only onto nodes the fast one has
        // already found readable.
        slow = slow->next;
        if (fast && fast == slow)
            return -1;   // the fast walker met the slow one: the list goes round
    }
    return count;
}

} // namespace

void* BuildPropertyBlob(const void* properties, uint32_t* noFlags)
{
    // An unwritable pointer is dropped here, so the later store needs only a null test.
    if (noFlags && IsWritableBuffer(noFlags, sizeof *noFlags))
        *noFlags = 0;
    else
        noFlags = nullptr;
    if (!properties)
        return nullptr;
    const DocProperties* request = static_cast<const DocProperties*>(properties);
    // Readability is tested first because the size word itself lies in the caller's memory.
    if (!IsReadableRecord(request, kDocPropertiesMinSize) || request->size < kDocPropertiesMinSize) {
        ReportLinkError(MSG_PropertiesUnusable);
        return nullptr;
    }
    const uint32_t flags = request->flags;
    if ((flags & DPF_AnyText) == 0) {
        if (noFlags)
            *noFlags = 1;
        return nullptr;
    }

    RequestTexts texts = {};
    const wchar_t* given[4] = {request->title, request->keywords, request->comments, request->author};
    const uint32_t bits[4] = {DPF_Title, DPF_Keywords, DPF_Comments, DPF_Author};
    uint32_t size = kSummaryHeaderBytes;
    for (int i = 0; i < 4; ++i) {
        // A pointer counts only when its flag is set; a set flag with a null pointer gives an
        // empty text, not an error.
        const wchar_t* t = (flags & bits[i]) && given[i] ? given[i] : kEmpty;
        if (!IsReadableString(t, kMaxPropertyTextChars)) {
            ReportLinkError(MSG_PropertiesUnusable);
            return nullptr;
        }
        texts.text[i] = t;
        texts.chars[i] = wcsnlen(t, kMaxPropertyTextChars);
        // Two bytes a character plus two for the terminator: "Hello" takes 12. Even four texts of
        // 65280 characters add up to 522316, so the sum cannot wrap before the limit is tested.
        size += uint32_t(2 * texts.chars[i] + 2);
    }
    // The kernel keeps a document's property size in 16 bits: a larger block could be written but
    // would be read back cut short.
    if (size > kMaxSummaryBytes) {
        ReportLinkError(MSG_PropertiesUnusable);
        return nullptr;
    }

    PropertyBlob* blob = static_cast<PropertyBlob*>(AllocHeapZeroed(sizeof(PropertyBlob)));
    if (!blob)
        return nullptr;
    blob->size = size;
    if (!KernelOk(KernelAllocData(&blob->data, size))) {
        FreeHeap(blob);
        return nullptr;
    }
    uint8_t* block = static_cast<uint8_t*>(KernelLockData(&blob->data));
    // The kernel data goes before the record, because the record holds its handle.
    if (!block) {
        KernelFreeData(&blob->data);
        FreeHeap(blob);
        return nullptr;
    }
    memset(block, 0, kSummaryHeaderBytes);
    SummaryHeader header = {};
    header.version = kSummaryVersion;
    // Pairs each text index with its header fields, bridging the two different orders.
    uint32_t* fields[4][2] = {{&header.titleOffset, &header.titleLength},
                              {&header.keywordsOffset, &header.keywordsLength},
                              {&header.commentsOffset, &header.commentsLength},
                              {&header.authorOffset, &header.authorLength}};
    uint32_t at = kSummaryHeaderBytes;
    for (int i = 0; i < 4; ++i) {
        // Must stay the same formula as in the sizing loop, or the texts would run past the
        // allocated size. A title of 5 characters sits at 68 with length 12, so the keywords start
        // at 80.
        const uint32_t length = uint32_t(2 * texts.chars[i] + 2);
        memcpy(block + at, texts.text[i], length - 2);
        block[at + length - 2] = 0;
        block[at + length - 1] = 0;
        *fields[i][0] = at;
        *fields[i][1] = length;
        at += length;
    }
    // Copied last, since the offsets are known only after every text is placed.
    memcpy(block, &header, sizeof header);
    KernelUnlockData(&blob->data);
    return blob;
}

uint32_t WriteDocumentProperties(void* document, void* blob)
{
    // Tested before the document, so having nothing to write succeeds whatever the document is.
    if (!blob)
        return 1;
    DocumentObject* doc = CheckDocumentObject(document);
    if (!doc)
        return 0;
    PropertyBlob* b = static_cast<PropertyBlob*>(blob);
    if (!IsReadableRecord(b, sizeof *b)) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    const void* block = KernelLockData(&b->data);
    if (!block)
        return 0;
    // The result is kept rather than returned at once, so that the unlock also runs after a failed
    // write.
    const bool written = KernelOk(KernelWriteProperties(doc, b->size, block));
    KernelUnlockData(&b->data);
    return written ? 1 : 0;
}

uint32_t ApplyAttachedData(void* document, void* image, void* list)
{
    AttachedDataNode* head = static_cast<AttachedDataNode*>(list);
    if (!head)
        return 1;
    DocumentObject* doc = CheckDocumentObject(document);
    if (!doc)
        return 0;
    ImageObject* img = nullptr;
    if (image && !(img = CheckImageObject(image)))
        return 0;
    // Only the sign matters: the whole list is walked before the first node reaches the kernel.
    if (CountListNodes(head) < 0) {
        ReportLinkError(MSG_BadArgument);
        return 0;
    }
    // Nodes applied before a failure stay applied; nothing is rolled back. The list still belongs
    // to the caller afterwards.
    for (AttachedDataNode* n = head; n; n = n->next)
        if (!KernelOk(KernelApplyAttachedData(doc, img, &n->data)))
            return 0;
    return 1;
}

void FreePropertyBlob(void* blob)
{
    PropertyBlob* b = static_cast<PropertyBlob*>(blob);
    if (!b)
        return;
    KernelFreeData(&b->data);
    FreeHeap(b);
}

void FreeAttachedDataList(void* head)
{
    AttachedDataNode* n = static_cast<AttachedDataNode*>(head);
    while (n) {
        // Read before the node is freed, as the link to the rest goes with it.
        AttachedDataNode* next = n->next;
        KernelFreeAttachedData(&n->data);
        FreeHeap(n);
        n = next;
    }
}

// Ties the constant to the struct: a field added before the reserved bytes without changing the
// constant stops the build.
static_assert(kSummaryFieldBytes == offsetof(SummaryHeader, reserved), "summary fields end at the reserved bytes");

void ParseSummaryBlock(const uint8_t* block, uint32_t bytes, SummaryTexts* out)
{
    // Absent texts are skipped below and keep the null pointer and zero count set here.
    memset(out, 0, sizeof *out);
    SummaryTextSpan spans[4];
    ReadSummaryBlock(block, bytes, spans);
    for (int i = 0; i < 4; ++i)
        if (spans[i].present) {
            // No copy is made, so the block must outlive the result. Span i becomes text i, which
            // makes the SummaryText indices depend on the order in which ReadSummaryBlock fills
            // the spans.
            out->text[i] = reinterpret_cast<const wchar_t*>(block + spans[i].offset);
            out->chars[i] = spans[i].units;
        }
}

} // namespace qiv

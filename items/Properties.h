// Document properties: the summary block that the image kernel keeps as a document's property
// data (title, keywords, comments, author), the DocProperties request through which a link states
// a summary, and the attached data blocks that go with an item and are applied to a document.
#pragma once
#include <windows.h>
#include <stddef.h>
#include <stdint.h>
#include "items/KernelApi.h"

namespace qiv {

enum PropertyMessage : uint32_t {
    MSG_PropertiesUnusable = 4085,
};

#pragma pack(push, 1)
// A summary block of the kernel with its size in bytes; a record of the library's heap.
struct PropertyBlob {
    KernelDataHandle data;
    uint32_t size;
};

// One node of the attached-data list of an item; a record of the library's heap.
struct AttachedDataNode {
    AttachedDataNode* next;
    KernelDataHandle data;
};

// The header of a summary block: version 1, a zero byte, then {offset, length in bytes with the
// terminator} of each text (offset 0: absent), then zeros up to the texts at 68.
struct SummaryHeader {
    uint8_t version;
    uint8_t zero;
    uint32_t authorOffset, authorLength;
    uint32_t titleOffset, titleLength;
    uint32_t keywordsOffset, keywordsLength;
    uint32_t commentsOffset, commentsLength;
    uint8_t reserved[34];
};
#pragma pack(pop)

// The request of a link: size word (at least 280), flags, then the four texts.
struct DocProperties {
    uint32_t size;
    uint32_t flags;             // DPF_ bits: which texts are given
    const wchar_t* title;
    const wchar_t* keywords;
    const wchar_t* comments;
    const wchar_t* author;
};

enum DocPropertyFlags : uint32_t {
    DPF_Title = 1,
    DPF_Keywords = 2,
    DPF_Comments = 4,
    DPF_Author = 8,
    DPF_AnyText = 15,
};

constexpr uint32_t kDocPropertiesMinSize = 280;
constexpr uint32_t kSummaryHeaderBytes = 68;
constexpr uint32_t kSummaryVersion = 1;
constexpr size_t kMaxPropertyTextChars = 65280;
// The kernel counts a document's property bytes in 16 bits.
constexpr uint32_t kMaxSummaryBytes = 0xFFFF;

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(PropertyBlob) == 14, "PropertyBlob is 14 bytes");
static_assert(sizeof(AttachedDataNode) == 14 && offsetof(AttachedDataNode, data) == 4, "AttachedDataNode");
static_assert(sizeof(SummaryHeader) == 68, "summary header is 68 bytes");
static_assert(offsetof(SummaryHeader, authorOffset) == 2 && offsetof(SummaryHeader, titleOffset) == 10 &&
                  offsetof(SummaryHeader, keywordsOffset) == 18 && offsetof(SummaryHeader, commentsOffset) == 26 &&
                  offsetof(SummaryHeader, reserved) == 34,
              "summary header fields");
static_assert(offsetof(DocProperties, author) == 20, "DocProperties texts at 8 to 20");
#endif

// A new PropertyBlob of the request's texts (the ones its flags name; the others empty). NULL for
// a NULL request; NULL with *noFlags 1 for a request that names no text (nothing to write);
// NULL after message 4085 for an unusable request. noFlags may be NULL.
void* BuildPropertyBlob(const void* properties, uint32_t* noFlags);
// Writes the blob as the document's properties: 1 written (also for a NULL blob), 0 failed.
// Host entry 13.
uint32_t WriteDocumentProperties(void* document, void* blob);
// Applies every node of the list to the document (and page image, when given): 1 when all were
// applied (also for an empty list), 0 at the first failure. A list that cannot be walked to its
// end is refused with 4001 before anything is applied. Host entry 14.
uint32_t ApplyAttachedData(void* document, void* image, void* list);
// Free the blob with its kernel data, and every node of the list with its kernel data; NULL is
// ignored.
void FreePropertyBlob(void* blob);
void FreeAttachedDataList(void* head);

// The texts of a summary block read from a document.
struct SummaryTexts {
    // Each text as it stands in the block (up to its terminator or its length), NULL when absent:
    // its length or offset field is 0, or it does not lie within the block.
    const wchar_t* text[4];
    size_t chars[4];
};
enum SummaryText { ST_Title = 0, ST_Author = 1, ST_Keywords = 2, ST_Comments = 3 };
// Reads the texts of a summary block of `bytes` bytes; the texts point into the block.
void ParseSummaryBlock(const uint8_t* block, uint32_t bytes, SummaryTexts* out);

} // namespace qiv

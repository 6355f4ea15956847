// The summary block of a native document (title, author, keywords, comments), as the image
// kernel hands it over from the file: a 68-byte header of offsets and lengths in bytes, then the
// UTF-16 texts. Nothing here calls Windows.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qiv {

// The header fields that must be there for any text to be read.
constexpr uint32_t kSummaryFieldBytes = 34;

struct SummaryTextSpan {
    bool present = false;   // its offset and length are not 0 and it lies within the block
    uint32_t offset = 0;    // in bytes from the block's start
    size_t units = 0;       // UTF-16 units up to the terminator or the length, whichever is first
};

// The texts in the order title, author, keywords, comments.
void ReadSummaryBlock(const uint8_t* block, size_t bytes, SummaryTextSpan out[4]);

} // namespace qiv

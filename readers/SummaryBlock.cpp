#include "readers/SummaryBlock.h"
#include "readers/ByteReader.h"

namespace qiv {

void ReadSummaryBlock(const uint8_t* block, size_t bytes, SummaryTextSpan out[4])
{
    for (int i = 0; i < 4; ++i)
        out[i] = SummaryTextSpan();
    if (!block || bytes < kSummaryFieldBytes)
        return;
    // Offsets of the offset fields: title, author, keywords, comments (the author comes first in
    // the header).
    const size_t fields[4] = {10, 2, 18, 26};
    for (int i = 0; i < 4; ++i) {
        const uint32_t offset = LoadU32(block + fields[i]), length = LoadU32(block + fields[i] + 4);
        // A text is used only where the block holds it: offsets and lengths come from a file.
        if (offset == 0 || length == 0 || offset >= bytes || length > bytes - offset)
            continue;
        SummaryTextSpan& s = out[i];
        s.present = true;
        s.offset = offset;
        const size_t most = length / 2;
        while (s.units < most && LoadU16(block + offset + 2 * s.units) != 0)
            ++s.units;
    }
}

} // namespace qiv

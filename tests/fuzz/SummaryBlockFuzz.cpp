// Fuzz target of a native document's summary block: the bytes are the block the kernel reads
// from the file. Every text given must lie within the block, its units included.
#include <cstddef>
#include <cstdint>

#include "FuzzCheck.h"
#include "readers/ByteReader.h"
#include "readers/SummaryBlock.h"

using namespace qiv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SummaryTextSpan spans[4];
    ReadSummaryBlock(data, size, spans);
    volatile uint16_t sink = 0;
    for (const SummaryTextSpan& s : spans) {
        if (!s.present) {
            FUZZ_CHECK(s.offset == 0 && s.units == 0);
            continue;
        }
        FUZZ_CHECK(s.offset > 0 && s.offset < size && 2 * uint64_t(s.units) <= size - s.offset);
        if (s.units)
            sink = LoadU16(data + s.offset + 2 * (s.units - 1));
    }
    (void)sink;
    return 0;
}

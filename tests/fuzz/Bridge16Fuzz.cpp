// Fuzz target of the records and lists of 16-bit memory: the bytes are what the bridge mapped.
// They are read as a blank-item request with the DIB header behind it, as an array of 10-byte
// item references and as a text of a segment.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzCheck.h"
#include "readers/Bridge16Records.h"

using namespace qiv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    BlankItem16Fields blank;
    if (ReadBlankItem16(data, size, &blank)) {
        FUZZ_CHECK(size >= kBlankItem16Bytes);
        const uint8_t* header = data + kBlankItem16Bytes;
        const size_t rest = size - kBlankItem16Bytes;
        const uint32_t copy = DibHeader16CopyBytes(header, rest);
        FUZZ_CHECK(copy == 0 || (copy >= 40 && copy <= 40 + 4 * 256 && rest >= 40));
        // The local block the copy goes into.
        static uint8_t local[40 + 4 * 256];
        if (copy && copy <= rest)
            std::memcpy(local, header, copy);
    }
    ItemRef16Fields r;
    size_t n = 0;
    while (ReadItemRef16(data, size, n, &r))
        ++n;
    FUZZ_CHECK(n == size / kItemRef16Bytes);
    FUZZ_CHECK(!ReadItemRef16(data, size, size_t(-1), &r));
    bool terminated = false;
    const size_t units = Text16Units(data, size, &terminated);
    FUZZ_CHECK(2 * units + (terminated ? 2 : 0) <= size);
    return 0;
}

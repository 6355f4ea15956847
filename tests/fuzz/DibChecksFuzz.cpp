// Fuzz target of the DIB checks: the bytes are a packed DIB from a link or the link cache, and the
// header of a DIB that a caller hands in. Whatever a check accepts is then read as the library
// reads it: the colour table and every row must lie within the bytes.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "FuzzCheck.h"
#include "readers/DibChecks.h"

using namespace qiv;

namespace {

volatile uint8_t g_sink;

void Touch(const uint8_t* data, uint64_t offset, uint64_t size)
{
    FUZZ_CHECK(offset < size);
    g_sink = data[offset];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PackedDibLayout l;
    if (IsUsablePackedDibBytes(data, size, &l)) {
        FUZZ_CHECK(l.colours <= 256 && (l.entryBytes == 3 || l.entryBytes == 4));
        if (l.colours)
            Touch(data, l.tableOffset + uint64_t(l.colours) * l.entryBytes - 1, size);
        FUZZ_CHECK(l.stride > 0 && l.rows > 0);
        for (uint64_t row = 0; row < l.rows; ++row)
            Touch(data, l.rowsOffset + row * l.stride + l.stride - 1, size);
    }
    if (size >= kDibInfoHeaderBytes) {
        // The caller checks that these many bytes can be read before it reads them.
        const uint64_t plain = PlainDibBytes(data);
        FUZZ_CHECK(plain == 0 || (plain >= kDibInfoHeaderBytes && plain <= 0x7FFFFFFF));
        if (plain && plain <= size)
            Touch(data, plain - 1, size);
        const uint32_t blank = BlankHeaderBytes(data);
        FUZZ_CHECK(blank == 0 || (blank >= kDibInfoHeaderBytes && blank <= kDibInfoHeaderBytes + 1024));
        for (uint32_t count : {1u, 2u, 100u}) {
            uint32_t stride = 0;
            const uint64_t write = WriteDibBytes(data, count, 16000, &stride);
            FUZZ_CHECK(write == 0 || (write < 0x7FFFFFFF && write >= kDibInfoHeaderBytes + uint64_t(count) * stride));
        }
    }
    return 0;
}

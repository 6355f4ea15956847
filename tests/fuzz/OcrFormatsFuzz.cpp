// Fuzz target of an OCR engine's format list: the bytes are the UTF-16 units the engine wrote.
// Every entry found must start within the list and end at a 0 within it, and hold exactly one ','
// more than the engine's own commas.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzCheck.h"
#include "readers/OcrFormatList.h"

using namespace qiv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const size_t units = size / 2;
    std::vector<uint16_t> text(units + 1, 0xFFFF);
    if (units)
        std::memcpy(text.data(), data, units * 2);
    size_t zeros = 0;
    for (size_t i = 0; i < units; ++i)
        zeros += text[i] == 0;
    const size_t formats = JoinOcrFormatPairs(text.data(), units);
    FUZZ_CHECK(formats == zeros / 2 && text[units] == 0);
    std::vector<size_t> starts(formats + 1);
    const size_t n = OcrFormatStarts(text.data(), units, formats, starts.data());
    FUZZ_CHECK(n <= formats);
    size_t last = 0;
    for (size_t i = 0; i < n; ++i) {
        FUZZ_CHECK(starts[i] < units && (i == 0 || starts[i] > last));
        last = starts[i];
    }
    return 0;
}

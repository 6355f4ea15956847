// Fuzz target of the PDF helper's page bitmap: the bytes are the header (with its colour table)
// the helper hands over, and a bilevel page DIB whose table is flipped in place.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "FuzzCheck.h"
#include "readers/PdfBitmap.h"

using namespace qiv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size >= 40) {
        PdfBitmapLayout l;
        if (PdfBitmapLayoutOf(data, &l)) {
            FUZZ_CHECK(l.headBytes >= 40 && l.headBytes <= 1024 + 256 * 4 && l.headBytes + l.pixelBytes < 0x40000000);
            // The library copies that many header bytes once it has checked they can be read.
            if (l.headBytes <= size) {
                std::vector<uint8_t> copy(data, data + l.headBytes);
                (void)copy;
            }
        }
    }
    std::vector<uint8_t> dib(data, data + size);
    const bool flipped = FlipWhiteBlackDib(dib.data(), dib.size());
    FUZZ_CHECK(flipped || size == 0 || std::memcmp(dib.data(), data, size) == 0);
    for (int32_t h : {0, 1, -1, INT32_MIN, INT32_MAX})
        FUZZ_CHECK(DibRowsOfHeight(h) == (h < 0 ? uint32_t(-(int64_t)h) : uint32_t(h)));
    return 0;
}

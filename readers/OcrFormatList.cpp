/*
 * Turns a list of 0-ended texts into pairs joined by a separator and finds where each pair starts;
 * the join runs first, since it writes the closing 0 at text[size].
 */
#include "readers/OcrFormatList.h"

namespace qiv {

size_t JoinOcrFormatPairs(uint16_t* text, size_t size, uint16_t separator)
{
    if (!text)
        return 0;
    text[size] = 0;
    size_t nuls = 0;
    for (size_t i = 0; i < size; ++i) {
        if (text[i] == 0) {
            // The first, third and fifth 0 become separators: a0b0c0d0 turns into a|b0c|d0, which
            // makes 2 pairs.
            if (nuls % 2 == 0)
                text[i] = separator;
            ++nuls;
        }
    }
    return nuls / 2;
}

size_t OcrFormatStarts(const uint16_t* text, size_t size, size_t formats, size_t* starts)
{
    size_t n = 0;
    for (size_t i = 0; text && i < size && n < formats;) {
        starts[n++] = i;
        while (text[i] != 0)   // text[size] is 0
            ++i;
        ++i;
    }
    return n;
}

} // namespace qiv

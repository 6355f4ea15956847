// The format list an OCR engine answers: UTF-16 pairs of a name and an extension, each ended by
// 0 ("Text\0.txt\0Rich\0.rtf\0"). Nothing here calls Windows.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qiv {

// The largest list size (in units) an engine may answer: the manager makes room for size + 1
// units, which must not wrap to none.
constexpr uint32_t kMaxOcrFormatUnits = 0xFFFFFFFEu;

// Joins each name to its extension in the first `size` units of `text` (which holds size + 1
// units; the last is set to 0): every first, third, fifth ... 0 becomes `separator` (',', a blank
// in the compatibility build). Answers the number of whole pairs.
size_t JoinOcrFormatPairs(uint16_t* text, size_t size, uint16_t separator = u',');

// The start of each of the first `formats` joined entries (at most `formats`, each within the
// first `size` units); answers how many were found.
size_t OcrFormatStarts(const uint16_t* text, size_t size, size_t formats, size_t* starts);

} // namespace qiv

// The one entry of the 16-to-32 thunk: a function code and twelve argument words from a 16-bit
// link, answered with one 32-bit word.
#pragma once
#include <windows.h>
#include <stdint.h>

namespace qiv {

// Refused codes (and every code above 184) show message 4078 and answer 0; codes whose entry
// 16-bit links cannot use answer 0 without calling anything; code 184 calls its entry and drops
// the answer. The other codes reach their services through the code table's conversions.
extern "C" uint32_t WINAPI Dispatch16To32(uint32_t code, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4,
                                          uint32_t a5, uint32_t a6, uint32_t a7, uint32_t a8, uint32_t a9,
                                          uint32_t a10, uint32_t a11, uint32_t a12);

} // namespace qiv

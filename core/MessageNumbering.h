// The numbers under which texts and messages live in the resource library of this build. Code
// names every message and string-table text by its number in the current build (4001 upward);
// the compatibility build's resource library numbers them its own way, and this is the one place
// that turns one into the other: for loading a text, for the number a link is told and records.
#pragma once
#include <stdint.h>

namespace qiv {

// The number of message or text `current` in this build's resource library (the same number in
// the current build; numbers below 4000 are already the build's own and pass unchanged).
uint32_t BuildMessageNumber(uint32_t current);

} // namespace qiv

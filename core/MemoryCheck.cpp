// The current build asks the system for every block without a check beforehand.
#include "core/Memory.h"

namespace qiv {
bool EnoughMemoryFor(uint32_t) { return true; }
} // namespace qiv

// The compatibility build asks its utility library before it allocates a block of 256 KB or more.
#include "core/Memory.h"
#include "compat/QivUtil.h"

namespace qiv {
bool EnoughMemoryFor(uint32_t size) { return size < 0x40000 || VEZODOD_CheckEnoughMemory(size) != 0; }
} // namespace qiv

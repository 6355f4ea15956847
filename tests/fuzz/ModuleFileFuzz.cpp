// Fuzz target of the module-file questions: the bytes are a module file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "FuzzCheck.h"
#include "readers/ModuleFile.h"

using namespace qiv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint32_t offset = qiv::NewHeaderOffset(data, size < kModuleHeadBytes ? size : kModuleHeadBytes);
    const bool ne = IsNeModuleImage(data, size);
    // 2ull makes the sum 64-bit, so an offset near the top of 32 bits can't wrap and pass.
    FUZZ_CHECK(!ne || (offset != 0 && offset + 2ull <= size));
    static ImportName names[256];
    // No room, room for a few names and the whole array.
    for (size_t room : {size_t(0), size_t(3), size_t(256)}) {
        // Starts above the two smaller rooms, so a walk that leaves count unset fails the check
        // there.
        size_t count = 99;
        const ImportWalk walk = WalkImports(data, size, names, room, &count);
        FUZZ_CHECK(count <= room);
        for (size_t i = 0; i < count; ++i)
            FUZZ_CHECK(std::memchr(names[i].text, 0, sizeof names[i].text) != nullptr);
    }
    return 0;
}

// The two flat-thunk data blocks that this library exports for the 16-bit companion: the one of
// the 32-to-16 thunk ("thk32_ThunkData32", ordinal 24) and the one of the 16-to-32 thunk
// ("thk16_ThunkData32", ordinal 11).
//
// What such a block holds is the platform's business: the thunk compiler writes it from thunk
// scripts that belong to the companion's side, and ThunkConnect32 reads it. This library defines
// no layout of its own for them; it only reserves the room under the names and ordinals by which
// the companion and the platform find them.
#pragma once
#include <stddef.h>

namespace qiv {

constexpr size_t kThunkDataBytes = 64;

// False while the blocks hold no thunk compiler output: the platform side then treats the
// companion as absent (its state stays 0) on every system, the Windows 9x family included.
constexpr bool kThunkDataFromThunkCompiler = false;

// The block of the 32-to-16 thunk (to16 true) or of the 16-to-32 thunk.
void* FlatThunkData(bool to16);

} // namespace qiv

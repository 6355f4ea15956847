// The questions the link loader asks of a module file's bytes: whether it is a 16-bit (NE)
// module, and which libraries a 32-bit (PE) module imports. The caller reads the file and hands
// over the bytes; nothing here calls Windows.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qiv {

// The bytes of a module file's head that the 16-bit question reads first.
constexpr size_t kModuleHeadBytes = 64;

// The offset of the new-style header that a module file's first 64 bytes name: they must be
// complete and start with "MZ", and the double word at offset 60 must not be 0. 0 otherwise.
uint32_t NewHeaderOffset(const uint8_t* head, size_t size);
// Whether the (at least) two bytes at the new header's offset are "NE".
bool IsNeSignature(const uint8_t* sig, size_t size);
// Both questions over a whole file's bytes.
bool IsNeModuleImage(const uint8_t* bytes, size_t size);

enum class ImportWalk { Done, InvalidFormat, NotPe, NoImportRva, NoImportSection };

constexpr size_t kImportNameChars = 260;
struct ImportName {
    char text[kImportNameChars];   // ended by 0; longer names are cut
};

// Reads the import directory of a PE file's bytes (that start with "MZ") into names, at most
// `room` of them; `*count` says how many were read, also when the walk ends with an error.
ImportWalk WalkImports(const uint8_t* bytes, size_t size, ImportName* names, size_t room, size_t* count);

} // namespace qiv

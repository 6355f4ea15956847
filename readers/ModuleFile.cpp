/*
 * Answers two questions about a module held in memory without loading it. The NE test follows the
 * offset at byte 60 to a two-byte signature. WalkImports goes from the same offset through the PE
 * headers to the section that holds the import table, then turns addresses into file offsets with
 * that section's delta and copies the library names. The offsets come from the file itself, so a
 * range is checked against the block before it is read.
 */
#include "readers/ModuleFile.h"
#include "readers/ByteReader.h"

namespace qiv {

uint32_t NewHeaderOffset(const uint8_t* head, size_t size)
{
    if (!head || size < kModuleHeadBytes || head[0] != 'M' || head[1] != 'Z')
        return 0;
    return LoadU32(head + 60);
}

bool IsNeSignature(const uint8_t* sig, size_t size)
{
    return sig && size >= 2 && sig[0] == 'N' && sig[1] == 'E';
}

bool IsNeModuleImage(const uint8_t* bytes, size_t size)
{
    const uint32_t offset = NewHeaderOffset(bytes, size);
    return offset != 0 && SpanHas(size, offset, 2) && IsNeSignature(bytes + offset, 2);
}

ImportWalk WalkImports(const uint8_t* base, size_t size, ImportName* names, size_t room, size_t* count)
{
    *count = 0;
    if (!base)
        return ImportWalk::InvalidFormat;
    auto has = [&](uint64_t offset, uint64_t bytes) { return SpanHas(size, offset, bytes); };
    // dword and word check nothing themselves; a has() test, or a bound that follows from one,
    // must come first.
    auto dword = [&](uint64_t offset) { return LoadU32(base + offset); };
    auto word = [&](uint64_t offset) { return LoadU16(base + offset); };
    if (!has(60, 4))
        return ImportWalk::InvalidFormat;
    const uint32_t pe = dword(60);
    if (!has(pe, 4))
        return ImportWalk::InvalidFormat;
    if (base[pe] != 'P' || base[pe + 1] != 'E' || base[pe + 2] != 0 || base[pe + 3] != 0)
        return ImportWalk::NotPe;
    const uint64_t fileHeader = uint64_t(pe) + 4;
    if (!has(fileHeader, 20))
        return ImportWalk::InvalidFormat;
    const uint16_t sections = word(fileHeader + 2);
    const uint16_t optionalSize = word(fileHeader + 16);
    const uint64_t optional = fileHeader + 20;
    if (!has(optional, optionalSize) || optionalSize < 2)
        return ImportWalk::InvalidFormat;
    const uint16_t magic = word(optional);
    // With magic 0x20B the directories start 16 bytes later; in both forms their count is the
    // double word just before them.
    const uint64_t dirs = optional + (magic == 0x20B ? 112 : 96);
    const uint64_t dirCount = optional + (magic == 0x20B ? 108 : 92);
    // Directory entry 1 (imports) must lie inside the optional header.
    if (dirs + 16 > optional + optionalSize || dword(dirCount) < 2)
        return ImportWalk::NoImportRva;
    const uint32_t importRva = dword(dirs + 8);
    if (importRva == 0)
        return ImportWalk::NoImportRva;
    const uint64_t table = optional + optionalSize;
    if (!has(table, uint64_t(sections) * 40))
        return ImportWalk::InvalidFormat;
    bool found = false;
    uint32_t delta = 0;
    for (uint32_t i = 0; i < sections && !found; ++i) {
        const uint64_t s = table + i * 40ull;
        const uint32_t virtualSize = dword(s + 8), address = dword(s + 12), rawSize = dword(s + 16),
                       raw = dword(s + 20);
        const uint32_t extent = virtualSize > rawSize ? virtualSize : rawSize;
        if (importRva >= address && importRva - address < extent) {
            found = true;
            // With address 0x2000 and raw 0x800 delta is 0x1800, so an import address of 0x2050
            // lies at file offset 0x850.
            delta = address - raw;   // addresses and file offsets differ by this, modulo 2^32
        }
    }
    if (!found)
        return ImportWalk::NoImportSection;
    // The list ends at an entry whose stamp and name are both 0, or when names is full, which also
    // counts as Done.
    for (uint32_t d = importRva - delta; *count < room; d += 20) {
        if (!has(d, 20))
            return ImportWalk::InvalidFormat;
        const uint32_t stamp = dword(uint64_t(d) + 4), nameRva = dword(uint64_t(d) + 12);
        if (stamp == 0 && nameRva == 0)
            break;
        const uint32_t at = nameRva - delta;
        if (!has(at, 1))
            return ImportWalk::InvalidFormat;
        ImportName& n = names[(*count)++];
        size_t i = 0;
        // Stops at 259 characters, a 0 byte or the block's end, which leaves room for the
        // terminator.
        for (; i + 1 < sizeof n.text && has(uint64_t(at) + i, 1) && base[at + i]; ++i)
            n.text[i] = char(base[at + i]);
        n.text[i] = 0;
    }
    return ImportWalk::Done;
}

} // namespace qiv

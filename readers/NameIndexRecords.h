// The records of a sidecar name index file: a length byte (the name's UTF-16 units with the
// terminator), three 32-bit numbers and the name. A length of 0 ends the records; so does a record
// that runs past the end (the rest of the file counts as damaged). Header-only and free of Windows
// calls, so the utility library, the DLL and the fuzz target share it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "readers/ByteReader.h"

namespace qiv {

constexpr size_t kNameIndexHeadBytes = 13;

struct NameIndexRecord {
    size_t offset = 0;            // of the record in the file
    size_t bytes = 0;             // of the whole record
    unsigned units = 0;           // the stored length byte
    int32_t first = 0, second = 0, third = 0;
    const uint8_t* name = nullptr;   // units - 1 UTF-16 code units, little-endian, no terminator
    unsigned nameUnits = 0;
};

// The record at `pos`; false when the well-formed records end there.
inline bool ReadNameIndexRecord(const uint8_t* file, size_t size, size_t pos, NameIndexRecord* r)
{
    if (!file || pos >= size)
        return false;
    const unsigned l = file[pos];
    if (l == 0)
        return false;
    const size_t bytes = kNameIndexHeadBytes + 2 * size_t(l);
    if (bytes > size - pos)
        return false;
    r->offset = pos;
    r->bytes = bytes;
    r->units = l;
    r->first = int32_t(LoadU32(file + pos + 1));
    r->second = int32_t(LoadU32(file + pos + 5));
    r->third = int32_t(LoadU32(file + pos + 9));
    r->name = file + pos + kNameIndexHeadBytes;
    r->nameUnits = l - 1;
    return true;
}

// Where the well-formed records end.
inline size_t NameIndexValidEnd(const uint8_t* file, size_t size)
{
    size_t pos = 0;
    NameIndexRecord r;
    while (ReadNameIndexRecord(file, size, pos, &r))
        pos += r.bytes;
    return pos;
}

} // namespace qiv

// Fuzz target of the sidecar name index: the bytes are an index file. The walk must end within
// the bytes and every name it gives must lie within them; a record added at the end of the
// well-formed ones must be found again by a later walk.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzCheck.h"
#include "readers/NameIndexRecords.h"

using namespace qiv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    size_t pos = 0, records = 0;
    NameIndexRecord r;
    volatile uint16_t sink = 0;
    while (ReadNameIndexRecord(data, size, pos, &r)) {
        FUZZ_CHECK(r.offset == pos && r.bytes == kNameIndexHeadBytes + 2 * size_t(r.units) && r.units > 0);
        FUZZ_CHECK(r.name + 2 * size_t(r.nameUnits) <= data + size);
        if (r.nameUnits)
            sink = LoadU16(r.name + 2 * (r.nameUnits - 1));
        pos += r.bytes;
        ++records;
    }
    (void)sink;
    const size_t end = NameIndexValidEnd(data, size);
    FUZZ_CHECK(end == pos && end <= size);
    // The file as the writer leaves it after adding "ab": the good records, the new one, the
    // damaged tail cut off.
    std::vector<uint8_t> file(data, data + end);
    const uint8_t rec[] = {3, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 'a', 0, 'b', 0, 0, 0};
    file.insert(file.end(), rec, rec + sizeof rec);
    size_t at = 0, again = 0;
    bool found = false;
    while (ReadNameIndexRecord(file.data(), file.size(), at, &r)) {
        found = found || (r.offset == end && r.second == 2);
        at += r.bytes;
        ++again;
    }
    FUZZ_CHECK(found && again == records + 1 && at == file.size());
    return 0;
}

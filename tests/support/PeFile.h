// The export and import directories of a PE file, read from the file itself (not through the
// loader), for tests of what a built library shows the world.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qivtest {

struct PeExport {
    uint32_t ordinal = 0;
    uint32_t rva = 0;                 // address of the entry, relative to the image
    std::vector<std::string> names;   // the names that lead to this ordinal (none: by ordinal only)
    bool data = false;                // the entry lies outside every executable section
};

struct PeTables {
    bool ok = false;
    std::string error;                       // why the file could not be read
    std::string exportName;                  // the library name in the export directory
    std::map<uint32_t, PeExport> exports;    // by ordinal; empty slots of the address table left out
    std::vector<std::string> imports;        // names of the imported libraries, in file order
    std::vector<std::string> delayImports;   // names of the delay-loaded libraries
};

PeTables ReadPeTables(const std::wstring& path);

} // namespace qivtest

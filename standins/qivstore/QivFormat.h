// The native ".QIV" document file: reading with every length and offset checked, and safe
// saving (a complete new file beside the old one, flushed, then put in its place).
// docs/qiv-format.md describes the bytes.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QivFiles.h"
#include "QivRaster.h"
#include "items/KernelApi.h"

namespace qivstore {

constexpr uint16_t kFormatVersion = 1;
constexpr uint32_t kHeaderBytes = 64;
constexpr uint32_t kDocRecordBytes = 32;
constexpr uint32_t kPageRecordBytes = 96;
constexpr uint32_t kBlockRefBytes = 16;
constexpr uint32_t kMaxPages = 65535;                 // page counts are 16-bit in the kernel
constexpr uint32_t kMaxPropertyBytes = 65535;         // the property size is 16-bit
constexpr uint32_t kMaxNotes = 65535;
extern const uint8_t kMagic[8];

enum class Status {
  kOk = 0,
  kArgument,      // a bad argument
  kNoFile,        // the file cannot be opened
  kNotNative,     // not a native document
  kDamaged,       // a native document whose bytes do not hold together
  kVersion,       // a native document of a later version
  kMemory,        // the sizes cannot be held in memory
  kWrite,         // the new file could not be written or put in place
};

struct BlockRef {
  uint64_t offset = 0;
  uint32_t length = 0;
  uint32_t crc = 0;
};

struct NoteData {
  NoteHeader header{};
  std::vector<uint8_t> stream[2];
};

struct PageData {
  uint32_t width = 0, height = 0;
  uint16_t xDpi = 0, yDpi = 0;
  uint16_t typeCode = 0;
  uint8_t rotation = 0, orientation = 0;
  std::vector<KernelRgbQuad> palette;
  std::vector<NoteData> notes;
  std::vector<std::vector<uint8_t>> attached;
  // The rows in storage form: held in memory, or else at `rasterRef` in the file.
  std::shared_ptr<std::vector<uint8_t>> pixels;
  BlockRef rasterRef;
  uint32_t pageId = 0;       // the store's id of the page while open (not in the file)
  uint32_t nextNoteId = 1;   // (not in the file)
};

struct DocumentData {
  std::vector<uint8_t> properties;
  std::vector<std::vector<uint8_t>> attached;
  std::vector<PageData> pages;
};

// Reads the header, the directory and every small block (palettes, notes, attached data, the
// property block); the rasters stay in the file unless `loadRasters`.
Status ReadDocument(FileReader& file, DocumentData& doc, bool loadRasters);
// Checks only the header: kOk for a native document of a version this code reads.
Status ProbeHeader(FileReader& file);
// Reads a page's rows from the file into `page.pixels`, checking length and checksum.
Status LoadPageRaster(FileReader& file, PageData& page);
// Writes the document to a new file beside `path`, flushes it and puts it in the place of
// `path`. Rasters not held in memory are copied from `old` (the current file). On failure
// `path` is left as it was and the new file is removed. On success the block references of
// `doc` name the new file.
Status SaveDocument(FileSystem& fs, const std::u16string& path, DocumentData& doc,
                    std::unique_ptr<FileReader> old);

// A page made from a raster (for writers of documents).
PageData PageFromRaster(const Raster& r);

}  // namespace qivstore

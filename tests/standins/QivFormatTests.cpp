// The document file format itself, over files in memory: hostile sizes and counts are refused
// without reserving memory for them, and a save that fails anywhere leaves the old bytes.
#include <gtest/gtest.h>

#include <cstring>

#include "QivBytes.h"
#include "QivFiles.h"
#include "QivFormat.h"

using namespace qivstore;

namespace {

// The cases store their document under this one path, so a file count of 1 after a save also shows
// that no temporary file was left behind.
const std::u16string kPath = u"C:\\docs\\a.qiv";

// Builds the sample the other cases save, read and damage. Its values are chosen to make mix-ups
// visible: one block is empty, the two pages differ in type, size and resolution, and only the
// first page has a note, a rotation and attached blocks. The damage table relies on this layout,
// for example on page 0 having exactly one note and two attached blocks.
DocumentData SmallDocument() {
  DocumentData d;
  d.properties = {1, 0, 9, 9};
  d.attached = {{7, 7, 7}, {}};
  Raster r;
  MakeRaster(r, 9, 5, 300, 300, kCodeGray8);
  // The page is small enough for the running values not to repeat, so a row copied from the wrong
  // offset cannot look right.
  for (size_t i = 0; i < r.pixels->size(); ++i) (*r.pixels)[i] = uint8_t(i);
  PageData p = PageFromRaster(r);
  p.rotation = 1;
  NoteData n;
  n.header.type = 7;
  n.header.flags = kNoteHiddenFlag;
  n.stream[0] = {0, 0, 1};
  n.stream[1] = {'a', 0, 'b', 0};
  p.notes.push_back(n);
  p.attached = {{1, 2}, {3}};
  d.pages.push_back(p);
  Raster b;
  // The two resolutions differ so that swapping them would show. A width of 17 leaves the last
  // byte of a row only partly used.
  MakeRaster(b, 17, 3, 200, 100, kCodeBilevel);
  d.pages.push_back(PageFromRaster(b));
  return d;
}

// Returns the raw bytes of a saved document. There is no old file to copy from, hence the null
// source: the rows are all in memory. The check is an EXPECT because an ASSERT cannot be used in a
// function that returns a value.
std::vector<uint8_t> Saved(DocumentData d) {
  MemoryFileSystem fs;
  EXPECT_EQ(SaveDocument(fs, kPath, d, nullptr), Status::kOk);
  return *fs.files.at(kPath);
}

// Puts the bytes into a fresh file system and reads them with the rows loaded, so faults in the
// raster data are met as well. The output is filled even when the status is a failure.
Status Read(const std::vector<uint8_t>& bytes, DocumentData* out = nullptr) {
  MemoryFileSystem fs;
  fs.files[kPath] = std::make_shared<std::vector<uint8_t>>(bytes);
  DocumentData d;
  Status s = ReadDocument(*fs.OpenRead(kPath), d, true);
  if (out) *out = d;
  return s;
}

// The header checksum lies at byte 60 and covers the 60 bytes before it.
void FixHeaderCrc(std::vector<uint8_t>& b) { PutU32(b.data() + 60, Crc32(0, b.data(), 60)); }
// The directory checksum lies at byte 36, inside the range the header checksum covers, so it has
// to be written first and the header's second.
void FixDirectoryCrc(std::vector<uint8_t>& b) {
  uint64_t off = GetU64(b.data() + 24);
  uint32_t len = GetU32(b.data() + 32);
  PutU32(b.data() + 36, Crc32(0, b.data() + off, len));
  FixHeaderCrc(b);
}
size_t Directory(const std::vector<uint8_t>& b) { return size_t(GetU64(b.data() + 24)); }
// Page records follow the document record and the references to the document's attached blocks,
// whose count is read from the directory itself. An edit that changes that count must therefore
// not look up a page record afterwards.
size_t PageRecord(const std::vector<uint8_t>& b, size_t page) {
  return Directory(b) + kDocRecordBytes + GetU32(b.data() + Directory(b) + 16) * kBlockRefBytes + page * kPageRecordBytes;
}

TEST(StoreFormat, RoundTripKeepsEverything) {
  DocumentData out;
  ASSERT_EQ(Read(Saved(SmallDocument()), &out), Status::kOk);
  // A second, untouched sample is the yardstick, so nothing the save may have done to the first
  // one can hide a difference.
  DocumentData in = SmallDocument();
  EXPECT_EQ(out.properties, in.properties);
  EXPECT_EQ(out.attached, in.attached);
  ASSERT_EQ(out.pages.size(), 2u);
  // The pixels are held through a pointer, so both sides are dereferenced to compare bytes and not
  // addresses.
  EXPECT_EQ(*out.pages[0].pixels, *in.pages[0].pixels);
  EXPECT_EQ(out.pages[0].rotation, 1);
  EXPECT_EQ(out.pages[0].attached, in.pages[0].attached);
  ASSERT_EQ(out.pages[0].notes.size(), 1u);
  EXPECT_EQ(out.pages[0].notes[0].header.flags, kNoteHiddenFlag);
  EXPECT_EQ(out.pages[0].notes[0].stream[1], in.pages[0].notes[0].stream[1]);
  EXPECT_EQ(out.pages[1].yDpi, 100);
  // The bilevel page comes back with a palette of two entries.
  EXPECT_EQ(out.pages[1].palette.size(), 2u);
}

// Each case changes a valid file and fixes its checksums where needed, so that the reader's
// own checks of lengths, offsets and counts have to find the fault.
TEST(StoreFormat, DamagedFilesTable) {
  const std::vector<uint8_t> good = Saved(SmallDocument());
  using Edit = void (*)(std::vector<uint8_t>&);
  // The large values aim at sums and products that wrap. A directory offset of 2^64 - 5 plus a
  // length of 100 wraps to 95, which a plain "offset + length <= size" test would accept. A width
  // of 65536 * 9 has 16 low bits of zero, so cutting it to 16 bits would lose it. Two edits leave
  // the checksums alone: the changed first byte is refused as not native, and the changed note
  // bytes no longer match the checksum of their block.
  const struct { const char* name; Edit edit; Status want; } cases[] = {
      {"not native", [](std::vector<uint8_t>& b) { b[0] = 'X'; }, Status::kNotNative},
      {"later version", [](std::vector<uint8_t>& b) { PutU16(b.data() + 10, 2); FixHeaderCrc(b); }, Status::kVersion},
      {"header size", [](std::vector<uint8_t>& b) { PutU32(b.data() + 12, 65); FixHeaderCrc(b); }, Status::kDamaged},
      {"page count beyond the directory", [](std::vector<uint8_t>& b) { PutU32(b.data() + 16, 3); FixHeaderCrc(b); }, Status::kDamaged},
      {"page count that wraps 32 bits", [](std::vector<uint8_t>& b) { PutU32(b.data() + 16, 0x2AAAAAAB); FixHeaderCrc(b); }, Status::kDamaged},
      {"directory past the end", [](std::vector<uint8_t>& b) { PutU64(b.data() + 24, b.size() - 10); FixHeaderCrc(b); }, Status::kDamaged},
      {"directory offset near 2^64", [](std::vector<uint8_t>& b) { PutU64(b.data() + 24, ~uint64_t(0) - 4); FixHeaderCrc(b); }, Status::kDamaged},
      {"directory length near 2^32", [](std::vector<uint8_t>& b) { PutU32(b.data() + 32, 0xFFFFFFF0u); FixHeaderCrc(b); }, Status::kDamaged},
      {"attached count that wraps", [](std::vector<uint8_t>& b) { PutU32(b.data() + Directory(b) + 16, 0x10000000u); FixDirectoryCrc(b); }, Status::kDamaged},
      {"page record size", [](std::vector<uint8_t>& b) { PutU32(b.data() + Directory(b) + 20, 95); FixDirectoryCrc(b); }, Status::kDamaged},
      {"unknown type code", [](std::vector<uint8_t>& b) { PutU16(b.data() + PageRecord(b, 0) + 12, 40); FixDirectoryCrc(b); }, Status::kDamaged},
      {"width zero", [](std::vector<uint8_t>& b) { PutU32(b.data() + PageRecord(b, 0), 0); FixDirectoryCrc(b); }, Status::kDamaged},
      {"width beyond 16 bits", [](std::vector<uint8_t>& b) { PutU32(b.data() + PageRecord(b, 0), 65536 * 9); FixDirectoryCrc(b); }, Status::kDamaged},
      {"height that makes the rows wrap", [](std::vector<uint8_t>& b) { PutU32(b.data() + PageRecord(b, 0) + 4, 0xFFFFFFFFu); FixDirectoryCrc(b); }, Status::kDamaged},
      {"rotation code", [](std::vector<uint8_t>& b) { b[PageRecord(b, 0) + 14] = 4; FixDirectoryCrc(b); }, Status::kDamaged},
      {"palette count", [](std::vector<uint8_t>& b) { PutU16(b.data() + PageRecord(b, 1) + 16, 257); FixDirectoryCrc(b); }, Status::kDamaged},
      {"huge note count", [](std::vector<uint8_t>& b) { PutU32(b.data() + PageRecord(b, 0) + 20, 65535); FixDirectoryCrc(b); }, Status::kDamaged},
      {"note count one short", [](std::vector<uint8_t>& b) { PutU32(b.data() + PageRecord(b, 0) + 20, 0); FixDirectoryCrc(b); }, Status::kDamaged},
      {"attached count of a page", [](std::vector<uint8_t>& b) { PutU32(b.data() + PageRecord(b, 0) + 24, 3); FixDirectoryCrc(b); }, Status::kDamaged},
      {"raster offset past the end", [](std::vector<uint8_t>& b) { PutU64(b.data() + PageRecord(b, 0) + 32, b.size()); FixDirectoryCrc(b); }, Status::kDamaged},
      {"raster inside the header", [](std::vector<uint8_t>& b) { PutU64(b.data() + PageRecord(b, 0) + 32, 8); FixDirectoryCrc(b); }, Status::kDamaged},
      {"raster length", [](std::vector<uint8_t>& b) { PutU32(b.data() + PageRecord(b, 0) + 40, 44); FixDirectoryCrc(b); }, Status::kDamaged},
      {"raster checksum", [](std::vector<uint8_t>& b) { b[PageRecord(b, 0) + 44] ^= 1; FixDirectoryCrc(b); }, Status::kDamaged},
      {"note block length", [](std::vector<uint8_t>& b) { PutU32(b.data() + PageRecord(b, 0) + 72, GetU32(b.data() + PageRecord(b, 0) + 72) - 1); FixDirectoryCrc(b); }, Status::kDamaged},
      {"note block bytes", [](std::vector<uint8_t>& b) { b[GetU64(b.data() + PageRecord(b, 0) + 64) + 56] = 0xFF; }, Status::kDamaged},
      {"property block past 64 KB", [](std::vector<uint8_t>& b) { PutU32(b.data() + Directory(b) + 8, 70000); FixDirectoryCrc(b); }, Status::kDamaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each edit starts from the intact file, so the faults do not add up.
    std::vector<uint8_t> b = good;
    c.edit(b);
    EXPECT_EQ(Read(b), c.want);
  }
  // Cuts the file at lengths 0, 7, 14 and so on, always short of the whole. The exact status
  // depends on where the cut falls, so the check only demands that the read does not succeed.
  for (size_t cut = 0; cut < good.size(); cut += 7) {
    SCOPED_TRACE(cut);
    EXPECT_NE(Read(std::vector<uint8_t>(good.begin(), good.begin() + long(cut))), Status::kOk);
  }
}

// A note stream whose stated length runs past its block: the reader stops at the block.
TEST(StoreFormat, NoteStreamLengthsAreBoundedByTheirBlock) {
  std::vector<uint8_t> b = Saved(SmallDocument());
  size_t rec = PageRecord(b, 0);
  size_t notes = size_t(GetU64(b.data() + rec + 64));
  // The length of the whole note block, needed to compute its checksum again after the edit.
  uint32_t len = GetU32(b.data() + rec + 72);
  // Added to a position such as 60 in 32 bits, this length wraps to 44 and would seem to lie
  // inside the block.
  PutU32(b.data() + notes + 56, 0xFFFFFFF0u);   // stream 0 length
  // Checksums are renewed from the inside out: note block, then directory, then header. With all
  // three valid, only the bounds check on the stream can refuse the file.
  PutU32(b.data() + rec + 76, Crc32(0, b.data() + notes, len));
  FixDirectoryCrc(b);
  EXPECT_EQ(Read(b), Status::kDamaged);
}

TEST(StoreFormat, FailedSaveKeepsTheOldBytes) {
  // Tries each kind of operation from create to replace, failing it at three successive countdown
  // values.
  for (int op = kFaultCreate; op <= kFaultReplace; ++op) {
    for (int countdown = 0; countdown < 3; ++countdown) {
      // The countdown stays below 10, so the trace number names both values: 12 is operation 1
      // with countdown 2.
      SCOPED_TRACE(op * 10 + countdown);
      MemoryFileSystem mem;
      DocumentData first = SmallDocument();
      ASSERT_EQ(SaveDocument(mem, kPath, first, nullptr), Status::kOk);
      // A copy, because a successful save puts other bytes under this path.
      const std::vector<uint8_t> before = *mem.files.at(kPath);
      DocumentData second;
      // Read without loading the rows, so the save below has to fetch the remaining page's pixels
      // from the very file it is about to replace.
      ASSERT_EQ(ReadDocument(*mem.OpenRead(kPath), second, false), Status::kOk);
      second.pages.erase(second.pages.begin());
      second.properties.push_back(5);
      FaultyFileSystem faulty(mem);
      faulty.FailAt(op, countdown);
      // The old file is opened through the inner file system, so the injected faults strike the
      // writing side and not this source.
      Status s = SaveDocument(faulty, kPath, second, mem.OpenRead(kPath));
      if (s == Status::kOk) {
        // The fault came after the last step of that kind: the save is whole.
        DocumentData back;
        ASSERT_EQ(ReadDocument(*mem.OpenRead(kPath), back, true), Status::kOk);
        EXPECT_EQ(back.pages.size(), 1u);
      } else {
        EXPECT_EQ(s, Status::kWrite);
        // A failed save must leave the previous file byte for byte as it was.
        EXPECT_EQ(*mem.files.at(kPath), before);
      }
      // Holds for both outcomes: neither a finished nor a failed save may leave a second file.
      EXPECT_EQ(mem.files.size(), 1u);
    }
  }
}

// Rows not held in memory are copied from the old file and checked on the way: damaged rows
// there fail the save instead of being written into the new file.
TEST(StoreFormat, SaveRefusesToCopyDamagedRows) {
  MemoryFileSystem mem;
  DocumentData d = SmallDocument();
  ASSERT_EQ(SaveDocument(mem, kPath, d, nullptr), Status::kOk);
  DocumentData lazy;
  ASSERT_EQ(ReadDocument(*mem.OpenRead(kPath), lazy, false), Status::kOk);
  // A reference into the stored file, so the next line damages the file itself after the document
  // was read from it.
  std::vector<uint8_t>& bytes = *mem.files.at(kPath);
  bytes[size_t(lazy.pages[0].rasterRef.offset) + 3] ^= 0x10;
  // Taken after the damage: the refused save must keep the file as it stands, flipped bit
  // included.
  const std::vector<uint8_t> before = bytes;
  lazy.properties.clear();
  // The fault lies in the source, yet it is reported as a failed write, since the new file could
  // not be completed.
  EXPECT_EQ(SaveDocument(mem, kPath, lazy, mem.OpenRead(kPath)), Status::kWrite);
  EXPECT_EQ(*mem.files.at(kPath), before);
  EXPECT_EQ(mem.files.size(), 1u);
}

}  // namespace

namespace {

// Rows read against a colour table hold the index of the nearest entry, the lowest index
// among equally near ones; checked against a plain search over every entry.
TEST(StoreRows, NearestEntriesMatchAFullSearch) {
  uint32_t seed = 12345;
  // The result is taken from bits 16 to 23, because the low bits of such a generator repeat after
  // a few steps.
  auto next = [&] { seed = seed * 1103515245u + 12345u; return uint8_t(seed >> 16); };
  std::vector<KernelRgbQuad> table(256);
  for (int i = 0; i < 256; ++i) table[i] = KernelRgbQuad{next(), next(), next(), 0};
  // Entries 200 to 255 repeat 100 to 155, so an answer of 200 or more is wrong.
  for (int i = 200; i < 256; ++i) table[i] = table[i - 100];   // duplicates: the first one wins
  Raster r;
  ASSERT_TRUE(MakeRaster(r, 64, 64, 300, 300, kCodeRgb24));
  for (auto& v : *r.pixels) v = next();
  for (int i = 0; i < 64; ++i) {   // some pixels exactly on entries, some duplicates
    const KernelRgbQuad& q = table[size_t(i * 4)];
    // In rows of 64 pixels, a step of 65 pixels walks down the diagonal. Pixel 50 there takes
    // entry 200, a copy of entry 100, so the lower index has to be reported.
    uint8_t* p = r.pixels->data() + size_t(i) * 3 * 65;
    p[0] = q.blue; p[1] = q.green; p[2] = q.red;
  }
  RasterRect all{0, 0, 64, 64};
  std::vector<uint8_t> rows(64 * 64);
  ASSERT_TRUE(ReadRows(r, all, 0, kCodePalette8, table.data(), 256, rows.data()));
  for (size_t p = 0; p < 64 * 64; ++p) {
    const uint8_t* c = r.pixels->data() + p * 3;
    int best = 0;
    // Starts above the largest possible distance, 3 * 255 * 255 = 195075, so entry 0 is always
    // taken first.
    uint32_t bestD = ~0u;
    for (int i = 0; i < 256; ++i) {
      int db = table[i].blue - c[0], dg = table[i].green - c[1], dr = table[i].red - c[2];
      uint32_t d = uint32_t(db * db + dg * dg + dr * dr);
      // The strict comparison keeps the earlier entry when two are equally near.
      if (d < bestD) { bestD = d; best = i; }
    }
    ASSERT_EQ(rows[p], best) << p;
  }
}

}  // namespace

#include "QivFormat.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "QivBytes.h"

namespace qivstore {

const uint8_t kMagic[8] = {'Q', 'I', 'V', 'S', 'T', 'O', 'R', 0x1A};

namespace {

constexpr size_t kCopyChunk = size_t(1) << 20;

BlockRef ParseRef(const uint8_t* p) {
  BlockRef r;
  r.offset = GetU64(p);
  r.length = GetU32(p + 8);
  r.crc = GetU32(p + 12);
  return r;
}

void PutRef(uint8_t* p, const BlockRef& r) {
  PutU64(p, r.offset);
  PutU32(p + 8, r.length);
  PutU32(p + 12, r.crc);
}

bool RefInside(const BlockRef& r, uint64_t fileSize) {
  if (r.length == 0) return r.offset == 0;
  return r.offset >= kHeaderBytes && r.offset <= fileSize && uint64_t(r.length) <= fileSize - r.offset;
}

// Reads a small block whole and checks its checksum.
Status ReadBlock(FileReader& f, const BlockRef& r, std::vector<uint8_t>& out) {
  out.clear();
  if (r.length == 0) return Status::kOk;
  out.resize(r.length);
  if (!f.ReadAt(r.offset, out.data(), out.size())) return Status::kDamaged;
  if (Crc32(0, out.data(), out.size()) != r.crc) return Status::kDamaged;
  return Status::kOk;
}

Status ParseNotes(const std::vector<uint8_t>& block, uint32_t count, PageData& page) {
  ByteReader rd(block.data(), block.size());
  page.notes.clear();
  page.notes.reserve(std::min<size_t>(count, block.size() / 64 + 1));
  for (uint32_t i = 0; i < count; ++i) {
    NoteData n;
    const uint8_t* h;
    uint32_t len0, len1;
    if (!rd.Take(sizeof(NoteHeader), &h) || !rd.U32(&len0) || !rd.U32(&len1)) return Status::kDamaged;
    std::memcpy(&n.header, h, sizeof(NoteHeader));
    const uint8_t* s0;
    const uint8_t* s1;
    if (!rd.Take(len0, &s0)) return Status::kDamaged;
    if (!rd.Take(len1, &s1)) return Status::kDamaged;
    n.stream[0].assign(s0, s0 + len0);
    n.stream[1].assign(s1, s1 + len1);
    n.header.noteId = page.nextNoteId++;
    n.header.typeCopy = n.header.type;
    page.notes.push_back(std::move(n));
  }
  return rd.Left() == 0 ? Status::kOk : Status::kDamaged;
}

Status ParseBlobs(const std::vector<uint8_t>& block, uint32_t count, std::vector<std::vector<uint8_t>>& out) {
  ByteReader rd(block.data(), block.size());
  out.clear();
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t len;
    const uint8_t* p;
    if (!rd.U32(&len) || !rd.Take(len, &p)) return Status::kDamaged;
    out.emplace_back(p, p + len);
  }
  return rd.Left() == 0 ? Status::kOk : Status::kDamaged;
}

struct HeaderInfo {
  uint32_t pageCount = 0;
  uint64_t dirOffset = 0;
  uint32_t dirBytes = 0;
  uint32_t dirCrc = 0;
};

Status ReadHeader(FileReader& f, HeaderInfo& h) {
  uint8_t b[kHeaderBytes];
  uint64_t size = f.Size();
  if (size < sizeof(kMagic) || !f.ReadAt(0, b, sizeof(kMagic))) return Status::kNotNative;
  if (std::memcmp(b, kMagic, sizeof(kMagic)) != 0) return Status::kNotNative;
  if (size < kHeaderBytes || !f.ReadAt(0, b, kHeaderBytes)) return Status::kDamaged;
  if (Crc32(0, b, 60) != GetU32(b + 60)) return Status::kDamaged;
  if (GetU16(b + 10) > kFormatVersion) return Status::kVersion;
  if (GetU32(b + 12) != kHeaderBytes) return Status::kDamaged;
  h.pageCount = GetU32(b + 16);
  h.dirOffset = GetU64(b + 24);
  h.dirBytes = GetU32(b + 32);
  h.dirCrc = GetU32(b + 36);
  BlockRef dir{h.dirOffset, h.dirBytes, h.dirCrc};
  if (h.pageCount > kMaxPages || h.dirBytes < kDocRecordBytes || !RefInside(dir, size)) return Status::kDamaged;
  return Status::kOk;
}

}  // namespace

Status ProbeHeader(FileReader& file) {
  HeaderInfo h;
  return ReadHeader(file, h);
}

Status ReadDocument(FileReader& f, DocumentData& doc, bool loadRasters) {
  try {
    HeaderInfo h;
    Status s = ReadHeader(f, h);
    if (s != Status::kOk) return s;
    const uint64_t size = f.Size();
    std::vector<uint8_t> dir;
    s = ReadBlock(f, BlockRef{h.dirOffset, h.dirBytes, h.dirCrc}, dir);
    if (s != Status::kOk) return s;
    const uint8_t* d = dir.data();
    uint32_t attachedCount = GetU32(d + 16);
    if (GetU32(d + 20) != kPageRecordBytes) return Status::kDamaged;
    uint64_t want = uint64_t(kDocRecordBytes) + uint64_t(attachedCount) * kBlockRefBytes +
                    uint64_t(h.pageCount) * kPageRecordBytes;
    if (want != dir.size()) return Status::kDamaged;

    DocumentData out;
    BlockRef props = ParseRef(d);
    if (!RefInside(props, size) || props.length > kMaxPropertyBytes) return Status::kDamaged;
    if ((s = ReadBlock(f, props, out.properties)) != Status::kOk) return s;
    const uint8_t* p = d + kDocRecordBytes;
    for (uint32_t i = 0; i < attachedCount; ++i, p += kBlockRefBytes) {
      BlockRef r = ParseRef(p);
      if (!RefInside(r, size)) return Status::kDamaged;
      std::vector<uint8_t> blob;
      if ((s = ReadBlock(f, r, blob)) != Status::kOk) return s;
      out.attached.push_back(std::move(blob));
    }
    out.pages.resize(h.pageCount);
    for (uint32_t i = 0; i < h.pageCount; ++i, p += kPageRecordBytes) {
      PageData& pg = out.pages[i];
      pg.width = GetU32(p);
      pg.height = GetU32(p + 4);
      pg.xDpi = GetU16(p + 8);
      pg.yDpi = GetU16(p + 10);
      pg.typeCode = GetU16(p + 12);
      pg.rotation = p[14];
      pg.orientation = p[15];
      uint32_t paletteCount = GetU16(p + 16);
      uint32_t noteCount = GetU32(p + 20);
      uint32_t blobCount = GetU32(p + 24);
      pg.rasterRef = ParseRef(p + 32);
      BlockRef palRef = ParseRef(p + 48), noteRef = ParseRef(p + 64), blobRef = ParseRef(p + 80);
      if (!IsKnownCode(pg.typeCode) || pg.width == 0 || pg.height == 0 || pg.width > kMaxSide ||
          pg.height > kMaxSide || pg.rotation > 3 || paletteCount > 256 || noteCount > kMaxNotes)
        return Status::kDamaged;
      if (StorageBytes(pg.width, pg.height, pg.typeCode) != pg.rasterRef.length || pg.rasterRef.length == 0)
        return Status::kDamaged;
      if (uint64_t(paletteCount) * 4 != palRef.length) return Status::kDamaged;
      if (!RefInside(pg.rasterRef, size) || !RefInside(palRef, size) || !RefInside(noteRef, size) ||
          !RefInside(blobRef, size))
        return Status::kDamaged;
      // Each note takes at least 64 bytes, each attached block 4: counts the block cannot hold
      // are refused before anything is reserved for them.
      if (uint64_t(noteCount) * 64 > noteRef.length || uint64_t(blobCount) * 4 > blobRef.length)
        return Status::kDamaged;
      std::vector<uint8_t> block;
      if ((s = ReadBlock(f, palRef, block)) != Status::kOk) return s;
      pg.palette.resize(paletteCount);
      if (paletteCount) std::memcpy(pg.palette.data(), block.data(), block.size());
      if ((s = ReadBlock(f, noteRef, block)) != Status::kOk) return s;
      if ((s = ParseNotes(block, noteCount, pg)) != Status::kOk) return s;
      if ((s = ReadBlock(f, blobRef, block)) != Status::kOk) return s;
      if ((s = ParseBlobs(block, blobCount, pg.attached)) != Status::kOk) return s;
      pg.pageId = i + 1;
      if (loadRasters && (s = LoadPageRaster(f, pg)) != Status::kOk) return s;
    }
    doc = std::move(out);
    return Status::kOk;
  } catch (const std::bad_alloc&) {
    return Status::kMemory;
  } catch (const std::length_error&) {
    return Status::kMemory;
  }
}

Status LoadPageRaster(FileReader& f, PageData& page) {
  try {
    if (page.rasterRef.length == 0 || StorageBytes(page.width, page.height, page.typeCode) != page.rasterRef.length)
      return Status::kDamaged;
    if (page.rasterRef.length > kMaxRasterBytes) return Status::kMemory;
    auto pixels = std::make_shared<std::vector<uint8_t>>(page.rasterRef.length);
    if (!f.ReadAt(page.rasterRef.offset, pixels->data(), pixels->size())) return Status::kDamaged;
    if (Crc32(0, pixels->data(), pixels->size()) != page.rasterRef.crc) return Status::kDamaged;
    page.pixels = std::move(pixels);
    return Status::kOk;
  } catch (const std::bad_alloc&) {
    return Status::kMemory;
  }
}

PageData PageFromRaster(const Raster& r) {
  PageData p;
  p.width = r.width; p.height = r.height; p.xDpi = r.xDpi; p.yDpi = r.yDpi; p.typeCode = r.typeCode;
  p.palette = r.palette;
  p.pixels = r.pixels;
  return p;
}

namespace {

struct PagePlan {
  BlockRef raster, palette, notes, blobs;
  std::vector<uint8_t> paletteBytes, noteBytes, blobBytes;
};

void AppendU32(std::vector<uint8_t>& v, uint32_t x) {
  uint8_t b[4];
  PutU32(b, x);
  v.insert(v.end(), b, b + 4);
}

bool Place(uint64_t& offset, BlockRef& ref, uint64_t length, uint32_t crc) {
  if (length > 0xFFFFFFFFu) return false;
  ref.length = uint32_t(length);
  ref.crc = crc;
  ref.offset = length ? offset : 0;
  offset += length;
  return true;
}

bool WriteAll(FileWriter& w, const uint8_t* data, size_t bytes) {
  while (bytes) {
    size_t n = std::min(bytes, kCopyChunk);
    if (!w.Write(data, n)) return false;
    data += n;
    bytes -= n;
  }
  return true;
}

}  // namespace

Status SaveDocument(FileSystem& fs, const std::u16string& path, DocumentData& doc,
                    std::unique_ptr<FileReader> old) {
  if (path.empty()) return Status::kArgument;
  std::u16string temp;
  try {
    if (doc.pages.size() > kMaxPages || doc.properties.size() > kMaxPropertyBytes) return Status::kArgument;
    // Lay the file out: header, blocks, directory.
    uint64_t offset = kHeaderBytes;
    BlockRef propRef;
    if (!Place(offset, propRef, doc.properties.size(), Crc32(0, doc.properties.data(), doc.properties.size())))
      return Status::kArgument;
    std::vector<BlockRef> docBlobRefs(doc.attached.size());
    for (size_t i = 0; i < doc.attached.size(); ++i)
      if (!Place(offset, docBlobRefs[i], doc.attached[i].size(), Crc32(0, doc.attached[i].data(), doc.attached[i].size())))
        return Status::kArgument;
    std::vector<PagePlan> plans(doc.pages.size());
    for (size_t i = 0; i < doc.pages.size(); ++i) {
      PageData& pg = doc.pages[i];
      PagePlan& pl = plans[i];
      if (!IsKnownCode(pg.typeCode) || pg.width == 0 || pg.height == 0 || pg.width > kMaxSide ||
          pg.height > kMaxSide || pg.palette.size() > 256 || pg.notes.size() > kMaxNotes || pg.rotation > 3)
        return Status::kArgument;
      uint64_t rasterBytes = StorageBytes(pg.width, pg.height, pg.typeCode);
      uint32_t crc;
      if (pg.pixels) {
        if (pg.pixels->size() != rasterBytes) return Status::kArgument;
        crc = Crc32(0, pg.pixels->data(), pg.pixels->size());
      } else {
        if (!old || pg.rasterRef.length != rasterBytes) return Status::kArgument;
        crc = pg.rasterRef.crc;
      }
      if (!Place(offset, pl.raster, rasterBytes, crc)) return Status::kArgument;
      for (const KernelRgbQuad& q : pg.palette) {
        const uint8_t* b = reinterpret_cast<const uint8_t*>(&q);
        pl.paletteBytes.insert(pl.paletteBytes.end(), b, b + 4);
      }
      for (const NoteData& n : pg.notes) {
        NoteHeader h = n.header;
        h.noteId = 0;
        const uint8_t* b = reinterpret_cast<const uint8_t*>(&h);
        pl.noteBytes.insert(pl.noteBytes.end(), b, b + sizeof h);
        AppendU32(pl.noteBytes, uint32_t(n.stream[0].size()));
        AppendU32(pl.noteBytes, uint32_t(n.stream[1].size()));
        pl.noteBytes.insert(pl.noteBytes.end(), n.stream[0].begin(), n.stream[0].end());
        pl.noteBytes.insert(pl.noteBytes.end(), n.stream[1].begin(), n.stream[1].end());
      }
      for (const auto& blob : pg.attached) {
        AppendU32(pl.blobBytes, uint32_t(blob.size()));
        pl.blobBytes.insert(pl.blobBytes.end(), blob.begin(), blob.end());
      }
      if (!Place(offset, pl.palette, pl.paletteBytes.size(), Crc32(0, pl.paletteBytes.data(), pl.paletteBytes.size())) ||
          !Place(offset, pl.notes, pl.noteBytes.size(), Crc32(0, pl.noteBytes.data(), pl.noteBytes.size())) ||
          !Place(offset, pl.blobs, pl.blobBytes.size(), Crc32(0, pl.blobBytes.data(), pl.blobBytes.size())))
        return Status::kArgument;
    }
    std::vector<uint8_t> dir(kDocRecordBytes + doc.attached.size() * kBlockRefBytes + doc.pages.size() * kPageRecordBytes, 0);
    if (dir.size() > 0xFFFFFFFFu) return Status::kArgument;
    PutRef(dir.data(), propRef);
    PutU32(dir.data() + 16, uint32_t(doc.attached.size()));
    PutU32(dir.data() + 20, kPageRecordBytes);
    uint8_t* p = dir.data() + kDocRecordBytes;
    for (const BlockRef& r : docBlobRefs) { PutRef(p, r); p += kBlockRefBytes; }
    for (size_t i = 0; i < doc.pages.size(); ++i, p += kPageRecordBytes) {
      const PageData& pg = doc.pages[i];
      PutU32(p, pg.width);
      PutU32(p + 4, pg.height);
      PutU16(p + 8, pg.xDpi);
      PutU16(p + 10, pg.yDpi);
      PutU16(p + 12, pg.typeCode);
      p[14] = pg.rotation;
      p[15] = pg.orientation;
      PutU16(p + 16, uint16_t(pg.palette.size()));
      PutU32(p + 20, uint32_t(pg.notes.size()));
      PutU32(p + 24, uint32_t(pg.attached.size()));
      PutRef(p + 32, plans[i].raster);
      PutRef(p + 48, plans[i].palette);
      PutRef(p + 64, plans[i].notes);
      PutRef(p + 80, plans[i].blobs);
    }
    uint8_t header[kHeaderBytes] = {};
    std::memcpy(header, kMagic, sizeof kMagic);
    PutU16(header + 8, kFormatVersion);
    PutU16(header + 10, kFormatVersion);
    PutU32(header + 12, kHeaderBytes);
    PutU32(header + 16, uint32_t(doc.pages.size()));
    PutU64(header + 24, offset);
    PutU32(header + 32, uint32_t(dir.size()));
    PutU32(header + 36, Crc32(0, dir.data(), dir.size()));
    PutU32(header + 60, Crc32(0, header, 60));

    // Write the new file beside the old one.
    std::unique_ptr<FileWriter> w;
    for (int i = 0; i < 100 && !w; ++i) {
      temp = path + u".~" + std::u16string(1, char16_t(u'0' + i / 10)) + std::u16string(1, char16_t(u'0' + i % 10)) + u".tmp";
      if (fs.Exists(temp)) continue;   // left by an earlier run or in use: the next name
      w = fs.CreateNew(temp);
      break;
    }
    if (!w) { temp.clear(); return Status::kWrite; }
    bool ok = WriteAll(*w, header, sizeof header) && WriteAll(*w, doc.properties.data(), doc.properties.size());
    for (size_t i = 0; ok && i < doc.attached.size(); ++i) ok = WriteAll(*w, doc.attached[i].data(), doc.attached[i].size());
    std::vector<uint8_t> chunk;
    for (size_t i = 0; ok && i < doc.pages.size(); ++i) {
      const PageData& pg = doc.pages[i];
      if (pg.pixels) {
        ok = WriteAll(*w, pg.pixels->data(), pg.pixels->size());
      } else {
        // Copy the rows from the current file, checking them on the way.
        chunk.resize(std::min<size_t>(kCopyChunk, pg.rasterRef.length));
        uint32_t crc = 0;
        for (uint64_t done = 0; ok && done < pg.rasterRef.length;) {
          size_t n = size_t(std::min<uint64_t>(chunk.size(), pg.rasterRef.length - done));
          ok = old->ReadAt(pg.rasterRef.offset + done, chunk.data(), n) && w->Write(chunk.data(), n);
          crc = Crc32(crc, chunk.data(), n);
          done += n;
        }
        ok = ok && crc == pg.rasterRef.crc;
      }
      ok = ok && WriteAll(*w, plans[i].paletteBytes.data(), plans[i].paletteBytes.size()) &&
           WriteAll(*w, plans[i].noteBytes.data(), plans[i].noteBytes.size()) &&
           WriteAll(*w, plans[i].blobBytes.data(), plans[i].blobBytes.size());
    }
    ok = ok && WriteAll(*w, dir.data(), dir.size()) && w->Flush();
    bool closed = w->Close();
    w.reset();
    old.reset();   // the old file must not be held open while it is replaced
    if (!ok || !closed || !fs.Replace(temp, path)) {
      fs.Remove(temp);
      return Status::kWrite;
    }
    for (size_t i = 0; i < doc.pages.size(); ++i) doc.pages[i].rasterRef = plans[i].raster;
    return Status::kOk;
  } catch (const std::bad_alloc&) {
    if (!temp.empty()) fs.Remove(temp);
    return Status::kMemory;
  } catch (const std::length_error&) {
    if (!temp.empty()) fs.Remove(temp);
    return Status::kMemory;
  }
}

}  // namespace qivstore

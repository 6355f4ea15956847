// Fuzz target of the native document reader: the bytes are a document file. Whatever they
// hold, reading must fail cleanly or give a document that the writer saves and the reader
// reads back the same; the kernel, used as the library uses it, must hold nothing afterwards.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "QivBytes.h"
#include "QivFiles.h"
#include "QivFormat.h"
#include "QivKernel.h"

using namespace qivstore;

namespace {

void Fail(int line) {
  std::fprintf(stderr, "ReaderFuzz.cpp:%d: check failed\n", line);
  std::abort();
}
#define Check(ok) ((ok) ? (void)0 : Fail(__LINE__))

void SameDocument(const DocumentData& a, const DocumentData& b) {
  Check(a.properties == b.properties && a.attached == b.attached && a.pages.size() == b.pages.size());
  for (size_t i = 0; i < a.pages.size(); ++i) {
    const PageData& p = a.pages[i];
    const PageData& q = b.pages[i];
    Check(p.width == q.width && p.height == q.height && p.typeCode == q.typeCode && p.xDpi == q.xDpi &&
          p.yDpi == q.yDpi && p.rotation == q.rotation && p.palette.size() == q.palette.size() &&
          p.notes.size() == q.notes.size() && p.attached == q.attached);
    Check(p.pixels && q.pixels && *p.pixels == *q.pixels);
    for (size_t k = 0; k < p.notes.size(); ++k)
      Check(p.notes[k].stream[0] == q.notes[k].stream[0] && p.notes[k].stream[1] == q.notes[k].stream[1] &&
            std::memcmp(&p.notes[k].header.type, &q.notes[k].header.type, sizeof(NoteHeader) - 6) == 0);
  }
}

void ThroughTheKernel(MemoryFileSystem& fs, const std::u16string& path) {
  Kernel k(fs);
  bool everyPageLoads = false;   // a save copies every page's rows and refuses damaged ones
  DocumentObject doc{};
  uint16_t probe = 0;
  if (k.OpenDocument(&doc, path, kOpenProbe, &probe) == kStOk) k.CloseDocument(&doc, kCloseDone);
  if (k.OpenDocument(&doc, path, kOpenRead, nullptr) == kStOk) {
    KernelDocumentInfo info{};
    Check(k.GetDocumentInfo(&doc, &info) == kStOk);
    std::vector<uint8_t> props(info.propertyBytes);
    Check(k.ReadProperties(&doc, info.propertyBytes, props.data()) == kStOk);
    everyPageLoads = info.pageCount <= 32;
    for (uint32_t i = 0; i < info.pageCount && i < 32; ++i) {
      ImageObject img{};
      Check(k.OpenPage(&doc, i, kPageRead, &img) == kStOk);
      bool loaded = k.LoadPage(&doc, &img) == kStOk;
      everyPageLoads = everyPageLoads && loaded;
      if (loaded && uint32_t(img.width) * img.height <= (1u << 16)) {
        RasterRect band{0, 0, img.width, img.height};
        const uint16_t codes[] = {kCodeBilevel, kCodeGray4, kCodePalette8, kCodeRgb24};
        for (uint16_t code : codes) {
          std::vector<uint8_t> rows(size_t(TransferStride(img.width, code)) * img.height);
          Check(k.ReadRows(&img, &band, 0, code, nullptr, 0, rows.data()) == kStOk);
        }
        if (img.width > 1) Check(k.Rotate(&img, 1) == kStOk);
      }
      uint32_t notes = 0;
      Check(k.CountNotes(&doc, &img, &notes) == kStOk);
      for (uint32_t n = 0; n < notes; ++n) {
        NoteHeader h{};
        Check(k.ReadNoteHeader(&doc, &img, int32_t(n), &h) == kStOk);
        for (int s = 0; s < 2; ++s) {
          uint32_t bytes = 0;
          Check(k.GetNoteStreamSize(&doc, &img, &h, s, &bytes) == kStOk);
          std::vector<uint8_t> data(bytes);
          Check(k.ReadNoteStream(&doc, &img, &h, s, data.data(), bytes) == kStOk);
        }
      }
      Check(k.ClosePage(&doc, &img) == kStOk);
    }
    Check(k.CloseDocument(&doc, kCloseDone) == kStOk);
  }
  // Turn the first page and save it: the writer and the note turning get the file's values.
  if (k.OpenDocument(&doc, path, kOpenReadWrite, nullptr) == kStOk) {
    KernelDocumentInfo info{};
    Check(k.GetDocumentInfo(&doc, &info) == kStOk);
    ImageObject img{};
    if (info.pageCount && k.OpenPage(&doc, 0, kPageWrite, &img) == kStOk) {
      if (k.LoadPage(&doc, &img) == kStOk && uint32_t(img.width) * img.height <= (1u << 16)) {
        Check(k.Rotate(&img, 1) == kStOk);
        int32_t saved = k.SavePage(&doc, &img);
        Check(saved == kStOk || !everyPageLoads);
      }
      Check(k.ClosePage(&doc, &img) == kStOk);
    }
    int32_t closed = k.CloseDocument(&doc, kCloseDone);   // saves what the failed save could not
    Check(closed == kStOk || !everyPageLoads);
    if (k.OpenDocument(&doc, path, kOpenRead, nullptr) == kStOk) {
      KernelDocumentInfo again{};
      Check(k.GetDocumentInfo(&doc, &again) == kStOk && again.pageCount == info.pageCount);
      Check(k.CloseDocument(&doc, kCloseDone) == kStOk);
    }
  }
  Check(k.HeldObjects() == 0);
}

// The checksums stop almost every mutation at the first check; a second pass over each input
// recomputes them where the structure lets us find them, so that the checks of lengths,
// offsets and counts behind the checksums are reached as well.
void FixChecksums(std::vector<uint8_t>& b) {
  if (b.size() < kHeaderBytes) return;
  uint64_t dirOff = GetU64(b.data() + 24);
  uint32_t dirLen = GetU32(b.data() + 32);
  auto inside = [&](uint64_t off, uint64_t len) { return off <= b.size() && len <= b.size() - off; };
  if (inside(dirOff, dirLen) && dirLen >= kDocRecordBytes) {
    uint8_t* d = b.data() + dirOff;
    auto fix = [&](uint8_t* ref) {
      uint64_t off = GetU64(ref);
      uint32_t len = GetU32(ref + 8);
      if (ref + kBlockRefBytes <= d + dirLen && inside(off, len)) PutU32(ref + 12, Crc32(0, b.data() + off, len));
    };
    fix(d);
    uint64_t attached = GetU32(d + 16);
    uint8_t* p = d + kDocRecordBytes;
    for (uint64_t i = 0; i < attached && p + kBlockRefBytes <= d + dirLen; ++i, p += kBlockRefBytes) fix(p);
    for (; p + kPageRecordBytes <= d + dirLen; p += kPageRecordBytes)
      for (int r = 0; r < 4; ++r) fix(p + 32 + 16 * r);
    PutU32(b.data() + 36, Crc32(0, d, dirLen));
  }
  PutU32(b.data() + 60, Crc32(0, b.data(), 60));
}

void OneInput(const std::vector<uint8_t>& bytes) {
  const std::u16string path = u"in.qiv";
  MemoryFileSystem fs;
  fs.files[path] = std::make_shared<std::vector<uint8_t>>(bytes);

  DocumentData doc;
  if (ReadDocument(*fs.OpenRead(path), doc, true) == Status::kOk) {
    MemoryFileSystem out;
    DocumentData copy = doc;
    Check(SaveDocument(out, u"out.qiv", copy, nullptr) == Status::kOk);
    DocumentData again;
    Check(ReadDocument(*out.OpenRead(u"out.qiv"), again, true) == Status::kOk);
    SameDocument(doc, again);
  }
  ThroughTheKernel(fs, path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  OneInput(bytes);
  FixChecksums(bytes);
  OneInput(bytes);
  return 0;
}

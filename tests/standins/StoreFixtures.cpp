/*
 * Builds patterned test pages in memory and writes them as a document through the kernel calls.
 * PatternPage fills a PageSpec with packed rows, using RowBitsOf and Stride for the layout;
 * WriteDocument then turns each spec into an image, appends it and adds its notes. Once the
 * document is created, one ok flag carries a failure forward, so later steps are skipped while the
 * release and close calls still run.
 */
#include "StoreFixtures.h"

#include <cstring>

namespace storetest {

int RowBitsOf(uint16_t code) {
  switch (code) {
    case kCodeBilevel: return 1;
    case kCodeGray2: return 2;
    case kCodeGray4: case kCodePalette4: return 4;
    case kCodeGray8: case kCodePalette8: return 8;
    case kCodeRgb24: return 24;
    default: return 32;
  }
}

// Rounds the row's bits up to whole 32-bit words, then gives bytes: 33 bilevel pixels take 33
// bits, so 2 words or 8 bytes.
uint32_t Stride(uint16_t code, uint32_t width) { return ((width * RowBitsOf(code) + 31) / 32) * 4; }

PageSpec PatternPage(uint16_t code, uint16_t width, uint16_t height, int seed) {
  PageSpec p;
  p.code = code;
  p.width = width;
  p.height = height;
  int bits = RowBitsOf(code);
  if (code == kCodePalette4 || code == kCodePalette8) {
    int n = code == kCodePalette4 ? 16 : 256;
    for (int i = 0; i < n; ++i)   // distinct colours
      p.palette.push_back(KernelRgbQuad{uint8_t(i * 7 + seed), uint8_t(255 - i), uint8_t((i * 37) & 0xFF), 0});
  }
  uint32_t stride = Stride(code, width);
  // The zero fill matters: pixels of fewer than 8 bits are ORed into their bytes below.
  p.rows.assign(size_t(stride) * height, 0);
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = p.rows.data() + size_t(stride) * y;
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t v = (x * 3 + y * 5 + uint32_t(seed)) * 2654435761u >> 7;
      if (bits == 24) { row[3 * x] = uint8_t(v); row[3 * x + 1] = uint8_t(v >> 8); row[3 * x + 2] = uint8_t(v >> 16); continue; }
      uint32_t idx = v & ((1u << bits) - 1);
      if (code == kCodeGray4) idx = v & 15;
      // With 4 bits an even x takes the high half of the byte: x = 2 and x = 3 share row[1].
      if (bits == 8) row[x] = uint8_t(idx);
      else if (bits == 4) row[x / 2] |= uint8_t(idx << ((x & 1) ? 0 : 4));
      else row[x / 8] |= uint8_t((idx & 1) << (7 - (x & 7)));
    }
  }
  return p;
}

bool WriteDocument(const std::wstring& path, const std::vector<PageSpec>& pages) {
  DocumentObject doc{};
  if (!KernelOk(KernelCreateDocument(&doc, path.c_str(), 0))) return false;
  bool ok = true;
  for (size_t i = 0; ok && i < pages.size(); ++i) {
    const PageSpec& p = pages[i];
    ImageObject img{};
    ok = KernelOk(KernelInitImage(&img)) && KernelOk(KernelCreateRaster(&img, p.width, p.height, p.dpi, p.dpi, p.code));
    if (ok && !p.palette.empty()) ok = KernelOk(KernelSetPalette(&img, p.palette.data(), int32_t(p.palette.size())));
    if (ok && !p.rows.empty()) {
      RasterRect band{0, 0, p.width, p.height};
      ok = RasterWriteRows(&img, &band, -1, 0, p.code, p.rows.data()) == 0;
    }
    img.rotation = p.rotation;
    uint16_t pos = kAppendPage;
    // pos goes in as the append request and must come back as the page's own index.
    ok = ok && KernelOk(KernelInsertImagePage(&doc, &pos, &img, 0)) && pos == i;
    KernelReleasePage(&img, kReleaseAll);
    // Notes go onto the stored page, so it is opened by its index after the insert.
    if (ok && !p.notes.empty()) {
      ImageObject page{};
      ok = KernelOk(KernelOpenPage(&doc, uint16_t(i), kPageWrite, &page));
      for (const NoteSpec& n : p.notes) {
        NoteHeader h{};
        h.type = n.type;
        h.flags = n.flags;
        h.left = n.left;
        h.top = n.top;
        h.width = n.width;
        h.height = n.height;
        h.textLength = uint32_t(n.stream1.size() / 2);
        ok = ok && KernelOk(KernelAddNote(&doc, &page, &h)) &&
             KernelOk(KernelWriteNoteStream(&doc, &page, &h, 0, n.stream0.data(), uint32_t(n.stream0.size()))) &&
             KernelOk(KernelWriteNoteStream(&doc, &page, &h, 1, n.stream1.data(), uint32_t(n.stream1.size())));
      }
      KernelClosePage(&doc, &page, 0);
    }
  }
  // The close stands before ok so that && can't skip it after a failure.
  return KernelOk(KernelCloseDocument(&doc, kCloseDone)) && ok;
}

}  // namespace storetest

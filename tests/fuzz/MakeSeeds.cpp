// Writes small documents made by the store's writer into a folder: the fuzz target's seeds.
#include <cstdio>
#include <string>

#include "QivFiles.h"
#include "QivFormat.h"

using namespace qivstore;

namespace {

// Widens char by char, which is right for ASCII only.
std::u16string Utf16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Builds a page whose content depends only on its arguments, so every run makes the same seeds.
// seed shifts the pixel pattern and picks the rotation.
PageData Page(uint16_t code, uint32_t w, uint32_t h, int seed) {
  Raster r;
  MakeRaster(r, w, h, uint16_t(100 + seed), 200, code);
  for (size_t i = 0; i < r.pixels->size(); ++i) (*r.pixels)[i] = uint8_t(i * 31 + size_t(seed));
  if (code == kCodePalette4 || code == kCodePalette8)
    for (int i = 0; i < (code == kCodePalette4 ? 16 : 8); ++i) r.palette.push_back(KernelRgbQuad{uint8_t(i * 9), uint8_t(i), uint8_t(255 - i), 0});
  PageData p = PageFromRaster(r);
  // Keeps the rotation within 0 to 3; seed 5 gives 1.
  p.rotation = uint8_t(seed & 3);
  return p;
}

// textLength counts characters while the text stream holds UTF-16 bytes, low byte first: "note"
// gives 4 and 8 bytes. The text must be ASCII.
NoteData Note(uint16_t type, uint16_t flags, const std::string& text) {
  NoteData n;
  n.header.type = type;
  n.header.flags = flags;
  n.header.left = 1;
  n.header.top = 2;
  n.header.width = 3;
  n.header.height = 4;
  n.header.textLength = uint32_t(text.size());
  n.stream[0] = {0, 0, 1};
  for (char c : text) { n.stream[1].push_back(uint8_t(c)); n.stream[1].push_back(0); }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) { std::fprintf(stderr, "usage: qiv_make_seeds FOLDER\n"); return 2; }
  PosixFileSystem fs;
  std::string dir = argv[1];
  std::vector<DocumentData> docs(4);
  // 0: empty. 1: one bilevel page with a visible and a hidden note.
  docs[1].pages.push_back(Page(kCodeBilevel, 20, 6, 1));
  docs[1].pages[0].notes = {Note(1, 1, "note"), Note(2, 0x41, "hidden")};
  // 2: every type, with properties and attached data.
  const uint16_t codes[] = {kCodeBilevel, kCodeGray4, kCodeGray8, kCodePalette4, kCodePalette8, kCodeRgb24};
  int seed = 0;
  // The comma keeps ++seed in the loop body, so the six pages get seeds 0 to 5 and widths 5 to 10.
  for (uint16_t c : codes) docs[2].pages.push_back(Page(c, 5 + uint32_t(seed), 3, seed)), ++seed;
  docs[2].properties.assign(78, 0);
  docs[2].properties[0] = 1;
  docs[2].attached = {{1, 2, 3}};
  // The second note has no text, which gives a length of 0 and an empty text stream.
  docs[2].pages[2].notes = {Note(7, 0, "contents"), Note(3, 0, "")};
  docs[2].pages[3].attached = {{9}, {}};
  // 3: a wider gray page.
  docs[3].pages.push_back(Page(kCodeGray8, 64, 16, 3));
  for (size_t i = 0; i < docs.size(); ++i) {
    std::u16string path = Utf16(dir + "/seed" + std::to_string(i) + ".qiv");
    // Removes the seed of an earlier run, so each document is saved to a fresh path; the result
    // doesn't matter on a first run.
    fs.Remove(path);
    // The first failure ends the run, and seeds already written stay.
    if (SaveDocument(fs, path, docs[i], nullptr) != Status::kOk) { std::fprintf(stderr, "cannot write seed %zu\n", i); return 1; }
  }
  return 0;
}

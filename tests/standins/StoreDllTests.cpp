// The image kernel and the raster library driven through their ordinals, as the library calls
// them: documents of every image type and note kind written, saved and read back; a save that
// fails leaves the previous file; damaged files fail cleanly; rows, conversion and rotation.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "QivTest.h"
#include "StoreFixtures.h"
#include "items/KernelApi.h"
#include "standins/qivstore/QivStoreApi.h"

using namespace storetest;

namespace {

// Low byte first and without a terminator: L"ab" gives 61 00 62 00. Note headers count text in
// these two-byte units, so half the size of the result is the expected text length.
std::vector<uint8_t> Utf16Bytes(const wchar_t* s) {
  std::vector<uint8_t> b;
  for (; *s; ++s) { b.push_back(uint8_t(*s)); b.push_back(uint8_t(*s >> 8)); }
  return b;
}

// A directory of its own for one test. The destructor removes it even when a failed ASSERT leaves
// the test early, so documents have to be closed before the end of the scope.
struct Scratch {
  std::wstring dir = qivtest::TempDir();
  ~Scratch() { qivtest::DeleteTree(dir); }
  std::wstring File(const wchar_t* name) const { return dir + L"\\" + name; }
  // Counts files and directories alike, without the two dot entries. The save tests use it to
  // notice a temporary file left beside the document.
  size_t Entries() const {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &fd);
    size_t n = 0;
    if (h == INVALID_HANDLE_VALUE) return 0;
    do { if (wcscmp(fd.cFileName, L".") && wcscmp(fd.cFileName, L"..")) ++n; } while (FindNextFileW(h, &fd));
    FindClose(h);
    return n;
  }
};

// Reads all rows of a loaded image in `code` (the image's own table).
std::vector<uint8_t> ReadAll(ImageObject* img, uint16_t code) {
  RasterRect band{0, 0, img->width, img->height};
  // Rows are padded to 4 bytes, so a gray image of 3 x 2 needs 4 * 2 = 8 bytes. Callers compare
  // the padding too.
  std::vector<uint8_t> rows(size_t(Stride(code, img->width)) * img->height);
  // A failed read gives an empty vector, which cannot be mistaken for an image of zeros.
  if (RasterReadRows(img, &band, -1, 0, code, rows.data()) != 0) rows.clear();
  return rows;
}

// One page for each type code, each with its own size, resolution and pattern, so that mixed-up
// pages show. Widths run 13, 16, 19, 22, 25, 28, which gives rows with and without padding;
// resolutions run from 100 to 350, and the rotation goes 0, 1, 2, 3, 0, 1.
std::vector<PageSpec> EveryTypeWithNotes() {
  std::vector<PageSpec> pages;
  const uint16_t codes[] = {kCodeBilevel, kCodeGray4, kCodeGray8, kCodePalette4, kCodePalette8, kCodeRgb24};
  int i = 0;
  for (uint16_t code : codes) {
    PageSpec p = PatternPage(code, uint16_t(13 + i * 3), uint16_t(7 + i), i);
    p.dpi = uint16_t(100 + 50 * i);
    p.rotation = uint8_t(i % 4);
    ++i;
    pages.push_back(p);
  }
  NoteSpec text;                          // visible text note
  text.type = 1; text.flags = 1; text.left = 2; text.top = 1; text.width = 5; text.height = 3;
  text.stream0 = {1, 2, 3, 4};
  text.stream1 = Utf16Bytes(L"First note\r\nline two");
  NoteSpec hidden;                        // hidden note of type 2
  hidden.type = 2; hidden.flags = 1 | kNoteHiddenFlag; hidden.stream1 = Utf16Bytes(L"hidden");
  NoteSpec embedded;                      // type 7: the third byte of stream 0 says the text is there
  embedded.type = 7; embedded.flags = 0; embedded.stream0 = {0, 0, 1}; embedded.stream1 = Utf16Bytes(L"Contents");
  NoteSpec mark;                          // type 3 without data
  mark.type = 3; mark.flags = 0;
  NoteSpec nine;
  nine.type = 9; nine.flags = 0; nine.stream0.assign(3000, 0x5A);
  // Pages 1, 3 and 4 stay without notes, which covers a count of zero. Page 0 mixes a visible and
  // a hidden note, and page 2 has notes with both, none and one of the streams filled.
  pages[0].notes = {text, hidden};
  pages[2].notes = {embedded, mark, nine};
  pages[5].notes = {hidden};
  return pages;
}

TEST(StoreDocuments, EveryImageTypeAndNoteKindRoundTrips) {
  Scratch s;
  std::wstring path = s.File(L"all.qiv");
  std::vector<PageSpec> pages = EveryTypeWithNotes();
  ASSERT_TRUE(WriteDocument(path, pages));

  DocumentObject doc{};
  // Starts at a value other than zero; a plain read open accepts the probe pointer and must
  // succeed all the same.
  uint32_t probe = 0xFFFFFFFF;
  ASSERT_EQ(KernelOpenDocument(&doc, path.c_str(), kOpenRead, &probe), 0);
  EXPECT_EQ(doc.checkWord, kDocumentCheckWord);
  EXPECT_EQ(std::wstring(reinterpret_cast<wchar_t*>(doc.path)), path);
  // The mode sits in the low four bits of the field, so the rest is masked off before comparing.
  EXPECT_EQ(doc.openMode & 15, kOpenRead);
  KernelDocumentInfo info{};
  ASSERT_EQ(KernelGetDocumentInfo(&doc, &info), 0);
  ASSERT_EQ(info.pageCount, pages.size());
  EXPECT_EQ(info.propertyBytes, 0);

  for (size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE(i);
    const PageSpec& p = pages[i];
    ImageObject img{};
    ASSERT_EQ(KernelOpenPage(&doc, uint16_t(i), kPageRead, &img), 0);
    EXPECT_EQ(img.checkWord, kImageCheckWord);
    EXPECT_EQ(img.width, p.width);
    EXPECT_EQ(img.height, p.height);
    EXPECT_EQ(img.kernelWidth, p.width);
    EXPECT_EQ(img.kernelHeight, p.height);
    EXPECT_EQ(img.xDpi, p.dpi);
    EXPECT_EQ(img.yDpi, p.dpi);
    EXPECT_EQ(img.rotation, p.rotation);
    // Opening a page fills in its sizes and type but not its rows. Those come with KernelLoadPage,
    // which sets the flag to 1.
    EXPECT_EQ(img.loaded, 0);
    EXPECT_EQ(KernelGetTypeCode(&img), p.code);
    KernelImageInfo ii{};
    ASSERT_EQ(KernelGetImageInfo(&img, &ii), 0);
    EXPECT_EQ(ii.dpi, p.dpi);
    EXPECT_EQ(ii.width, p.width);
    EXPECT_EQ(ii.height, p.height);
    ASSERT_EQ(KernelLoadPage(&doc, &img), 0);
    EXPECT_EQ(img.loaded, 1);
    EXPECT_EQ(ReadAll(&img, p.code), p.rows);
    if (!p.palette.empty()) {
      int32_t n = 0;
      const KernelRgbQuad* t = KernelGetPalette(&img, &n);
      ASSERT_EQ(size_t(n), p.palette.size());
      EXPECT_EQ(0, memcmp(t, p.palette.data(), size_t(n) * 4));
    }
    KernelNoteCount count{};
    ASSERT_EQ(KernelCountNotes(&doc, &img, &count), 0);
    ASSERT_EQ(count.count, p.notes.size());
    // The same count through the second interface; both have to agree for the loop below to use
    // one index for both.
    uint32_t viaApi = 0;
    ASSERT_EQ(QivStoreNoteCount(&doc, &img, &viaApi), 0);
    EXPECT_EQ(viaApi, p.notes.size());
    for (size_t k = 0; k < p.notes.size(); ++k) {
      const NoteSpec& n = p.notes[k];
      NoteHeader h{};
      ASSERT_EQ(KernelReadNoteHeader(&doc, &img, int32_t(k), &h), 0);
      EXPECT_EQ(h.type, n.type);
      EXPECT_EQ(h.flags, n.flags);
      EXPECT_EQ(h.left, n.left);
      EXPECT_EQ(h.top, n.top);
      // The length counts UTF-16 units, not bytes: the six letters of "hidden" are 12 bytes in
      // stream 1 and give 6.
      EXPECT_EQ(h.textLength, n.stream1.size() / 2);
      for (int st = 0; st < 2; ++st) {
        const std::vector<uint8_t>& want = st ? n.stream1 : n.stream0;
        uint32_t bytes = 0xFFFFFFFF;
        ASSERT_EQ(KernelGetNoteStreamSize(&doc, &img, &h, st, &bytes), 0);
        ASSERT_EQ(bytes, want.size());
        // One byte more than the stream holds, filled with 0xEE. After an exact read that byte
        // must be untouched, which shows that the kernel does not write past the requested size.
        std::vector<uint8_t> got(bytes + 1, 0xEE);
        ASSERT_EQ(KernelReadNoteStream(&doc, &img, &h, st, got.data(), bytes), 0);
        EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + bytes), want);
        EXPECT_EQ(got[bytes], 0xEE);
        // Asking for one byte more than the stream has is refused rather than cut short. Kernel
        // calls report a failure in the low 16 bits of the status, hence the mask; success is
        // tested as a plain 0.
        EXPECT_NE(KernelReadNoteStream(&doc, &img, &h, st, got.data(), bytes + 1) & 0xFFFF, 0);
      }
      // The note manager's C interface sees the same header and text.
      NoteHeader c{};
      ASSERT_EQ(QivStoreNoteHeader(&doc, &img, uint32_t(k), &c), 0);
      // The whole structure is compared, so both headers start zeroed.
      EXPECT_EQ(0, memcmp(&c, &h, sizeof h));
      uint32_t textBytes = 0;
      ASSERT_EQ(QivStoreNoteStreamSize(&doc, &img, &c, 1, &textBytes), 0);
      std::vector<uint8_t> text(textBytes);
      ASSERT_EQ(QivStoreReadNoteStream(&doc, &img, &c, 1, text.data(), textBytes), 0);
      EXPECT_EQ(text, n.stream1);
    }
    // Note indices run from 0 to the count less one, so the count itself is the first index that
    // must fail. On a page without notes that is index 0.
    NoteHeader none{};
    EXPECT_NE(KernelReadNoteHeader(&doc, &img, int32_t(p.notes.size()), &none) & 0xFFFF, 0);
    EXPECT_EQ(KernelClosePage(&doc, &img, 0), 0);
  }
  // The page index is one past the last. It fails without an image object to fill and, below, with
  // one.
  EXPECT_NE(KernelOpenPage(&doc, uint16_t(pages.size()), kPageRead, nullptr) & 0xFFFF, 0);
  ImageObject past{};
  EXPECT_NE(KernelOpenPage(&doc, uint16_t(pages.size()), kPageRead, &past) & 0xFFFF, 0);
  EXPECT_EQ(KernelCloseDocument(&doc, kCloseDone), 0);
}

TEST(StoreDocuments, PropertiesAndPageChangesPersistAndReadOnlyRefusesWrites) {
  Scratch s;
  std::wstring path = s.File(L"props.qiv");
  ASSERT_TRUE(WriteDocument(path, {PatternPage(kCodeGray8, 10, 10, 1)}));
  DocumentObject doc{};
  ASSERT_EQ(KernelOpenDocument(&doc, path.c_str(), kOpenReadWrite, nullptr), 0);
  // Right after opening, the document equals its file and the flag is 1. The first change turns it
  // to 0.
  EXPECT_EQ(doc.noCloseBeforeExport, 1u);
  std::vector<uint8_t> props(78);
  // Differing bytes, the highest being 77 * 3 = 231, so a shifted or shortened block does not
  // compare equal.
  for (size_t i = 0; i < props.size(); ++i) props[i] = uint8_t(i * 3);
  ASSERT_EQ(KernelWriteProperties(&doc, uint32_t(props.size()), props.data()), 0);
  EXPECT_EQ(doc.noCloseBeforeExport, 0u);   // the file lacks a change now
  // One more than a 16-bit length can hold. The refused call must leave the earlier block in
  // place, which the read after reopening confirms.
  EXPECT_NE(KernelWriteProperties(&doc, 65536, props.data()) & 0xFFFF, 0);
  // A second page, appended from a free-standing raster.
  ImageObject img{};
  ASSERT_EQ(KernelInitImage(&img), 0);
  ASSERT_EQ(KernelCreateRaster(&img, 5, 6, 300, 300, kCodeRgb24), 0);
  // Position 0 puts the new page in front of the existing one: after reopening, page 0 is the one
  // 5 pixels wide. The call leaves the position as it was.
  uint16_t pos = 0;
  ASSERT_EQ(KernelInsertImagePage(&doc, &pos, &img, 0), 0);
  EXPECT_EQ(pos, 0);
  // The raster is released before the document is closed. The page must already have its own rows
  // by then, since the commit writes them afterwards.
  EXPECT_EQ(KernelReleasePage(&img, kReleaseAll), 0);
  // This close writes the pending properties and the new page; no page save comes before it.
  ASSERT_EQ(KernelCloseDocument(&doc, kCloseCommit), 0);
  // The document object is spent; a second close of mode 2 fails quietly.
  EXPECT_NE(KernelCloseDocument(&doc, kCloseCommit) & 0xFFFF, 0);

  ASSERT_EQ(KernelOpenDocument(&doc, path.c_str(), kOpenRead, nullptr), 0);
  KernelDocumentInfo info{};
  ASSERT_EQ(KernelGetDocumentInfo(&doc, &info), 0);
  EXPECT_EQ(info.pageCount, 2);
  ASSERT_EQ(info.propertyBytes, props.size());
  std::vector<uint8_t> got(props.size());
  ASSERT_EQ(KernelReadProperties(&doc, info.propertyBytes, got.data()), 0);
  EXPECT_EQ(got, props);
  // As with note streams, a request longer than the stored block fails.
  EXPECT_NE(KernelReadProperties(&doc, uint16_t(info.propertyBytes + 1), got.data()) & 0xFFFF, 0);
  ImageObject first{};
  ASSERT_EQ(KernelOpenPage(&doc, 0, kPageInfo, &first), 0);
  EXPECT_EQ(first.width, 5);
  EXPECT_EQ(KernelGetTypeCode(&first), kCodeRgb24);
  // Read-only: nothing may change.
  EXPECT_NE(KernelWriteProperties(&doc, 4, props.data()) & 0xFFFF, 0);
  NoteHeader h{};
  EXPECT_NE(KernelAddNote(&doc, &first, &h) & 0xFFFF, 0);
  EXPECT_NE(KernelPreparePageWrite(&doc, &first, 2) & 0xFFFF, 0);
  ImageObject w{};
  // Opening for writing is refused too, not just the later write. The page opened for information
  // above does not get in the way of this check.
  EXPECT_NE(KernelOpenPage(&doc, 0, kPageWrite, &w) & 0xFFFF, 0);
  KernelClosePage(&doc, &first, 0);
  EXPECT_EQ(KernelCloseDocument(&doc, kCloseDone), 0);
}

// Pages inserted from another document: mode 5 carries the visible notes, mode 7 all of them;
// rows and attached data go with the page; the pages read before the document is saved.
TEST(StoreDocuments, InsertedPagesCarryTheirNotesAndData) {
  Scratch s;
  std::wstring src = s.File(L"src.qiv"), dst = s.File(L"dst.qiv");
  PageSpec p = PatternPage(kCodePalette4, 11, 7, 3);
  NoteSpec shown, hidden;
  shown.type = 1; shown.stream1 = Utf16Bytes(L"shown");
  hidden.type = 2; hidden.flags = 1 | kNoteHiddenFlag;
  // The hidden note comes first, so a copy that skips it moves the shown note from index 1 to
  // index 0. The checks further down rely on this order.
  p.notes = {hidden, shown};
  ASSERT_TRUE(WriteDocument(src, {p}));
  ASSERT_TRUE(WriteDocument(dst, {PatternPage(kCodeBilevel, 9, 9, 1)}));

  DocumentObject a{}, b{};
  ASSERT_EQ(KernelOpenDocument(&a, src.c_str(), kOpenReadWrite, nullptr), 0);
  ASSERT_EQ(KernelOpenDocument(&b, dst.c_str(), kOpenReadWrite, nullptr), 0);
  ImageObject page{};
  ASSERT_EQ(KernelOpenPage(&a, 0, kPageRead, &page), 0);
  KernelDataHandle dh{};
  ASSERT_EQ(KernelAllocData(&dh, 3), 0);
  memcpy(KernelLockData(&dh), "abc", 3);
  // The data has to be attached before the insertions, because they take along what the page has
  // at that moment.
  ASSERT_EQ(KernelApplyAttachedData(&a, &page, &dh), 0);
  // The order decides the indices used later. Appending gives old page, copy with visible notes;
  // inserting at 0 then gives copy with all notes, old page, copy with visible notes.
  ASSERT_EQ(KernelInsertPage(&a, &page, &b, kAppendPage, kInsertVisibleNotes), 0);
  ASSERT_EQ(KernelInsertPage(&a, &page, &b, 0, kInsertAllNotes), 0);
  EXPECT_EQ(b.pageCount, 3);
  EXPECT_NE(KernelInsertPage(&a, &page, &b, 4, kInsertAllNotes) & 0xFFFF, 0);   // past the end
  // Mode 6 lies between the two accepted modes. Neither refused call may add a page, so the count
  // is still 3.
  EXPECT_NE(KernelInsertPage(&a, &page, &b, 0, 6) & 0xFFFF, 0);
  EXPECT_EQ(b.pageCount, 3);
  // Freed while b is still unsaved. The copies must not depend on this block, as the search
  // through the saved file shows.
  KernelFreeAttachedData(&dh);
  // A hidden note copied by hand as the insertion does it: the header with its first two words
  // cleared keeps its type.
  ImageObject added{};
  // Page 2 is the copy that got the visible note alone, so the note added here becomes index 1.
  ASSERT_EQ(KernelOpenPage(&b, 2, kPageWrite, &added), 0);
  NoteHeader copy{};
  ASSERT_EQ(KernelReadNoteHeader(&a, &page, 0, &copy), 0);
  memset(&copy, 0, 8);
  ASSERT_EQ(KernelAddNote(&b, &added, &copy), 0);
  // The call writes the id of the new note back into the header it was given.
  EXPECT_NE(copy.noteId, 0u);
  NoteHeader back{};
  ASSERT_EQ(KernelReadNoteHeader(&b, &added, 1, &back), 0);
  EXPECT_EQ(back.type, 2);
  EXPECT_EQ(back.flags, 1 | kNoteHiddenFlag);
  // Taking the note out again restores the single note that the table below expects for this page.
  // A second delete with the same header must fail.
  ASSERT_EQ(KernelDeleteNote(&b, &added, &back), 0);
  EXPECT_NE(KernelDeleteNote(&b, &added, &back) & 0xFFFF, 0);
  KernelClosePage(&b, &added, 0);
  KernelClosePage(&a, &page, 0);
  // The source is closed before the copies are checked, which proves that b holds the rows, notes
  // and data by itself.
  KernelCloseDocument(&a, kCloseDone);

  // Page 0 has both notes and page 2 the visible one; page 1 is the original page of the target
  // file and is left out.
  const struct { uint16_t index; uint16_t notes; } want[] = {{0, 2}, {2, 1}};
  for (const auto& w : want) {
    SCOPED_TRACE(w.index);
    ImageObject q{};
    ASSERT_EQ(KernelOpenPage(&b, w.index, kPageRead, &q), 0);
    ASSERT_EQ(KernelLoadPage(&b, &q), 0);   // rows not yet in any file
    EXPECT_EQ(ReadAll(&q, kCodePalette4), p.rows);
    KernelNoteCount n{};
    ASSERT_EQ(KernelCountNotes(&b, &q, &n), 0);
    EXPECT_EQ(n.count, w.notes);
    NoteHeader h{};
    // The last note is the shown one in both copies: index 1 of two, or index 0 of one.
    ASSERT_EQ(KernelReadNoteHeader(&b, &q, w.notes - 1, &h), 0);
    EXPECT_EQ(h.type, 1);
    KernelDataHandle nd{};
    ASSERT_EQ(KernelGetNoteData(&b, &q, 0, &nd), 0);
    EXPECT_GE(nd.bytes, 52u);
    EXPECT_EQ(KernelFreeNoteData(&nd), 0);
    KernelClosePage(&b, &q, 0);
  }
  ASSERT_EQ(KernelCloseDocument(&b, kCloseDone), 0);

  // Saved: the attached data went with both copies of the page and stays in the file.
  std::vector<uint8_t> bytes = ReadFileBytes(dst);
  // The attached block as it lies in the file: its length 3 as four bytes, low byte first, then
  // the three bytes themselves.
  const uint8_t blob[] = {3, 0, 0, 0, 'a', 'b', 'c'};
  int copies = 0;
  // The step after a hit moves on by one byte, so the next search does not find the same place
  // again. The loop ends when nothing more is found.
  for (auto it = bytes.begin(); (it = std::search(it, bytes.end(), blob, blob + 7)) != bytes.end(); ++it) ++copies;
  EXPECT_EQ(copies, 2);
  ASSERT_EQ(KernelOpenDocument(&b, dst.c_str(), kOpenRead, nullptr), 0);
  KernelDocumentInfo info{};
  ASSERT_EQ(KernelGetDocumentInfo(&b, &info), 0);
  EXPECT_EQ(info.pageCount, 3);
  KernelCloseDocument(&b, kCloseDone);
}

// Every step of a save made to fail in turn: the previous file stays byte for byte, no new
// file is left beside it, and the document can be saved once the fault is gone.
TEST(StoreDocuments, FailedSaveLeavesThePreviousFile) {
  const struct { int op; const char* step; } steps[] = {
      {1, "create"}, {2, "write"}, {3, "flush"}, {4, "close"}, {5, "replace"}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.step);
    Scratch s;
    std::wstring path = s.File(L"keep.qiv");
    // Two pages, of which the second is changed, so the untouched page has to survive the failed
    // save as well.
    ASSERT_TRUE(WriteDocument(path, {PatternPage(kCodeBilevel, 40, 30, 1), PatternPage(kCodeGray8, 9, 9, 2)}));
    std::vector<uint8_t> before = ReadFileBytes(path);
    ASSERT_FALSE(before.empty());

    DocumentObject doc{};
    ASSERT_EQ(KernelOpenDocument(&doc, path.c_str(), kOpenReadWrite, nullptr), 0);
    ImageObject page{};
    ASSERT_EQ(KernelOpenPage(&doc, 1, kPageRead, &page), 0);
    ASSERT_EQ(KernelLoadPage(&doc, &page), 0);
    // The page was opened for reading; this call makes it writable. It has to come before the rows
    // are written.
    ASSERT_EQ(KernelPreparePageWrite(&doc, &page, 2), 0);
    // A row of 9 gray pixels takes 12 bytes, so the buffer has 12 * 9 = 108. The padding is zero
    // as well, which lets the whole buffer be compared at the end.
    std::vector<uint8_t> black(size_t(Stride(kCodeGray8, 9)) * 9, 0);
    RasterRect band{0, 0, 9, 9};
    ASSERT_EQ(RasterWriteRows(&page, &band, -1, 0, kCodeGray8, black.data()), 0);
    // The fault stays set until step 0 clears it, so it is cleared straight after the save and
    // does not reach the retry or the next round.
    QivStoreFailSaveStep(step.op, 0);
    EXPECT_NE(KernelSavePage(&doc, &page) & 0xFFFF, 0);
    QivStoreFailSaveStep(0, 0);
    EXPECT_EQ(ReadFileBytes(path), before);
    // The document alone; a leftover of the failed save would make it 2.
    EXPECT_EQ(s.Entries(), 1u);
    // The document still holds a change that its file lacks, and the flag has to say so after the
    // failure.
    EXPECT_EQ(doc.noCloseBeforeExport, 0u);

    // Without the fault the change reaches the file.
    ASSERT_EQ(KernelSavePage(&doc, &page), 0);
    KernelClosePage(&doc, &page, 0);
    ASSERT_EQ(KernelCloseDocument(&doc, kCloseDone), 0);
    EXPECT_EQ(s.Entries(), 1u);
    ASSERT_EQ(KernelOpenDocument(&doc, path.c_str(), kOpenRead, nullptr), 0);
    ASSERT_EQ(KernelOpenPage(&doc, 1, kPageRead, &page), 0);
    ASSERT_EQ(KernelLoadPage(&doc, &page), 0);
    EXPECT_EQ(ReadAll(&page, kCodeGray8), black);
    KernelClosePage(&doc, &page, 0);
    KernelCloseDocument(&doc, kCloseDone);
  }
}

TEST(StoreDocuments, CreatingOverAnExistingFileReplacesItOnlyWhenComplete) {
  Scratch s;
  std::wstring path = s.File(L"old.qiv");
  ASSERT_TRUE(WriteFileBytes(path, {'o', 'l', 'd'}));
  DocumentObject doc{};
  // The write step is made to fail, so creating a document already writes a file and does not wait
  // for the close.
  QivStoreFailSaveStep(2, 0);
  EXPECT_NE(KernelCreateDocument(&doc, path.c_str(), 0) & 0xFFFF, 0);
  QivStoreFailSaveStep(0, 0);
  EXPECT_EQ(ReadFileBytes(path), (std::vector<uint8_t>{'o', 'l', 'd'}));
  EXPECT_EQ(s.Entries(), 1u);
  ASSERT_EQ(KernelCreateDocument(&doc, path.c_str(), 0), 0);
  EXPECT_EQ(doc.checkWord, kDocumentCheckWord);
  // A document created with mode 0 keeps that value in the low four bits.
  EXPECT_EQ(doc.openMode & 15, 0);
  EXPECT_EQ(KernelCloseDocument(&doc, kCloseDone), 0);
  ASSERT_EQ(KernelOpenDocument(&doc, path.c_str(), kOpenRead, nullptr), 0);
  KernelDocumentInfo info{};
  EXPECT_EQ(KernelGetDocumentInfo(&doc, &info), 0);
  EXPECT_EQ(info.pageCount, 0);
  KernelCloseDocument(&doc, kCloseDone);
  // The file of a closed document is deleted through the path the object holds.
  EXPECT_EQ(KernelDeleteDocumentFile(&doc), 0);
  EXPECT_EQ(s.Entries(), 0u);
}

// Damaged and foreign files: a failing status, the probe word of the kind of file, nothing
// held afterwards.
TEST(StoreDocuments, DamagedAndForeignFilesFailCleanly) {
  Scratch s;
  std::wstring good = s.File(L"good.qiv");
  ASSERT_TRUE(WriteDocument(good, {PatternPage(kCodeGray8, 20, 20, 1), PatternPage(kCodeBilevel, 33, 5, 2)}));
  std::vector<uint8_t> bytes = ReadFileBytes(good);
  ASSERT_GT(bytes.size(), 200u);
  // Returns a copy with one bit inverted. The exclusive-or changes the byte whatever its value
  // was, so the damage is real in each case.
  auto flip = [&](size_t at) { std::vector<uint8_t> b = bytes; b[at] ^= 0x40; return b; };
  // The cut lengths lie around the 64-byte header: 63 is one byte short, 64 is a full header with
  // nothing behind it. The probe word follows from the start of the file: the format's own first
  // bytes give unsupported, a bitmap or TIFF start gives image, and the rest, an empty file
  // included, gives not native.
  const struct { const char* name; std::vector<uint8_t> data; uint16_t probe; } cases[] = {
      {"empty", {}, kProbeNotNative},
      {"magic only", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8), kProbeUnsupported},
      {"header cut", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 63), kProbeUnsupported},
      {"header only", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 64), kProbeUnsupported},
      {"cut in half", std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(bytes.size() / 2)), kProbeUnsupported},
      {"last byte missing", std::vector<uint8_t>(bytes.begin(), bytes.end() - 1), kProbeUnsupported},
      {"header byte changed", flip(17), kProbeUnsupported},
      {"directory byte changed", flip(bytes.size() - 50), kProbeUnsupported},
      {"bitmap", {'B', 'M', 0x36, 0, 0, 0, 0, 0, 0, 0}, kProbeImage},
      {"tiff", {'I', 'I', '*', 0, 8, 0, 0, 0}, kProbeImage},
      {"text", {'h', 'e', 'l', 'l', 'o', '\n'}, kProbeNotNative},
  };
  // Taken before the first case. Each failed open has to bring the count back to this value,
  // otherwise it has kept an object.
  uint32_t held = QivStoreHeldObjects();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::wstring path = s.File(L"case.qiv");
    ASSERT_TRUE(WriteFileBytes(path, c.data));
    DocumentObject doc{};
    uint32_t probe = 0;
    EXPECT_NE(KernelOpenDocument(&doc, path.c_str(), kOpenProbe, &probe) & 0xFFFF, 0);
    EXPECT_EQ(probe, c.probe);
    // The same object is tried again after the failed probe, this time without a probe pointer.
    EXPECT_NE(KernelOpenDocument(&doc, path.c_str(), kOpenRead, nullptr) & 0xFFFF, 0);
    // A failed open leaves no usable document in the object.
    EXPECT_NE(KernelGetDocumentInfo(&doc, nullptr) & 0xFFFF, 0);
    EXPECT_EQ(QivStoreHeldObjects(), held);
  }
  // A file that is not there: failing, and the probe word names no kind.
  DocumentObject doc{};
  // A value that is no result, so the 0 expected below shows that the call writes the word even
  // when the file is absent.
  uint32_t probe = 0x1234;
  EXPECT_NE(KernelOpenDocument(&doc, s.File(L"absent.qiv").c_str(), kOpenProbe, &probe) & 0xFFFF, 0);
  EXPECT_EQ(probe, 0);
  // A native document answers the probe with success.
  ASSERT_EQ(KernelOpenDocument(&doc, good.c_str(), kOpenProbe, &probe), 0);
  EXPECT_EQ(KernelCloseDocument(&doc, kCloseDone), 0);

  // Damaged rows are found when the page is loaded: the page fails, the rest reads.
  std::vector<uint8_t> rows = bytes;
  // Opening the document does not notice this change, since the rows are checked when they are
  // loaded. That is why the open below succeeds and the load fails.
  rows[64 + 5] ^= 0xFF;   // inside the first page's rows (the first block after the header)
  std::wstring path = s.File(L"rows.qiv");
  ASSERT_TRUE(WriteFileBytes(path, rows));
  ASSERT_EQ(KernelOpenDocument(&doc, path.c_str(), kOpenRead, nullptr), 0);
  ImageObject p0{}, p1{};
  ASSERT_EQ(KernelOpenPage(&doc, 0, kPageRead, &p0), 0);
  EXPECT_NE(KernelLoadPage(&doc, &p0) & 0xFFFF, 0);
  // The flag stays 0 after a failed load, so the page does not pass for one with rows.
  EXPECT_EQ(p0.loaded, 0);
  ASSERT_EQ(KernelOpenPage(&doc, 1, kPageRead, &p1), 0);
  EXPECT_EQ(KernelLoadPage(&doc, &p1), 0);
  KernelClosePage(&doc, &p0, 0);
  KernelClosePage(&doc, &p1, 0);
  KernelCloseDocument(&doc, kCloseDone);
  // The page whose load failed is closed like the other one and must not leave anything held.
  EXPECT_EQ(QivStoreHeldObjects(), held);
}

// The kernel finds its state through the handles in the objects: a moved copy works, the old
// block can be wiped, and objects the kernel does not know fail without harm.
TEST(StoreObjects, CopiedObjectsKeepWorkingAndUnknownOnesFail) {
  ImageObject a{};
  ASSERT_EQ(KernelInitImage(&a), 0);
  ASSERT_EQ(KernelCreateRaster(&a, 16, 2, 200, 200, kCodeGray8), 0);
  // Three spare bytes leave room to place the object at an odd offset, where its fields are not
  // aligned.
  std::vector<uint8_t> block(sizeof(ImageObject) + 3);
  ImageObject* moved = reinterpret_cast<ImageObject*>(block.data() + 3);   // unaligned on purpose
  memcpy(moved, &a, sizeof a);
  // Wipes the handles in the old block. From here on the copy is the sole way to the raster.
  memset(&a, 0xCC, sizeof a);
  // 16 pixels by 2 rows of one byte each; 16 is a multiple of 4, so there is no padding.
  std::vector<uint8_t> rows(32, 77);
  RasterRect band{0, 0, 16, 2};
  EXPECT_EQ(RasterWriteRows(moved, &band, -1, 0, kCodeGray8, rows.data()), 0);
  EXPECT_EQ(ReadAll(moved, kCodeGray8), rows);
  // The wiped object has no handle the kernel knows. Raster calls are tested on the whole result,
  // without the mask used for kernel statuses.
  EXPECT_NE(RasterWriteRows(&a, &band, -1, 0, kCodeGray8, rows.data()), 0);
  // 0 is the answer for an object the kernel does not know, so it cannot be a valid type code.
  EXPECT_EQ(KernelGetTypeCode(&a), 0);
  EXPECT_EQ(KernelReleasePage(moved, kReleaseAll), 0);
  // The released raster is gone for every copy.
  EXPECT_NE(KernelReleasePage(moved, kReleaseAll) & 0xFFFF, 0);
  EXPECT_NE(RasterReadRows(moved, &band, -1, 0, kCodeGray8, rows.data()), 0);

  DocumentObject junk;
  memset(&junk, 0x5A, sizeof junk);
  KernelDocumentInfo info{};
  EXPECT_NE(KernelGetDocumentInfo(&junk, &info) & 0xFFFF, 0);
  // 0xFF is how setting a level reports failure. For the same reason the next test expects 0xFF to
  // be refused as a level.
  EXPECT_EQ(KernelSetObjectLevel(&junk, 'C'), 0xFF);
  EXPECT_NE(KernelCloseDocument(nullptr, 0) & 0xFFFF, 0);
  EXPECT_NE(KernelLoadPage(nullptr, nullptr) & 0xFFFF, 0);
}

TEST(StoreObjects, LevelBytesAndDataBlocks) {
  ImageObject img{};
  ASSERT_EQ(KernelInitImage(&img), 0);
  uint8_t level = 0;
  ASSERT_EQ(KernelGetObjectLevel(&img, &level), 0);
  // Setting a level returns it, so writing back the current one changes nothing and must give the
  // same value.
  EXPECT_EQ(KernelSetObjectLevel(&img, level), level);
  EXPECT_EQ(KernelSetObjectLevel(&img, 0xFF), 0xFF);
  KernelReleasePage(&img, kReleaseAll);

  KernelDataHandle dh{};
  ASSERT_EQ(KernelAllocData(&dh, 100), 0);
  uint8_t* p = static_cast<uint8_t*>(KernelLockData(&dh));
  ASSERT_NE(p, nullptr);
  // The last byte of the block is zero although nothing was written to it: the kernel hands out
  // cleared memory up to the full size.
  EXPECT_EQ(p[99], 0);
  EXPECT_EQ(KernelUnlockData(&dh), 0);
  EXPECT_EQ(KernelFreeData(&dh), 0);
  // After the free the handle is spent: locking gives null and a second free fails.
  EXPECT_EQ(KernelLockData(&dh), nullptr);
  EXPECT_NE(KernelFreeData(&dh) & 0xFFFF, 0);
  EXPECT_NE(KernelAllocData(&dh, 0x7FFFFFFF) & 0xFFFF, 0);   // more than the kernel hands out
}

// ---- raster library ------------------------------------------------------------------------

struct Img {
  ImageObject o{};
  // The two resolutions differ, 200 across and 100 down, so that a rotation can be seen in them.
  // Rows have to be padded to 4 bytes. Results are not checked here; a failure shows in the
  // assertions of the test.
  Img(uint16_t w, uint16_t h, uint16_t code, const std::vector<uint8_t>& rows = {}) {
    KernelInitImage(&o);
    KernelCreateRaster(&o, w, h, 200, 100, code);
    if (!rows.empty()) {
      RasterRect band{0, 0, w, h};
      RasterWriteRows(&o, &band, -1, 0, code, rows.data());
    }
  }
  // The raster belongs to this object and goes with it.
  ~Img() { KernelReleasePage(&o, kReleaseAll); }
};

// Gray rows of a 3 x 2 image padded to 4 bytes.
std::vector<uint8_t> Gray(std::initializer_list<std::initializer_list<uint8_t>> rows) {
  std::vector<uint8_t> out;
  for (auto& r : rows) {
    std::vector<uint8_t> row(r);
    // Rounds up to a multiple of 4: 2 and 3 pixels become 4 bytes, 4 stay 4, 5 would become 8.
    row.resize((row.size() + 3) / 4 * 4, 0);
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

TEST(StoreRaster, RotationTurnsClockwise) {
  const std::vector<uint8_t> src = Gray({{1, 2, 3}, {4, 5, 6}});
  // After one turn the left column, read from the bottom, is the top row: 4 over 1 on the left
  // side becomes {4, 1}. Odd turns swap width and height, two turns keep them.
  const struct { int turns; uint16_t w, h; std::vector<uint8_t> want; } cases[] = {
      {1, 2, 3, Gray({{4, 1}, {5, 2}, {6, 3}})},
      {2, 3, 2, Gray({{6, 5, 4}, {3, 2, 1}})},
      {3, 2, 3, Gray({{3, 6}, {2, 5}, {1, 4}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.turns);
    Img img(3, 2, kCodeGray8, src);
    ASSERT_EQ(RasterRotate(&img.o, c.turns), 0);
    EXPECT_EQ(img.o.width, c.w);
    EXPECT_EQ(img.o.height, c.h);
    EXPECT_EQ(ReadAll(&img.o, kCodeGray8), c.want);
    if (c.turns != 2) {
      EXPECT_EQ(img.o.xDpi, 100);   // the resolutions turn with the page
    }
  }
  Img img(3, 2, kCodeGray8, src);
  // Just 1 to 3 turns are accepted. A full turn and none are failures rather than no-ops, and the
  // image stays as it was.
  EXPECT_NE(RasterRotate(&img.o, 4), 0);
  EXPECT_NE(RasterRotate(&img.o, 0), 0);
  EXPECT_EQ(ReadAll(&img.o, kCodeGray8), src);

  // Bilevel rows turn bit by bit: a black top-left pixel ends up top-right.
  std::vector<uint8_t> bits(4 * 2, 0);
  bits[0] = 0x80;
  Img bw(10, 2, kCodeBilevel, bits);
  ASSERT_EQ(RasterRotate(&bw.o, 1), 0);
  std::vector<uint8_t> out = ReadAll(&bw.o, kCodeBilevel);
  // The turned image is 2 pixels wide and 10 high; each row still takes 4 bytes, which gives 40.
  ASSERT_EQ(out.size(), 10u * 4);
  EXPECT_EQ(out[0], 0x40);   // row 0, x = 1 of a 2-pixel row
  for (size_t i = 1; i < out.size(); ++i) EXPECT_EQ(out[i], 0) << i;
}

TEST(StoreRaster, NotesTurnWithASavedPage) {
  Scratch s;
  std::wstring path = s.File(L"turn.qiv");
  PageSpec p = PatternPage(kCodeGray8, 30, 20, 1);
  NoteSpec n;
  n.left = 2; n.top = 3; n.width = 5; n.height = 4;
  p.notes = {n};
  ASSERT_TRUE(WriteDocument(path, {p}));
  DocumentObject doc{};
  ASSERT_EQ(KernelOpenDocument(&doc, path.c_str(), kOpenReadWrite, nullptr), 0);
  ImageObject page{};
  ASSERT_EQ(KernelOpenPage(&doc, 0, kPageWrite, &page), 0);
  ASSERT_EQ(KernelLoadPage(&doc, &page), 0);
  ASSERT_EQ(RasterRotate(&page, 1), 0);
  // The header is read back after the save. The note at (2, 3) of 5 x 4 on the page of 30 x 20
  // must then be at (13, 2) with 4 x 5, since 20 - 3 - 4 = 13.
  ASSERT_EQ(KernelSavePage(&doc, &page), 0);
  NoteHeader h{};
  ASSERT_EQ(KernelReadNoteHeader(&doc, &page, 0, &h), 0);
  // Clockwise: x' = H - y - h, y' = x, width and height swapped.
  EXPECT_EQ(h.left, 20 - 3 - 4);
  EXPECT_EQ(h.top, 2);
  EXPECT_EQ(h.width, 4);
  EXPECT_EQ(h.height, 5);
  KernelClosePage(&doc, &page, 0);
  KernelCloseDocument(&doc, kCloseDone);
  ASSERT_EQ(KernelOpenDocument(&doc, path.c_str(), kOpenRead, nullptr), 0);
  ASSERT_EQ(KernelOpenPage(&doc, 0, kPageInfo, &page), 0);
  // Read from the reopened file, so the turned size was saved and not just held in the object.
  EXPECT_EQ(page.width, 20);
  EXPECT_EQ(page.height, 30);
  KernelClosePage(&doc, &page, 0);
  KernelCloseDocument(&doc, kCloseDone);
}

TEST(StoreRaster, RowsInRequestedTypes) {
  Img gray(4, 2, kCodeGray8, Gray({{0, 17, 200, 255}, {100, 127, 128, 240}}));
  RasterRect band{0, 0, 4, 2};
  // As 4-bit gray: the nearest of the 16 levels.
  std::vector<uint8_t> g4(8, 0xEE);
  // The levels are 17 apart: 17 becomes 1, 200 becomes 12 (11.8 rounded) and 255 becomes 15. The
  // left pixel goes into the high half of the byte, giving 01 CF. The padding is written as zero
  // over the 0xEE filling.
  ASSERT_EQ(RasterReadRows(&gray.o, &band, -1, 0, kCodeGray4, g4.data()), 0);
  EXPECT_EQ(g4, (std::vector<uint8_t>{0x01, 0xCF, 0, 0, 0x67, 0x8E, 0, 0}));
  // As bilevel with the white-first table: dark pixels are 1.
  const KernelRgbQuad whiteFirst[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
  std::vector<uint8_t> b(8, 0xEE);
  // The boundary lies between 127 and 128. Both rows have two dark pixels and then two light ones,
  // so the top two bits are set: 0xC0.
  ASSERT_EQ(RasterReadRowsPalette(&gray.o, &band, -1, 0, kCodeBilevel, whiteFirst, 2, b.data()), 0);
  EXPECT_EQ(b, (std::vector<uint8_t>{0xC0, 0, 0, 0, 0xC0, 0, 0, 0}));
  // Bottom-up: the buffer's first row is the band's last.
  std::vector<uint8_t> up(8);
  ASSERT_EQ(RasterReadRows(&gray.o, &band, -1, kRowsBottomUp, kCodeGray8, up.data()), 0);
  EXPECT_EQ(up, Gray({{100, 127, 128, 240}, {0, 17, 200, 255}}));
  // Against a 256-entry table the rows are the indices of the nearest entries: the plain ramp
  // gives the gray values, a reversed ramp their complements.
  KernelRgbQuad ramp[256], reversed[256];
  for (int i = 0; i < 256; ++i) {
    // With these tables the index found tells which entry was nearest: 17 is entry 17 of the ramp
    // and entry 255 - 17 = 238 of the reversed one.
    ramp[i] = KernelRgbQuad{uint8_t(i), uint8_t(i), uint8_t(i), 0};
    reversed[i] = KernelRgbQuad{uint8_t(255 - i), uint8_t(255 - i), uint8_t(255 - i), 0};
  }
  std::vector<uint8_t> viaRamp(8), viaReversed(8);
  ASSERT_EQ(RasterReadRowsPalette(&gray.o, &band, -1, 0, kCodeGray8, ramp, 256, viaRamp.data()), 0);
  EXPECT_EQ(viaRamp, Gray({{0, 17, 200, 255}, {100, 127, 128, 240}}));
  ASSERT_EQ(RasterReadRowsPalette(&gray.o, &band, -1, 0, kCodeGray8, reversed, 256, viaReversed.data()), 0);
  EXPECT_EQ(viaReversed, Gray({{255, 238, 55, 0}, {155, 128, 127, 15}}));
  // A part of a row, from column 1.
  RasterRect part{1, 1, 3, 2};
  // Right and bottom are exclusive, so the part covers columns 1 and 2 of row 1. The result starts
  // at the beginning of the buffer and is padded to 4 bytes.
  std::vector<uint8_t> mid(4);
  ASSERT_EQ(RasterReadRows(&gray.o, &part, -1, 0, kCodeGray8, mid.data()), 0);
  EXPECT_EQ(mid, (std::vector<uint8_t>{127, 128, 0, 0}));
  // As 24-bit colour.
  std::vector<uint8_t> rgb(24);
  ASSERT_EQ(RasterReadRows(&gray.o, &band, -1, 0, kCodeRgb24, rgb.data()), 0);
  // The third pixel of the first row starts at byte 2 * 3 = 6, and a gray value fills all three
  // colour bytes.
  EXPECT_EQ(rgb[6], 200);
  EXPECT_EQ(rgb[7], 200);
  EXPECT_EQ(rgb[8], 200);
  // Bands outside the image, reversed or empty fail and write nothing.
  const RasterRect bad[] = {{0, 0, 5, 2}, {0, 0, 4, 3}, {-1, 0, 4, 2}, {2, 0, 2, 2}, {0, 1, 4, 0}, {0, 0x7FFFFFFF, 4, 2}};
  // In order: too wide, too high, starting left of the image, empty in width, bottom above top,
  // and a top near the largest 32-bit value, where careless arithmetic would overflow.
  for (const RasterRect& r : bad) {
    std::vector<uint8_t> buf(64, 0xEE);
    EXPECT_NE(RasterReadRows(&gray.o, &r, -1, 0, kCodeGray8, buf.data()), 0);
    EXPECT_NE(RasterWriteRows(&gray.o, &r, -1, 0, kCodeGray8, buf.data()), 0);
    EXPECT_EQ(buf, std::vector<uint8_t>(64, 0xEE));
  }
  std::vector<uint8_t> buf(8);
  EXPECT_NE(RasterReadRows(&gray.o, &band, -1, 0, 77, buf.data()), 0);   // no such type code

  // Black-first bilevel rows written into a bilevel raster read back white-first.
  Img bw(8, 1, kCodeBilevel);
  const KernelRgbQuad blackFirst[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
  std::vector<uint8_t> in = {0x0F, 0, 0, 0};
  RasterRect one{0, 0, 8, 1};
  // In 0x0F the first four pixels have index 0, which is black in this table. The raster's own
  // table has white first, so black becomes 1 and the row reads back as 0xF0.
  ASSERT_EQ(RasterWriteRowsPalette(&bw.o, &one, -1, 0, kCodeBilevel, blackFirst, in.data()), 0);
  EXPECT_EQ(ReadAll(&bw.o, kCodeBilevel), (std::vector<uint8_t>{0xF0, 0, 0, 0}));
}

TEST(StoreRaster, ConversionKeepsColoursAndStopsOnTheHook) {
  // Three colours in 24 bits become a palette-4 image holding exactly those colours.
  std::vector<uint8_t> rgb = {10, 20, 30, 200, 100, 50, 10, 20, 30, 0, 0, 0,
                              1, 2, 3, 1, 2, 3, 200, 100, 50, 0, 0, 0};
  Img src(3, 2, kCodeRgb24);
  RasterRect band{0, 0, 3, 2};
  std::vector<uint8_t> padded(24, 0);
  // A row of three pixels is 9 bytes and is padded to 12, so the second row starts at byte 12.
  memcpy(padded.data(), rgb.data(), 9);
  memcpy(padded.data() + 12, rgb.data() + 12, 9);
  ASSERT_EQ(RasterWriteRows(&src.o, &band, -1, 0, kCodeRgb24, padded.data()), 0);
  // The target begins with another size and type. A successful conversion replaces both along with
  // the rows.
  Img dst(1, 1, kCodeBilevel);
  ASSERT_EQ(RasterConvertType(&src.o, &dst.o, kCodePalette4), 0);
  EXPECT_EQ(KernelGetTypeCode(&dst.o), kCodePalette4);
  int32_t n = 0;
  ASSERT_NE(KernelGetPalette(&dst.o, &n), nullptr);
  // The six pixels use three different colours, so three entries are enough and reading back as
  // 24-bit colour loses nothing.
  EXPECT_EQ(n, 3);
  EXPECT_EQ(ReadAll(&dst.o, kCodeRgb24), padded);
  // To gray: the luma of each pixel.
  ASSERT_EQ(RasterConvertType(&src.o, &dst.o, kCodeGray8), 0);
  std::vector<uint8_t> g = ReadAll(&dst.o, kCodeGray8);
  // 0.299 * 30 + 0.587 * 20 + 0.114 * 10 = 21.85, rounded to 22. Colour bytes are stored blue
  // first.
  EXPECT_EQ(g[0], 22);   // red 30, green 20, blue 10

  // Static because the functions of a local class cannot use the ordinary locals around them. It
  // keeps its value between runs of the test, so it is reset below.
  static int calls;
  calls = 0;
  struct Hook {
    // A result other than 0 lets the conversion go on, and 0 stops it. A progress count above its
    // total would therefore stop the conversion and fail the test.
    static int32_t __stdcall Go(int32_t done, int32_t total) { ++calls; return done <= total; }
    static int32_t __stdcall Stop(int32_t, int32_t) { ++calls; return 0; }
  };
  ASSERT_EQ(RasterSetProgressHook(0, &Hook::Go), 0);
  EXPECT_EQ(RasterConvertType(&src.o, &dst.o, kCodeRgb24), 0);
  EXPECT_GT(calls, 0);
  ASSERT_EQ(RasterSetProgressHook(0, &Hook::Stop), 0);
  EXPECT_NE(RasterConvertType(&src.o, &dst.o, kCodePalette8), 0);
  EXPECT_EQ(KernelGetTypeCode(&dst.o), kCodeRgb24);   // the target stays as it was
  // The hook is not tied to an image, so it is taken out before the conversions below.
  RasterSetProgressHook(0, nullptr);

  // Into a fresh object, and what such a conversion would give.
  ImageObject made{};
  // This call and RasterConvertedInfo return nonzero on success and 0 on failure, the reverse of
  // RasterConvertType. The target needs no KernelInitImage first.
  ASSERT_NE(RasterConvertInto(&src.o, &made, kCodeGray4), 0);
  EXPECT_EQ(made.checkWord, kImageCheckWord);
  EXPECT_EQ(KernelGetTypeCode(&made), kCodeGray4);
  KernelReleasePage(&made, kReleaseAll);
  int32_t w = 0, h = 0, dpi = 0, code = 0;
  ASSERT_NE(RasterConvertedInfo(&src.o, kCodeGray8, &w, &h, &dpi, &code), 0);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 2);
  // The one resolution reported is the horizontal one; the vertical one of this image is 100.
  EXPECT_EQ(dpi, 200);
  EXPECT_EQ(code, kCodeGray8);
  EXPECT_EQ(RasterConvertedInfo(&src.o, 99, &w, &h, &dpi, &code), 0);
}

TEST(StoreRaster, RegionsAndPalettes) {
  Img gray(4, 3, kCodeGray8, Gray({{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}}));
  Img part(1, 1, kCodeBilevel);
  // Right and bottom are exclusive: columns 1 and 2 of rows 1 and 2, which hold 6, 7 and 10, 11.
  RasterRect r{1, 1, 3, 3};
  ASSERT_EQ(RasterCopyRegion(&gray.o, &part.o, &r), 0);
  EXPECT_EQ(part.o.width, 2);
  EXPECT_EQ(part.o.height, 2);
  EXPECT_EQ(ReadAll(&part.o, kCodeGray8), Gray({{6, 7}, {10, 11}}));
  RasterRect outside{3, 0, 5, 1};
  // The right edge 5 lies beyond the width of 4. The region is refused, not clipped to the image.
  EXPECT_NE(RasterCopyRegion(&gray.o, &part.o, &outside), 0);

  KernelRgbQuad table[256];
  int32_t count = 0;
  ASSERT_EQ(RasterBuildPalette(&gray.o, table, 256, &count), 0);
  // The image has twelve different gray values and the table has room for all of them. With a
  // limit of 4 the builder has to merge them but still succeeds.
  EXPECT_EQ(count, 12);
  ASSERT_EQ(RasterBuildPalette(&gray.o, table, 4, &count), 0);
  EXPECT_LE(count, 4);
  EXPECT_EQ(RasterAdjustPalette(table, count), 0);
  // After the adjustment the entries are in rising order. For grays the red value alone shows
  // this, and equal neighbours are allowed.
  for (int32_t i = 1; i < count; ++i) EXPECT_LE(table[i - 1].red, table[i].red);
  EXPECT_NE(RasterDefaultPalette(), nullptr);
}

}  // namespace

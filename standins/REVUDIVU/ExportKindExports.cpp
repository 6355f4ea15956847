// REVUDIVU.DLL: the entry points that only the compatibility build's export writer calls, built
// on the kernel's common entry points, and their test settings. Every call is logged, one line
// each ("<ordinal> <what it saw>"), for tests to read (ordinal 956).
//
// The model behind them:
// - Every document reports the same size and spare values and rewrite byte (the settings); a
//   document compacted by ordinal 29 reports a spare value of 0 from then on.
// - Page level letters, storage kinds and the page test's answers are set per page index; a
//   page whose letter ordinal 375 set reads 0x45 (E) from then on, and a page adjusted by ordinal
//   370 passes the page test and has storage kind 1 from then on.
// - A document the kernel opens or creates gets the level letter of the settings (when set).
// - The probe of one named file that is not a current native document may answer a 32-bit word
//   of the settings (ordinal 959).
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "items/KernelApi.h"
#include "standins/REVUDIVU/ExportKindHooks.h"

namespace {

constexpr int32_t kStOk = 0;
constexpr int32_t kStArgument = 0x101;
constexpr int32_t kStHandle = 0x102;
constexpr int32_t kStFailed = 0x10D;      // a failure the settings asked for
constexpr uint8_t kLetterDefault = 0x43;  // C
constexpr uint8_t kLetterSet = 0x45;      // E: what ordinal 375 leaves
constexpr uint16_t kKindDefault = 1;

struct Settings {
  uint32_t sizeValue = 0, spareValue = 0;
  uint8_t rewriteByte = 0;
  std::string letters;            // letter of page i at i; beyond: C
  std::vector<uint16_t> kinds;    // storage kind of page i; beyond: 1
  uint32_t untested = 0;          // bit i: the page test answers 0 for page i
  uint8_t documentLevel = 0;      // 0: documents keep the kernel's own letter
  int32_t failOrdinal = 0;
  int32_t failCountdown = 0;
  std::wstring probePath;         // empty: every probe gives the kernel's own answer
  uint32_t probeWord = 0;
};

Settings g_settings;
std::string g_log;
std::set<uint32_t> g_compacted;                        // document handles
std::set<std::pair<uint32_t, uint32_t>> g_set;         // (document, page): letter set by 375
std::set<std::pair<uint32_t, uint32_t>> g_adjusted;    // (document, page): adjusted by 370

void Log(const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  g_log += line;
  g_log += '\n';
}

// True (and logged) when the settings make this call fail.
bool Fails(int32_t ordinal) {
  if (g_settings.failOrdinal != ordinal) return false;
  if (g_settings.failCountdown > 0) {
    --g_settings.failCountdown;
    return false;
  }
  g_settings.failOrdinal = 0;
  Log("%d failed", int(ordinal));
  return true;
}

bool ValidDocument(DocumentObject* doc) {
  if (!doc || IsBadReadPtr(doc, sizeof *doc)) return false;
  KernelDocumentInfo info;
  return KernelOk(KernelGetDocumentInfo(doc, &info));
}

bool ValidImage(ImageObject* image) {
  if (!image || IsBadReadPtr(image, sizeof *image)) return false;
  KernelImageInfo info;
  return KernelOk(KernelGetImageInfo(image, &info));
}

// A page of the document (the image opened from it).
bool ValidPage(DocumentObject* doc, ImageObject* image) {
  return ValidDocument(doc) && ValidImage(image) && image->documentHandle != 0 &&
         image->documentHandle == doc->documentHandle;
}

uint32_t PageOf(const ImageObject* image) { return image->documentHandle ? image->pageIndex : 0; }
std::pair<uint32_t, uint32_t> Key(const ImageObject* image) { return {image->documentHandle, PageOf(image)}; }

uint8_t LetterOf(const ImageObject* image) {
  if (g_set.count(Key(image))) return kLetterSet;
  const uint32_t page = PageOf(image);
  return page < g_settings.letters.size() ? uint8_t(g_settings.letters[page]) : kLetterDefault;
}

uint16_t KindOf(const ImageObject* image) {
  if (g_adjusted.count(Key(image))) return kKindDefault;
  const uint32_t page = PageOf(image);
  return page < g_settings.kinds.size() ? g_settings.kinds[page] : kKindDefault;
}

std::string Narrow(const wchar_t* path) {
  std::string s;
  for (; path && *path; ++path) s += *path < 128 ? char(*path) : '?';
  return s;
}

// The document written anew at `path` through the kernel: its pages with all their notes and
// its properties. On failure nothing stays at `path`.
int32_t Rewrite(DocumentObject* doc, const wchar_t* path) {
  KernelDocumentInfo info;
  int32_t st = KernelGetDocumentInfo(doc, &info);
  if (!KernelOk(st)) return st;
  DocumentObject* copy = new DocumentObject();
  st = KernelCreateDocument(copy, path, 0);
  if (!KernelOk(st)) {
    delete copy;
    return st;
  }
  for (uint16_t i = 0; KernelOk(st) && i < info.pageCount; ++i) {
    ImageObject* page = new ImageObject();
    st = KernelOpenPage(doc, i, kPageRead, page);
    if (KernelOk(st)) {
      st = KernelInsertPage(doc, page, copy, i, kInsertAllNotes);
      KernelClosePage(doc, page, 0);
    }
    delete page;
  }
  if (KernelOk(st) && info.propertyBytes) {
    std::vector<uint8_t> block(info.propertyBytes);
    st = KernelReadProperties(doc, info.propertyBytes, block.data());
    if (KernelOk(st)) st = KernelWriteProperties(copy, info.propertyBytes, block.data());
  }
  const int32_t closed = KernelCloseDocument(copy, kCloseDone);
  if (KernelOk(st)) st = closed;
  delete copy;
  if (!KernelOk(st)) DeleteFileW(path);
  return st;
}

}  // namespace

namespace exportkinds {

void FillDocumentValues(const DocumentObject* doc, KernelDocumentInfo* out) {
  out->sizeValue = g_settings.sizeValue;
  out->spareValue = g_compacted.count(doc->documentHandle) ? 0 : g_settings.spareValue;
  out->rewriteByte = g_settings.rewriteByte;
}

bool ProbeWordFor(const wchar_t* path, uint32_t* word) {
  if (g_settings.probePath.empty() || !path || lstrcmpiW(path, g_settings.probePath.c_str()) != 0) return false;
  *word = g_settings.probeWord;
  return true;
}

void DocumentOpened(DocumentObject* doc) {
  g_compacted.erase(doc->documentHandle);
  if (g_settings.documentLevel) doc->level = g_settings.documentLevel;
}

}  // namespace exportkinds

#define K extern "C" int32_t __stdcall

// 55: a rewritten native copy of the document at the path.
K KernelWriteDocumentCopy(DocumentObject* doc, const wchar_t* path) {
  Log("55 %s", Narrow(path).c_str());
  if (Fails(55)) return kStFailed;
  if (!ValidDocument(doc) || !path || !*path) return kStArgument;
  return Rewrite(doc, path);
}

// 82: a copy of the document's file at the path.
K KernelCopyDocumentFile(DocumentObject* doc, const wchar_t* path) {
  Log("82 %s", Narrow(path).c_str());
  if (Fails(82)) return kStFailed;
  if (!ValidDocument(doc) || !path || !*path) return kStArgument;
  return CopyFileW(reinterpret_cast<const wchar_t*>(doc->path), path, FALSE) ? kStOk : kStFailed;
}

// 384: a new document at the path, open, with the model's level letter.
K KernelCreateDocumentFrom(DocumentObject* doc, const wchar_t* path, int32_t, const DocumentObject* model) {
  const bool readable = model && !IsBadReadPtr(model, sizeof *model);
  Log("384 level=0x%02X", readable ? unsigned(model->level) : 0u);
  if (Fails(384)) return kStFailed;
  if (!readable || !doc) return kStArgument;
  const int32_t st = KernelCreateDocument(doc, path, 0);
  if (KernelOk(st)) doc->level = model->level;
  return st;
}

// 281: the page's level letter; 255 on failure.
K KernelGetPageLevel(DocumentObject* doc, ImageObject* image, int32_t) {
  const bool valid = ValidPage(doc, image);
  Log("281 page=%u", valid ? unsigned(PageOf(image)) : 0xFFFFu);
  if (Fails(281) || !valid) return 255;
  return LetterOf(image);
}

// 375: the page's letter brought down to E.
K KernelSetPageLevel(DocumentObject* doc, ImageObject* image, int32_t mode) {
  const bool valid = ValidPage(doc, image);
  Log("375 page=%u mode=%d", valid ? unsigned(PageOf(image)) : 0xFFFFu, int(mode));
  if (Fails(375)) return kStFailed;
  if (!valid) return kStHandle;
  g_set.insert(Key(image));
  return kStOk;
}

// 370: the page adjusted; it passes the page test and has storage kind 1 from then on.
K KernelAdjustPage(DocumentObject* doc, ImageObject* image) {
  const bool valid = ValidPage(doc, image);
  Log("370 page=%u", valid ? unsigned(PageOf(image)) : 0xFFFFu);
  if (Fails(370)) return kStFailed;
  if (!valid) return kStHandle;
  g_adjusted.insert(Key(image));
  return kStOk;
}

// 371: non-zero when the page needs no adjustment.
K KernelTestPage(ImageObject* image) {
  const bool valid = ValidImage(image);
  Log("371 page=%u", valid ? unsigned(PageOf(image)) : 0xFFFFu);
  if (Fails(371) || !valid) return 0;
  if (g_adjusted.count(Key(image))) return 1;
  const uint32_t page = PageOf(image);
  return page < 32 && (g_settings.untested >> page & 1) ? 0 : 1;
}

// 215: the page's storage kind (16 bits); 0 on failure.
K KernelGetStorageKind(ImageObject* image) {
  const bool valid = ValidImage(image);
  Log("215 page=%u", valid ? unsigned(PageOf(image)) : 0xFFFFu);
  if (Fails(215) || !valid) return 0;
  return KindOf(image);
}

// 29: the document compacted: its spare value is 0 from then on.
K KernelCompactDocument(DocumentObject* doc, int32_t, int32_t) {
  Log("29");
  if (Fails(29)) return kStFailed;
  if (!ValidDocument(doc)) return kStHandle;
  g_compacted.insert(doc->documentHandle);
  return kStOk;
}

// ---- test settings (ordinals 950 to 958) ----------------------------------------------------

// 950: the values every document reports.
extern "C" void __stdcall QivStoreSetDocumentValues(uint32_t sizeValue, uint32_t spareValue, uint8_t rewriteByte) {
  g_settings.sizeValue = sizeValue;
  g_settings.spareValue = spareValue;
  g_settings.rewriteByte = rewriteByte;
}
// 951: the level letters of pages 0, 1, ... (NULL or "": every page C).
extern "C" void __stdcall QivStoreSetPageLetters(const char* letters) { g_settings.letters = letters ? letters : ""; }
// 952: the storage kinds of pages 0 to count - 1.
extern "C" void __stdcall QivStoreSetStorageKinds(const uint16_t* kinds, uint32_t count) {
  g_settings.kinds.assign(kinds, kinds + (kinds ? count : 0));
}
// 953: bit i set: the page test answers 0 for page i.
extern "C" void __stdcall QivStoreSetUntestedPages(uint32_t mask) { g_settings.untested = mask; }
// 954: the level letter of every document opened or created from now (0: the kernel's own).
extern "C" void __stdcall QivStoreSetDocumentLevel(uint8_t letter) { g_settings.documentLevel = letter; }
// 955: the call of `ordinal` (29, 55, 82, 215, 281, 370, 371, 375 or 384) after `countdown`
// passing calls fails once.
extern "C" void __stdcall QivStoreFailOrdinal(int32_t ordinal, int32_t countdown) {
  g_settings.failOrdinal = ordinal;
  g_settings.failCountdown = countdown;
}
// 959: the 32-bit probe answer for the file at `path` (NULL: none).
extern "C" void __stdcall QivStoreSetProbeWord(const wchar_t* path, uint32_t word) {
  g_settings.probePath = path ? path : L"";
  g_settings.probeWord = word;
}
// 956: the log since it was last cleared.
extern "C" const char* __stdcall QivStoreExportLog(void) { return g_log.c_str(); }
// 957: clears the log.
extern "C" void __stdcall QivStoreClearExportLog(void) { g_log.clear(); }
// 958: every setting back to its default, the log cleared, the pages' changes forgotten.
extern "C" void __stdcall QivStoreResetExportSettings(void) {
  g_settings = Settings();
  g_log.clear();
  g_compacted.clear();
  g_set.clear();
  g_adjusted.clear();
}

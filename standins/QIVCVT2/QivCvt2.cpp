// QIVCVT2.EXE: converts a document of the old format into a native document.
//
//   QIVCVT2.EXE <control file>
//
// The control file holds three lines in the system code page: the destination path, the
// destination's short path, the source's short path. The document is written to the first line's
// path (a short form names a file only while it exists, and the caller removes an empty
// destination before the run); the source is read through the third line.
//
// Old format ("QaR2"), all numbers little-endian:
//   bytes 0-3   "QaR2"
//   u16         page count, 1 to 64
//   per page    u16 width (1 to 4096), u16 height (1 to 4096), u16 resolution in dots per inch
//               (1 to 2400), then `height` rows of (width + 7) / 8 bytes, top row first: one bit
//               a pixel, the first pixel in the top bit, 1 black.
//   nothing after the last page.
// Every page becomes a bilevel page of the same size and resolution.
//
// Exit codes: 17 converted; 1 no or unreadable control file; 2 the source cannot be read or is
// not an old-format document; 3 the document cannot be written.
// For tests: the environment variable QIVCVT2_EXIT, when set to a number, is the exit code after
// the work is done; QIVCVT2_ECHO names a file that receives a copy of the control file's bytes,
// and the same name with ".cmd" added receives the program's command line (UTF-16).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "QivFormat.h"
#include "standins/common/WinFileSystem.h"

using namespace qivstore;

namespace {

constexpr int kDone = 17, kBadControl = 1, kBadSource = 2, kWriteFailed = 3;

using qivstore_win::WinFileSystem;

bool ReadAll(const wchar_t* path, std::vector<uint8_t>& out) {
  HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size;
  bool ok = GetFileSizeEx(h, &size) && size.QuadPart >= 0 && size.QuadPart <= 64 * 1024 * 1024;
  if (ok) {
    out.resize(size_t(size.QuadPart));
    DWORD got = 0;
    ok = out.empty() || (ReadFile(h, out.data(), DWORD(out.size()), &got, nullptr) && got == out.size());
  }
  CloseHandle(h);
  return ok;
}

std::wstring FromAnsi(const std::string& s) {
  if (s.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_ACP, 0, s.c_str(), int(s.size()), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring w(size_t(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, s.c_str(), int(s.size()), &w[0], n);
  return w;
}

// The control file's lines without their line ends.
std::vector<std::string> Lines(const std::vector<uint8_t>& bytes) {
  std::vector<std::string> lines(1);
  for (uint8_t b : bytes) {
    if (b == '\n') lines.emplace_back();
    else if (b != '\r') lines.back().push_back(char(b));
  }
  return lines;
}

uint16_t U16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }

// The pages of an old-format file; false when the bytes are not one.
bool ParseOld(const std::vector<uint8_t>& b, DocumentData& doc) {
  if (b.size() < 6 || memcmp(b.data(), "QaR2", 4) != 0) return false;
  const uint16_t pages = U16(b, 4);
  if (pages < 1 || pages > 64) return false;
  size_t at = 6;
  for (uint16_t i = 0; i < pages; ++i) {
    if (b.size() - at < 6) return false;
    const uint16_t w = U16(b, at), h = U16(b, at + 2), dpi = U16(b, at + 4);
    at += 6;
    if (w < 1 || w > 4096 || h < 1 || h > 4096 || dpi < 1 || dpi > 2400) return false;
    const size_t rowBytes = (size_t(w) + 7) / 8, bytes = rowBytes * h;
    if (b.size() - at < bytes) return false;
    Raster r;
    if (!MakeRaster(r, w, h, dpi, dpi, kCodeBilevel) || r.pixels->size() != bytes) return false;
    memcpy(r.pixels->data(), b.data() + at, bytes);
    at += bytes;
    doc.pages.push_back(PageFromRaster(r));
  }
  return at == b.size();
}

int Convert(int argc, wchar_t** argv) {
  if (argc != 2) return kBadControl;
  std::vector<uint8_t> control;
  if (!ReadAll(argv[1], control)) return kBadControl;
  if (const wchar_t* echo = _wgetenv(L"QIVCVT2_ECHO")) {
    if (FILE* f = _wfopen(echo, L"wb")) {
      if (!control.empty()) fwrite(control.data(), 1, control.size(), f);
      fclose(f);
    }
    if (FILE* f = _wfopen((std::wstring(echo) + L".cmd").c_str(), L"wb")) {
      const wchar_t* cmd = GetCommandLineW();
      fwrite(cmd, sizeof(wchar_t), wcslen(cmd), f);
      fclose(f);
    }
  }
  const std::vector<std::string> lines = Lines(control);
  if (lines.size() != 3 || lines[0].empty() || lines[2].empty()) return kBadControl;
  const std::wstring destination = FromAnsi(lines[0]), source = FromAnsi(lines[2]);

  std::vector<uint8_t> old;
  DocumentData doc;
  if (!ReadAll(source.c_str(), old) || !ParseOld(old, doc)) return kBadSource;
  WinFileSystem fs(FILE_SHARE_READ);
  const std::u16string path(reinterpret_cast<const char16_t*>(destination.c_str()), destination.size());
  return SaveDocument(fs, path, doc, nullptr) == Status::kOk ? kDone : kWriteFailed;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  int code = Convert(argc, argv);
  if (const wchar_t* forced = _wgetenv(L"QIVCVT2_EXIT")) code = _wtoi(forced);
  return code;
}

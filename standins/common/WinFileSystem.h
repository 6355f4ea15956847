// The image store's file interface over Win32 files, for the stand-ins that read and write native
// documents (the store itself stays free of Win32 calls).
#pragma once
#include <windows.h>
#include <memory>
#include <string>
#include "QivFiles.h"

namespace qivstore_win {
using namespace qivstore;

// Owns the handle and closes it when destroyed. Each read carries its own offset, so calls do not
// depend on an earlier file position.
class WinReader : public FileReader {
 public:
  explicit WinReader(HANDLE h) : h_(h) {}
  ~WinReader() override { CloseHandle(h_); }
  // A failed size query also answers 0, the same as an empty file.
  uint64_t Size() override {
    LARGE_INTEGER s;
    return GetFileSizeEx(h_, &s) ? uint64_t(s.QuadPart) : 0;
  }
  bool ReadAt(uint64_t offset, void* buffer, size_t bytes) override {
    uint8_t* p = static_cast<uint8_t*>(buffer);
    while (bytes) {
      OVERLAPPED ov = {};
      // The 64-bit offset is split into two halves: 0x100000010 gives Offset 0x10 and OffsetHigh
      // 1.
      ov.Offset = DWORD(offset);
      ov.OffsetHigh = DWORD(offset >> 32);
      // ReadFile counts in a DWORD, so large requests go in pieces of at most 1 MiB: 0x280000
      // bytes take reads of 0x100000, 0x100000 and 0x80000 when each is filled.
      DWORD want = bytes > 0x100000 ? 0x100000 : DWORD(bytes), got = 0;
      // Reaching the end of the file early fails the whole call, though the buffer may already be
      // partly filled.
      if (!ReadFile(h_, p, want, &got, &ov) || got == 0) return false;
      p += got; bytes -= got; offset += got;
    }
    return true;
  }
 private:
  HANDLE h_;
};

class WinWriter : public FileWriter {
 public:
  explicit WinWriter(HANDLE h) : h_(h) {}
  ~WinWriter() override { if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_); }
  bool Write(const void* data, size_t bytes) override {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (bytes) {
      DWORD want = bytes > 0x100000 ? 0x100000 : DWORD(bytes), put = 0;
      // Zero bytes written counts as failure; otherwise the loop could repeat without progress.
      if (!WriteFile(h_, p, want, &put, nullptr) || put == 0) return false;
      p += put; bytes -= put;
    }
    return true;
  }
  bool Flush() override { return FlushFileBuffers(h_) != 0; }
  bool Close() override {
    HANDLE h = h_;
    // Cleared before closing so that the destructor does not close the handle a second time.
    h_ = INVALID_HANDLE_VALUE;
    return CloseHandle(h) != 0;
  }
 private:
  HANDLE h_;
};

// Relies on wchar_t being 16 bits on Windows; the pointer lasts only while the string lives
// unchanged.
inline const wchar_t* W(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

class WinFileSystem : public FileSystem {
 public:
  // readShare: how others may use a file while it is open for reading.
  explicit WinFileSystem(DWORD readShare) : readShare_(readShare) {}
  std::unique_ptr<FileReader> OpenRead(const std::u16string& path) override {
    HANDLE h = CreateFileW(W(path), GENERIC_READ, readShare_, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    return std::unique_ptr<FileReader>(new WinReader(h));
  }
  std::unique_ptr<FileWriter> CreateNew(const std::u16string& path) override {
    // CREATE_NEW fails if the path exists, and share mode 0 keeps other opens out until the writer
    // closes.
    HANDLE h = CreateFileW(W(path), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    return std::unique_ptr<FileWriter>(new WinWriter(h));
  }
  bool Replace(const std::u16string& from, const std::u16string& to) override {
    // Without MOVEFILE_COPY_ALLOWED, moving a file to another volume fails.
    return MoveFileExW(W(from), W(to), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  }
  bool Remove(const std::u16string& path) override { return DeleteFileW(W(path)) != 0; }
  // Directories count as existing too.
  bool Exists(const std::u16string& path) override { return GetFileAttributesW(W(path)) != INVALID_FILE_ATTRIBUTES; }

 private:
  DWORD readShare_;
};

}  // namespace qivstore_win

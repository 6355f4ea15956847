/*
 * Implements file access over an in-memory map, over a wrapper that makes one chosen operation
 * fail, and, outside Windows, over POSIX descriptors. File systems hand out readers and writers
 * that the caller owns, and report failure as null or false without a reason. In the memory and
 * POSIX versions CreateNew refuses an existing path while Replace overwrites its target, so
 * content can be written under a new name and then moved into place.
 */
#include "QivFiles.h"

#include <cstring>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#endif

namespace qivstore {

namespace {

// Shares ownership of the bytes, so it stays usable after Remove or Replace drops the map entry.
class MemoryReader : public FileReader {
 public:
  explicit MemoryReader(std::shared_ptr<std::vector<uint8_t>> data) : data_(std::move(data)) {}
  uint64_t Size() override { return data_->size(); }
  bool ReadAt(uint64_t offset, void* buffer, size_t bytes) override {
    // Compares by subtraction because offset + bytes could overflow. In a 10-byte file, 3 bytes at
    // offset 8 fail with nothing copied, while 0 bytes at offset 10 succeed.
    if (offset > data_->size() || bytes > data_->size() - offset) return false;
    if (bytes) std::memcpy(buffer, data_->data() + offset, bytes);
    return true;
  }
 private:
  std::shared_ptr<std::vector<uint8_t>> data_;
};

// Appends straight to the stored vector, so readers see the bytes before any Flush or Close.
class MemoryWriter : public FileWriter {
 public:
  explicit MemoryWriter(std::shared_ptr<std::vector<uint8_t>> data) : data_(std::move(data)) {}
  bool Write(const void* data, size_t bytes) override {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    data_->insert(data_->end(), p, p + bytes);
    return true;
  }
  bool Flush() override { return true; }
  bool Close() override { return true; }
 private:
  std::shared_ptr<std::vector<uint8_t>> data_;
};

// Keeps a reference to the file system that made it, which must outlive it. A faulted Write or
// Flush never reaches the inner writer.
class FaultyWriter : public FileWriter {
 public:
  FaultyWriter(FaultyFileSystem& fs, std::unique_ptr<FileWriter> inner) : fs_(fs), inner_(std::move(inner)) {}
  bool Write(const void* data, size_t bytes) override { return !fs_.Hit(kFaultWrite) && inner_->Write(data, bytes); }
  bool Flush() override { return !fs_.Hit(kFaultFlush) && inner_->Flush(); }
  bool Close() override {
    // The inner writer is closed first, so even a faulted Close releases the file. Hit is asked
    // before `ok`, so the fault is used up even if the inner close failed.
    bool ok = inner_->Close();
    return !fs_.Hit(kFaultClose) && ok;
  }
 private:
  FaultyFileSystem& fs_;
  std::unique_ptr<FileWriter> inner_;
};

}  // namespace

std::unique_ptr<FileReader> MemoryFileSystem::OpenRead(const std::u16string& path) {
  auto it = files.find(path);
  if (it == files.end()) return nullptr;
  return std::unique_ptr<FileReader>(new MemoryReader(it->second));
}

std::unique_ptr<FileWriter> MemoryFileSystem::CreateNew(const std::u16string& path) {
  if (files.count(path)) return nullptr;
  auto data = std::make_shared<std::vector<uint8_t>>();
  files[path] = data;
  return std::unique_ptr<FileWriter>(new MemoryWriter(data));
}

bool MemoryFileSystem::Replace(const std::u16string& from, const std::u16string& to) {
  auto it = files.find(from);
  if (it == files.end()) return false;
  // The data is held here before the erase invalidates the iterator. Erasing before storing also
  // keeps the file when both paths are equal.
  auto data = it->second;
  files.erase(it);
  files[to] = data;
  return true;
}

bool MemoryFileSystem::Remove(const std::u16string& path) { return files.erase(path) != 0; }
bool MemoryFileSystem::Exists(const std::u16string& path) { return files.count(path) != 0; }

// Only calls of the armed kind count down. With a countdown of 2, two pass, the third fails, and
// the fault is then disarmed.
bool FaultyFileSystem::Hit(int op) {
  if (op != op_) return false;
  if (countdown_ > 0) { --countdown_; return false; }
  op_ = kFaultNone;
  return true;
}

std::unique_ptr<FileWriter> FaultyFileSystem::CreateNew(const std::u16string& path) {
  // Tested before the inner call, so a faulted create leaves no file behind.
  if (Hit(kFaultCreate)) return nullptr;
  auto inner = inner_.CreateNew(path);
  if (!inner) return nullptr;
  return std::unique_ptr<FileWriter>(new FaultyWriter(*this, std::move(inner)));
}

bool FaultyFileSystem::Replace(const std::u16string& from, const std::u16string& to) {
  if (Hit(kFaultReplace)) return false;
  return inner_.Replace(from, to);
}

#ifndef _WIN32
namespace {

std::string ToUtf8(const std::u16string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    // Joins a surrogate pair into one code point: D83D DE00 becomes 1F600, written as F0 9F 98 80.
    // An unpaired surrogate is not rejected but encoded alone in three bytes.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    if (c < 0x80) out += char(c);
    else if (c < 0x800) { out += char(0xC0 | (c >> 6)); out += char(0x80 | (c & 0x3F)); }
    else if (c < 0x10000) { out += char(0xE0 | (c >> 12)); out += char(0x80 | ((c >> 6) & 0x3F)); out += char(0x80 | (c & 0x3F)); }
    else { out += char(0xF0 | (c >> 18)); out += char(0x80 | ((c >> 12) & 0x3F)); out += char(0x80 | ((c >> 6) & 0x3F)); out += char(0x80 | (c & 0x3F)); }
  }
  return out;
}

// Owns the descriptor. pread takes an explicit offset and leaves the file position alone, so reads
// don't depend on their order.
class PosixReader : public FileReader {
 public:
  explicit PosixReader(int fd) : fd_(fd) {}
  ~PosixReader() override { ::close(fd_); }
  uint64_t Size() override {
    struct stat st;
    // A failed fstat looks like an empty file.
    return fstat(fd_, &st) == 0 ? uint64_t(st.st_size) : 0;
  }
  bool ReadAt(uint64_t offset, void* buffer, size_t bytes) override {
    uint8_t* p = static_cast<uint8_t*>(buffer);
    while (bytes) {
      ssize_t n = ::pread(fd_, p, bytes, off_t(offset));
      // Short reads are continued by the loop; 0 means the end of the file came too early. The
      // buffer may be partly filled on failure.
      if (n <= 0) return false;
      p += n; bytes -= size_t(n); offset += uint64_t(n);
    }
    return true;
  }
 private:
  int fd_;
};

class PosixWriter : public FileWriter {
 public:
  explicit PosixWriter(int fd) : fd_(fd) {}
  // Closes the descriptor only if Close was not called, and then any error goes unreported.
  ~PosixWriter() override { if (fd_ >= 0) ::close(fd_); }
  bool Write(const void* data, size_t bytes) override {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (bytes) {
      ssize_t n = ::write(fd_, p, bytes);
      // Earlier rounds may already have written part of the data when this fails.
      if (n <= 0) return false;
      p += n; bytes -= size_t(n);
    }
    return true;
  }
  bool Flush() override { return ::fsync(fd_) == 0; }
  // fd_ is cleared before closing, so the destructor won't close the same number again, even after
  // an error.
  bool Close() override { int fd = fd_; fd_ = -1; return ::close(fd) == 0; }
 private:
  int fd_;
};

}  // namespace

std::unique_ptr<FileReader> PosixFileSystem::OpenRead(const std::u16string& path) {
  int fd = ::open(ToUtf8(path).c_str(), O_RDONLY);
  if (fd < 0) return nullptr;
  return std::unique_ptr<FileReader>(new PosixReader(fd));
}
std::unique_ptr<FileWriter> PosixFileSystem::CreateNew(const std::u16string& path) {
  // O_EXCL makes the existence check and the creation one atomic step.
  int fd = ::open(ToUtf8(path).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) return nullptr;
  return std::unique_ptr<FileWriter>(new PosixWriter(fd));
}
bool PosixFileSystem::Replace(const std::u16string& from, const std::u16string& to) {
  // rename replaces an existing target atomically, but fails when the paths are on different file
  // systems.
  return std::rename(ToUtf8(from).c_str(), ToUtf8(to).c_str()) == 0;
}
bool PosixFileSystem::Remove(const std::u16string& path) { return ::unlink(ToUtf8(path).c_str()) == 0; }
bool PosixFileSystem::Exists(const std::u16string& path) { return ::access(ToUtf8(path).c_str(), F_OK) == 0; }
#endif

}  // namespace qivstore

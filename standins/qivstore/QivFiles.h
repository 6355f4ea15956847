// The small file interface the store works through. The Windows DLL supplies one over Win32
// files; the native builds (tests, fuzzing) use the POSIX one or the in-memory one.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qivstore {

class FileReader {
 public:
  virtual ~FileReader() = default;
  virtual uint64_t Size() = 0;
  // Reads exactly `bytes` at `offset`; false when the file is shorter or a read fails.
  virtual bool ReadAt(uint64_t offset, void* buffer, size_t bytes) = 0;
};

class FileWriter {
 public:
  virtual ~FileWriter() = default;
  virtual bool Write(const void* data, size_t bytes) = 0;
  // Makes what was written durable on the medium.
  virtual bool Flush() = 0;
  virtual bool Close() = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual std::unique_ptr<FileReader> OpenRead(const std::u16string& path) = 0;
  // Creates a new file; fails when the name exists.
  virtual std::unique_ptr<FileWriter> CreateNew(const std::u16string& path) = 0;
  // Puts `from` in the place of `to` in one step, replacing `to` when it exists.
  virtual bool Replace(const std::u16string& from, const std::u16string& to) = 0;
  virtual bool Remove(const std::u16string& path) = 0;
  virtual bool Exists(const std::u16string& path) = 0;
};

// Files held in memory (fuzzing, tests).
class MemoryFileSystem : public FileSystem {
 public:
  std::unique_ptr<FileReader> OpenRead(const std::u16string& path) override;
  std::unique_ptr<FileWriter> CreateNew(const std::u16string& path) override;
  bool Replace(const std::u16string& from, const std::u16string& to) override;
  bool Remove(const std::u16string& path) override;
  bool Exists(const std::u16string& path) override;
  std::map<std::u16string, std::shared_ptr<std::vector<uint8_t>>> files;
};

// Passes every call to another file system, and fails the chosen operation once its countdown
// reaches 0. Operations: 1 create, 2 write, 3 flush, 4 close, 5 replace.
class FaultyFileSystem : public FileSystem {
 public:
  explicit FaultyFileSystem(FileSystem& inner) : inner_(inner) {}
  void FailAt(int op, int countdown) { op_ = op; countdown_ = countdown; }
  bool Hit(int op);
  std::unique_ptr<FileReader> OpenRead(const std::u16string& path) override { return inner_.OpenRead(path); }
  std::unique_ptr<FileWriter> CreateNew(const std::u16string& path) override;
  bool Replace(const std::u16string& from, const std::u16string& to) override;
  bool Remove(const std::u16string& path) override { return inner_.Remove(path); }
  bool Exists(const std::u16string& path) override { return inner_.Exists(path); }
 private:
  FileSystem& inner_;
  int op_ = 0;
  int countdown_ = 0;
};

enum FaultOp { kFaultNone = 0, kFaultCreate = 1, kFaultWrite = 2, kFaultFlush = 3, kFaultClose = 4, kFaultReplace = 5 };

#ifndef _WIN32
// Files of the host system (native builds); paths are converted to UTF-8.
class PosixFileSystem : public FileSystem {
 public:
  std::unique_ptr<FileReader> OpenRead(const std::u16string& path) override;
  std::unique_ptr<FileWriter> CreateNew(const std::u16string& path) override;
  bool Replace(const std::u16string& from, const std::u16string& to) override;
  bool Remove(const std::u16string& path) override;
  bool Exists(const std::u16string& path) override;
};
#endif

}  // namespace qivstore

// The operating system's file calls that several packages need, with their
// failures turned into error values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "errors/errors.hpp"
#include "platform/file.hpp"
#include "util/timestamp.hpp"

namespace dorvane::impl::filesystem::file {

// A failed system call on a path: the platform file layer's error, kept as
// the root cause of the errors built here so that callers can tell a missing
// path from other failures.
using PathError = platform::PathError;

error NewPathError(std::string op, std::string path, int code);
// The errno of the root cause when it is a PathError, else 0.
int Errno(const error& err);
// Whether the root cause says that the path (or one of its parents) does not
// exist.
bool IsNotExist(const error& err);

struct FileInfo {
  int64_t Size = 0;
  util::Time ModTime;  // in the local zone
  bool IsDir = false;
};

// An open read-only file. The helpers that take a file use only its name,
// the path with which it was opened. Closed when destroyed.
class File {
 public:
  File() = default;
  File(File&& other) noexcept = default;
  File& operator=(File&& other) noexcept = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  const std::string& Name() const { return name_; }
  bool IsOpen() const { return f_.IsOpen(); }
  // Status of the open file (not of whatever its path names now).
  errors::Result<FileInfo> Stat() const;
  // The same with the file's identity, for checks that it is still the
  // file that was opened.
  errors::Result<platform::FileStat> Identity() const { return f_.Stat(); }
  // Reads up to n bytes at offset off, leaving the file's position alone;
  // 0 at the end. The error is a bare PathError.
  errors::Result<size_t> ReadAt(char* buf, size_t n, int64_t off) const;
  // Reads up to n bytes from the file's position; 0 at the end.
  errors::Result<size_t> Read(char* buf, size_t n) { return f_.Read(buf, n); }
  error Close();

 private:
  friend errors::Result<File> Open(const std::string& path);
  File(platform::FileHandle f, std::string name) : f_(std::move(f)), name_(std::move(name)) {}
  platform::FileHandle f_;
  std::string name_;
};

// Opens a regular file read-only without ever blocking and without following
// a link at the last element: a link, a FIFO, a device or a directory is
// refused, since reading one could send another file's bytes, wait or go on
// forever. The error is a bare PathError; callers wrap it.
errors::Result<File> Open(const std::string& path);
inline errors::Result<File> OpenRegular(const std::string& path) { return Open(path); }
// Status of a path, following links. The error is a bare PathError.
errors::Result<FileInfo> Stat(const std::string& path);

// Deletes the file. Op "file.Remove".
error Remove(const std::string& path);
// True when the path exists and is not a directory. A status query that
// fails for another reason than absence (access denied) answers true: the
// caller's next step on the path then reports the real failure.
bool Exists(const std::string& path);
// Creates a file that must not exist yet (exclusive) and writes the content.
// A file that was created but could not be written or closed in full is
// removed again: nothing half-made stays behind. Op "file.NewFile".
error NewFile(std::string_view content, const std::string& path);
// The whole content of a regular file (never through a link), at most
// maxBytes. Op "file.ReadFile".
errors::Result<std::string> ReadFile(const std::string& path, int64_t maxBytes = int64_t{64} << 20);
// Marks the file hidden through the platform layer. Op "file.HideFile".
error HideFile(const std::string& path);

}  // namespace dorvane::impl::filesystem::file

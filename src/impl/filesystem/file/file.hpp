// The operating system's file calls that several packages need, with their
// failures turned into error values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "errors/errors.hpp"
#include "util/timestamp.hpp"

namespace dorvane::impl::filesystem::file {

// A failed system call on a path. Kept as the root cause of the errors built
// here so that callers can tell a missing path from other failures.
class PathError final : public errors::Base {
 public:
  PathError(std::string op, std::string path, int code);
  // "open /srv/notas/a.xml: No such file or directory"
  std::string Text() const override;
  const std::string& Path() const { return path_; }
  int Errno() const { return code_; }

 private:
  std::string op_;
  std::string path_;
  int code_;
};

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
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  const std::string& Name() const { return name_; }
  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  // Status of the open file (not of whatever its path names now).
  errors::Result<FileInfo> Stat() const;
  // Reads up to n bytes at offset off, leaving the file's position alone;
  // 0 at the end. The error is a bare PathError.
  errors::Result<size_t> ReadAt(char* buf, size_t n, int64_t off) const;
  error Close();

 private:
  friend errors::Result<File> Open(const std::string& path);
  friend errors::Result<File> OpenRegular(const std::string& path);
  File(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  int fd_ = -1;
  std::string name_;
};

// Opens a file read-only. The error is a bare PathError; callers wrap it.
errors::Result<File> Open(const std::string& path);
// Opens a regular file read-only without ever blocking: a FIFO, a device or
// a directory (also behind a link) is refused, since reading one could wait
// or go on forever. The error is a bare PathError.
errors::Result<File> OpenRegular(const std::string& path);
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
// The whole content. Op "file.ReadFile".
errors::Result<std::string> ReadFile(const std::string& path);
// Marks the file hidden through the platform layer. Op "file.HideFile".
error HideFile(const std::string& path);

}  // namespace dorvane::impl::filesystem::file

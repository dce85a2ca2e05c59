// The one file layer of both programs: every open, create, replace, folder
// creation and folder listing goes through here, so that the rules that keep
// the service's privileges from being turned against the machine hold in one
// place:
//
//  - a file is opened for reading without following a link at its last
//    element, and only when it is a regular file (never a FIFO or a device,
//    whose read could block or never end);
//  - a new file is created exclusively, never through a link;
//  - a file is replaced atomically: a temporary file in the same folder,
//    written, flushed, renamed over the target, and the folder flushed, so a
//    crash leaves the old content or the new, never a torn one;
//  - folders are walked and created component by component from a trusted
//    base without following links;
//  - whole-file reads are bounded.
//
//   auto [f, err] = platform::OpenRead(path);       // no link, regular only
//   auto [st, serr] = f.Stat();                     // identity, size, times
//   auto [text, rerr] = platform::ReadAll(path, 1 << 20);
//   platform::ReplaceFile(path, content, 0600);     // atomic, durable
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.hpp"

// <windows.h> makes ReplaceFile a macro for ReplaceFileW: in a unit that
// included it first, this header would declare, and callers would call,
// another name.
#ifdef ReplaceFile
#undef ReplaceFile
#endif

namespace dorvane::platform {

// A failed system call on a path; the root cause of the layer's errors, so
// that callers can tell a missing path from other failures.
class PathError final : public errors::Base {
 public:
  // `code` is an errno value on every system; on Windows `systemCode` is the
  // Win32 error it was mapped from (0 when the layer judged the case itself).
  PathError(std::string op, std::string path, int code, unsigned long systemCode = 0);
  // "open /srv/notas/a.xml: No such file or directory"; on Windows the
  // system's own message for the Win32 error.
  std::string Text() const override;
  const std::string& Path() const { return path_; }
  // The POSIX error number (ENOENT, EEXIST, EACCES...), also on Windows.
  int Errno() const { return code_; }
  // The Win32 error behind Errno on Windows; 0 on POSIX.
  unsigned long SystemCode() const { return systemCode_; }

 private:
  std::string op_;
  std::string path_;
  int code_;
  unsigned long systemCode_;
};

error NewPathError(std::string op, std::string path, int code);
// The POSIX error number of the root cause when it is a PathError, else 0.
int ErrnoOf(const error& err);
// Whether the root cause says that the path (or one of its parents) does not
// exist.
bool IsNotExist(const error& err);
// Whether the root cause says that a link, or something that is not a
// regular file or folder, stood where one was expected.
bool IsRefusedKind(const error& err);

enum class FileType { Regular, Directory, Link, Other };

// The system's own handle of an open file: a descriptor on POSIX, a HANDLE
// on Windows. Both fit in intptr_t, and -1 means none on both (it is
// INVALID_HANDLE_VALUE on Windows).
using NativeHandle = intptr_t;
inline constexpr NativeHandle kNoHandle = -1;

// What the system says of a file. Times are seconds and nanoseconds since
// 1970 (UTC); the identity (device and inode, or volume and file ID) tells
// whether two opens met the same file.
struct FileStat {
  FileType Type = FileType::Other;
  int64_t Size = 0;
  int64_t MtimeSec = 0;
  int32_t MtimeNsec = 0;
  int64_t CtimeSec = 0;
  int32_t CtimeNsec = 0;
  uint64_t Device = 0;
  uint64_t Inode = 0;

  bool SameFile(const FileStat& o) const { return Device == o.Device && Inode == o.Inode; }
};

// An open file; closed when destroyed.
class FileHandle {
 public:
  FileHandle() = default;
  ~FileHandle();
  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  bool IsOpen() const { return handle_ != kNoHandle; }
  // The path it was opened with, for messages.
  const std::string& Name() const { return name_; }
  errors::Result<FileStat> Stat() const;
  // Up to n bytes at offset off, leaving the position alone; 0 at the end.
  errors::Result<size_t> ReadAt(char* buf, size_t n, int64_t off) const;
  // Up to n bytes from the current position; 0 at the end.
  errors::Result<size_t> Read(char* buf, size_t n);
  // All of data, or an error.
  error Write(std::string_view data);
  // Flushes what was written to the disk.
  error Sync();
  error Close();

 private:
  friend class FileOps;
  FileHandle(NativeHandle h, std::string name) : handle_(h), name_(std::move(name)) {}
  NativeHandle handle_ = kNoHandle;
  std::string name_;
};

// Opens a file for reading. A link at the last element, a folder, a FIFO or
// a device is refused (a FIFO is never waited for).
errors::Result<FileHandle> OpenRead(const std::string& path);
// Creates a new file for writing; fails when anything (a link too) already
// has the name. `mode` applies where the system has modes (less the umask).
errors::Result<FileHandle> CreateExclusive(const std::string& path, unsigned mode = 0666);
// Opens a file for appending, creating it when missing; a link or anything
// but a regular file at the name is refused.
errors::Result<FileHandle> OpenAppend(const std::string& path, unsigned mode = 0644);

// The whole content of a file opened as OpenRead does; more than maxBytes is
// an error.
errors::Result<std::string> ReadAll(const std::string& path, int64_t maxBytes);

// A file written under a temporary name beside its target and renamed into
// place by Commit; destroyed without Commit it is removed. The temporary name
// starts with ".dorvane-" and ends with ".tmp" (stale ones are removable by
// that pattern).
class AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile();
  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Starts the file that will replace `path`.
  static errors::Result<AtomicFile> Create(const std::string& path, unsigned mode = 0666);
  error Write(std::string_view data);
  // Flushes the content (when `sync`), renames it over the target (a link
  // there is replaced, never written through) and, when `sync`, flushes the
  // folder so that the new name survives a power cut. On Windows a target
  // that another program holds open is replaced only where the system renames
  // by the POSIX rule (Windows 10 1607 and later, on NTFS); elsewhere the
  // commit fails with EACCES and the old content stays.
  error Commit(bool sync = true);
  // Removes the temporary file.
  void Abort();
  const std::string& TempPath() const { return tmp_; }

 private:
  friend class FileBatch;
  FileHandle file_;
  std::string tmp_;
  std::string target_;
  std::string dir_;
};

// Files replaced together, made durable in one go: Add writes each under a
// temporary name beside its target; Commit flushes them all to the disk (on
// Linux one syncfs per file system instead of one fsync per file), renames
// each into place and flushes the names. No file takes its place before its
// bytes are on the disk. Temporary files not committed go with the batch.
class FileBatch {
 public:
  FileBatch() = default;
  FileBatch(const FileBatch&) = delete;
  FileBatch& operator=(const FileBatch&) = delete;

  // Writes `content` for `path` (which AtomicFile rules apply to).
  error Add(const std::string& path, std::string_view content, unsigned mode = 0666);
  // One error per file added, in the order of Add: nil when it is in place
  // and durable. The batch is empty afterwards.
  std::vector<error> Commit();
  size_t Size() const { return files_.size(); }

 private:
  std::vector<AtomicFile> files_;
};

// Replaces the file at `path` with `content` as AtomicFile does.
error ReplaceFile(const std::string& path, std::string_view content, unsigned mode = 0666, bool sync = true);

// Flushes a folder's entries (a new or renamed name) to the disk.
// Nothing to do on Windows, where NTFS journals the names.
error SyncDir(const std::string& path);

// The status of a path; Lstat does not follow a link at the last element.
errors::Result<FileStat> Stat(const std::string& path);
errors::Result<FileStat> Lstat(const std::string& path);

// Deletes a file (a link itself, never what it names).
error RemoveFile(const std::string& path);
// Renames within one file system, replacing the target (a link there is
// replaced itself).
error Rename(const std::string& from, const std::string& to);

// Creates `path` and its missing parents with `mode` (less the umask; no
// modes on Windows). Every existing component must be a folder; a link among
// them is followed only when it is the trusted part given as `base` (a prefix
// of `path`), so a link planted below `base` stops the call with a refusal.
// On Windows "\" and "/" both separate, and a volume ("C:",
// "\\server\share") is never created.
error MkdirAll(const std::string& path, unsigned mode = 0755, const std::string& base = "");

struct DirEntry {
  std::string Name;
  FileType Type = FileType::Other;  // of the entry itself (a link is Link)
};

// The entries of a folder (without "." and ".."), in no particular order.
// The folder itself may be reached through a link only when followLink is
// set (a watched folder may be one; a folder met below it may not).
errors::Result<std::vector<DirEntry>> ListDir(const std::string& path, bool followLink = true);

// Takes an exclusive lock on the file at `path` (created when missing) for
// as long as the process lives or until Unlock; fails at once (EWOULDBLOCK)
// when another process, or another lock of this one, holds it.
class FileLock {
 public:
  FileLock() = default;
  ~FileLock();
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  static errors::Result<FileLock> Acquire(const std::string& path);
  void Unlock();
  bool Held() const { return handle_ != kNoHandle; }

 private:
  NativeHandle handle_ = kNoHandle;
};

}  // namespace dorvane::platform

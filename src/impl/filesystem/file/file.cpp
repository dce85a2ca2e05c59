#include "impl/filesystem/file/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/platform.hpp"

namespace dorvane::impl::filesystem::file {

PathError::PathError(std::string op, std::string path, int code)
    : op_(std::move(op)), path_(std::move(path)), code_(code) {}

std::string PathError::Text() const {
  return op_ + " " + path_ + ": " + std::system_category().message(code_);
}

error NewPathError(std::string op, std::string path, int code) {
  return error(std::make_shared<const PathError>(std::move(op), std::move(path), code));
}

int Errno(const error& err) {
  auto root = errors::GetRootError(err);
  if (auto* pe = dynamic_cast<const PathError*>(root.get())) return pe->Errno();
  return 0;
}

bool IsNotExist(const error& err) {
  int code = Errno(err);
  return code == ENOENT || code == ENOTDIR;
}

namespace {

// A path with a NUL would silently name a shorter path in the C calls.
bool hasNul(const std::string& path) { return path.find('\0') != std::string::npos; }

FileInfo infoOf(const struct stat& st) {
  FileInfo fi;
  fi.Size = static_cast<int64_t>(st.st_size);
  fi.ModTime =
      util::Time::FromUnix(st.st_mtim.tv_sec, static_cast<int32_t>(st.st_mtim.tv_nsec)).Local();
  fi.IsDir = S_ISDIR(st.st_mode);
  return fi;
}

int openRetry(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

error writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return NewPathError("write", path, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

File::File(File&& other) noexcept : fd_(other.fd_), name_(std::move(other.name_)) {
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    name_ = std::move(other.name_);
    other.fd_ = -1;
  }
  return *this;
}

errors::Result<FileInfo> File::Stat() const {
  struct stat st {};
  if (fd_ < 0) return {{}, NewPathError("stat", name_, EBADF)};
  if (::fstat(fd_, &st) != 0) return {{}, NewPathError("stat", name_, errno)};
  return {infoOf(st), {}};
}

errors::Result<size_t> File::ReadAt(char* buf, size_t n, int64_t off) const {
  if (fd_ < 0) return {0, NewPathError("read", name_, EBADF)};
  for (;;) {
    ssize_t r = ::pread(fd_, buf, n, static_cast<off_t>(off));
    if (r >= 0) return {static_cast<size_t>(r), {}};
    if (errno != EINTR) return {0, NewPathError("read", name_, errno)};
  }
}

error File::Close() {
  if (fd_ < 0) return NewPathError("close", name_, EBADF);
  int rc = ::close(fd_);
  fd_ = -1;
  if (rc != 0) return NewPathError("close", name_, errno);
  return {};
}

errors::Result<File> Open(const std::string& path) {
  if (hasNul(path)) return {{}, NewPathError("open", path, EINVAL)};
  int fd = openRetry(path.c_str(), O_RDONLY);
  if (fd < 0) return {{}, NewPathError("open", path, errno)};
  return {File(fd, path), {}};
}

errors::Result<File> OpenRegular(const std::string& path) {
  if (hasNul(path)) return {{}, NewPathError("open", path, EINVAL)};
  // Without O_NONBLOCK the open of a FIFO waits for a writer; the type is
  // judged on the open descriptor, so a swap after a check cannot slip by.
  int fd = openRetry(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return {{}, NewPathError("open", path, errno)};
  File f(fd, path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {{}, NewPathError("open", path, errno)};
  if (!S_ISREG(st.st_mode)) return {{}, NewPathError("open", path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL)};
  return {std::move(f), {}};
}

errors::Result<FileInfo> Stat(const std::string& path) {
  if (hasNul(path)) return {{}, NewPathError("stat", path, EINVAL)};
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {{}, NewPathError("stat", path, errno)};
  return {infoOf(st), {}};
}

error Remove(const std::string& path) {
  if (hasNul(path))
    return errors::E(errors::Op("file.Remove"), NewPathError("remove", path, EINVAL));
  if (::unlink(path.c_str()) != 0)
    return errors::E(errors::Op("file.Remove"), NewPathError("remove", path, errno));
  return {};
}

bool Exists(const std::string& path) {
  auto [info, err] = Stat(path);
  if (err) return !IsNotExist(err);
  return !info.IsDir;
}

error NewFile(std::string_view content, const std::string& path) {
  const errors::Op op("file.NewFile");
  if (hasNul(path)) {
    return errors::E(op,
                     errors::ConcatErrors(NewPathError("open", path, EINVAL),
                                          errors::New("an error occurred while open the file")));
  }
  int fd = openRetry(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
  if (fd < 0) {
    return errors::E(op,
                     errors::ConcatErrors(NewPathError("open", path, errno),
                                          errors::New("an error occurred while open the file")));
  }
  if (auto err = writeAll(fd, content, path)) {
    ::close(fd);
    ::unlink(path.c_str());
    return errors::E(
        op, errors::ConcatErrors(err, errors::New("an error occurred while write the file")));
  }
  if (::close(fd) != 0) {
    int code = errno;
    // Even with every byte written, a failed close may mean the content
    // never reached the disk; a file that looks complete must not stay.
    ::unlink(path.c_str());
    return errors::E(op,
                     errors::ConcatErrors(NewPathError("close", path, code),
                                          errors::New("an error occurred while close the file")));
  }
  return {};
}

errors::Result<std::string> ReadFile(const std::string& path) {
  const errors::Op op("file.ReadFile");
  auto [f, err] = Open(path);
  if (err) return {{}, errors::E(op, err)};
  std::string out;
  char buf[64 * 1024];
  // A file too large for memory is an error of this read, not an exception
  // that would unwind the caller's task.
  try {
    if (auto [info, serr] = f.Stat(); !serr && info.Size > 0) out.reserve(static_cast<size_t>(info.Size));
    for (;;) {
      ssize_t n = ::read(f.Fd(), buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        return {{}, errors::E(op, NewPathError("read", path, errno))};
      }
      if (n == 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
  } catch (const std::exception&) {
    return {{}, errors::E(op, NewPathError("read", path, ENOMEM))};
  }
  return {std::move(out), {}};
}

error HideFile(const std::string& path) {
  // The wide-character form that Windows needs cannot hold a NUL.
  if (hasNul(path)) return errors::E(errors::Op("file.HideFile"), errors::New("invalid argument"));
  return errors::E(errors::Op("file.HideFile"), platform::HideFile(path));
}

}  // namespace dorvane::impl::filesystem::file

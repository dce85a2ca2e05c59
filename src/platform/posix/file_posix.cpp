/*
 * Carries out file operations through POSIX calls, turning failures into PathError values that
 * hold an errno. Reads, appends and locks pass through openRegular, which judges the file kind on
 * the opened descriptor. AtomicFile writes a temporary file and renames it over the target;
 * FileBatch does so for many files, flushing whole file systems before and after the renames. A
 * nonempty tmp_ marks a temporary file still to be removed, and a handle other than kNoHandle a
 * descriptor still to be closed.
 */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

#include "platform/file.hpp"
#include "platform/platform.hpp"

namespace dorvane::platform {

PathError::PathError(std::string op, std::string path, int code, unsigned long systemCode)
    : op_(std::move(op)), path_(std::move(path)), code_(code), systemCode_(systemCode) {}

std::string PathError::Text() const { return op_ + " " + path_ + ": " + std::system_category().message(code_); }

error NewPathError(std::string op, std::string path, int code) {
  return error(std::make_shared<const PathError>(std::move(op), std::move(path), code));
}

// Yields 0 for a nil error or one of another kind, so 0 means "no errno known", not success.
int ErrnoOf(const error& err) {
  auto root = errors::GetRootError(err);
  if (auto* pe = dynamic_cast<const PathError*>(root.get())) return pe->Errno();
  return 0;
}

bool IsNotExist(const error& err) {
  int code = ErrnoOf(err);
  // ENOTDIR counts too: below a regular file "/srv/a.xml" the path "/srv/a.xml/b" cannot exist.
  return code == ENOENT || code == ENOTDIR;
}

bool IsRefusedKind(const error& err) {
  int code = ErrnoOf(err);
  // ELOOP is what Linux gives for a link opened with O_NOFOLLOW; EISDIR and EINVAL are also
  // openRegular's own answers for a folder and for other kinds.
  return code == ELOOP || code == EMLINK || code == EINVAL || code == EISDIR;
}

// Friend of FileHandle: builds handles from descriptors.
class FileOps {
 public:
  // The handle takes over the descriptor and closes it when destroyed, so the caller must not
  // close it as well.
  static FileHandle make(int fd, std::string name) { return FileHandle(fd, std::move(name)); }
  // Only lends the descriptor: `f` still owns it, and the number is good no longer than `f` stays
  // open.
  static int fd(const FileHandle& f) { return static_cast<int>(f.handle_); }
};

namespace {

// The descriptor kept in a NativeHandle.
int fdOf(NativeHandle h) { return static_cast<int>(h); }

// A std::string may hold a NUL, but c_str() ends there for the kernel: "a.txt", NUL, ".bak" would
// act on "a.txt" while messages showed the longer name.
bool hasNul(const std::string& path) { return path.find('\0') != std::string::npos; }

FileType typeOf(mode_t m) {
  if (S_ISREG(m)) return FileType::Regular;
  if (S_ISDIR(m)) return FileType::Directory;
  if (S_ISLNK(m)) return FileType::Link;
  return FileType::Other;
}

FileStat statOf(const struct stat& st) {
  FileStat s;
  s.Type = typeOf(st.st_mode);
  s.Size = static_cast<int64_t>(st.st_size);
  s.MtimeSec = static_cast<int64_t>(st.st_mtim.tv_sec);
  s.MtimeNsec = static_cast<int32_t>(st.st_mtim.tv_nsec);
  s.CtimeSec = static_cast<int64_t>(st.st_ctim.tv_sec);
  s.CtimeNsec = static_cast<int32_t>(st.st_ctim.tv_nsec);
  s.Device = static_cast<uint64_t>(st.st_dev);
  s.Inode = static_cast<uint64_t>(st.st_ino);
  return s;
}

// Opens relative to `dirfd`, starting again when a signal interrupts the call. O_CLOEXEC is added
// here so that a program started by exec does not inherit the descriptor. On failure the result is
// negative and errno is still that of openat.
int openRetry(int dirfd, const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(dirfd, path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The folder part of a path ("." when it has none) and its last element.
void splitPath(const std::string& path, std::string& dir, std::string& base) {
  // "/srv/a.xml" gives "/srv" and "a.xml"; "/a.xml" gives "/" and "a.xml"; "/srv/" gives "/srv"
  // and an empty last element, which AtomicFile::Create refuses.
  size_t cut = path.rfind('/');
  if (cut == std::string::npos) {
    dir = ".";
    base = path;
  } else {
    dir = cut == 0 ? "/" : path.substr(0, cut);
    base = path.substr(cut + 1);
  }
}

// Opens a regular file without following a link at its last element and
// without waiting on a FIFO; the kind is judged on the open descriptor, so a
// swap after a check cannot slip by.
errors::Result<FileHandle> openRegular(const std::string& path, int flags, mode_t mode, const char* op) {
  if (hasNul(path)) return {{}, NewPathError(op, path, EINVAL)};
  // O_NONBLOCK lets the open of a FIFO return at once, and O_NOCTTY keeps a terminal from becoming
  // the controlling one before its kind is known.
  int fd = openRetry(AT_FDCWD, path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, mode);
  if (fd < 0) return {{}, NewPathError(op, path, errno)};
  // From here `f` owns the descriptor, so the early returns below close it.
  FileHandle f = FileOps::make(fd, path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {{}, NewPathError(op, path, errno)};
  if (!S_ISREG(st.st_mode)) return {{}, NewPathError(op, path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL)};
  int fl = ::fcntl(fd, F_GETFL);
  // The flag was needed only for the open; later reads and writes get the ordinary blocking mode.
  if (fl >= 0) (void)::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return {std::move(f), {}};
}

std::string randomSuffix() {
  // Six bytes become twelve hex digits, the high half first: 0x3f adds "3f". The name need not be
  // unique, since the exclusive create notices a clash and AtomicFile::Create draws another.
  uint8_t rnd[6] = {};
  (void)SecureRandom(rnd, sizeof rnd);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (uint8_t b : rnd) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

}  // namespace

// ---- FileHandle ----

FileHandle::~FileHandle() {
  // A failure of close is dropped here; a caller that needs to know of it calls Close first.
  if (handle_ != kNoHandle) ::close(fdOf(handle_));
}

FileHandle::FileHandle(FileHandle&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)), name_(std::move(other.name_)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its number as if it
  // were open.
  if (this != &other) {
    if (handle_ != kNoHandle) ::close(fdOf(handle_));
    handle_ = std::exchange(other.handle_, kNoHandle);
    name_ = std::move(other.name_);
  }
  return *this;
}

errors::Result<FileStat> FileHandle::Stat() const {
  struct stat st {};
  if (handle_ == kNoHandle) return {{}, NewPathError("stat", name_, EBADF)};
  if (::fstat(fdOf(handle_), &st) != 0) return {{}, NewPathError("stat", name_, errno)};
  return {statOf(st), {}};
}

errors::Result<size_t> FileHandle::ReadAt(char* buf, size_t n, int64_t off) const {
  if (handle_ == kNoHandle) return {0, NewPathError("read", name_, EBADF)};
  for (;;) {
    // pread may give fewer than n bytes before the end of the file, so a caller that needs them
    // all must loop until it has them or gets 0.
    ssize_t r = ::pread(fdOf(handle_), buf, n, static_cast<off_t>(off));
    if (r >= 0) return {static_cast<size_t>(r), {}};
    if (errno != EINTR) return {0, NewPathError("read", name_, errno)};
  }
}

errors::Result<size_t> FileHandle::Read(char* buf, size_t n) {
  if (handle_ == kNoHandle) return {0, NewPathError("read", name_, EBADF)};
  for (;;) {
    ssize_t r = ::read(fdOf(handle_), buf, n);
    if (r >= 0) return {static_cast<size_t>(r), {}};
    if (errno != EINTR) return {0, NewPathError("read", name_, errno)};
  }
}

error FileHandle::Write(std::string_view data) {
  if (handle_ == kNoHandle) return NewPathError("write", name_, EBADF);
  while (!data.empty()) {
    // write may take only part of the data: of 100 bytes with 60 taken, the next turn offers the
    // remaining 40. After an error the earlier parts stay in the file.
    ssize_t n = ::write(fdOf(handle_), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return NewPathError("write", name_, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

error FileHandle::Sync() {
  if (handle_ == kNoHandle) return NewPathError("sync", name_, EBADF);
  if (::fsync(fdOf(handle_)) != 0) return NewPathError("sync", name_, errno);
  return {};
}

error FileHandle::Close() {
  if (handle_ == kNoHandle) return NewPathError("close", name_, EBADF);
  // The handle is emptied before the result is known, so neither a second Close nor the destructor
  // closes the number again. EINTR counts as closed because Linux has released the descriptor by
  // then; a retry could hit one that another thread has just been given.
  int rc = ::close(fdOf(std::exchange(handle_, kNoHandle)));
  if (rc != 0 && errno != EINTR) return NewPathError("close", name_, errno);
  return {};
}

// ---- opening ----

errors::Result<FileHandle> OpenRead(const std::string& path) { return openRegular(path, O_RDONLY, 0, "open"); }

// Needs no check of the kind as openRegular does: when O_EXCL succeeds, the file has just been
// made by this call.
errors::Result<FileHandle> CreateExclusive(const std::string& path, unsigned mode) {
  if (hasNul(path)) return {{}, NewPathError("open", path, EINVAL)};
  // O_EXCL fails on any existing name, a dangling link included.
  int fd = openRetry(AT_FDCWD, path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, static_cast<mode_t>(mode));
  if (fd < 0) return {{}, NewPathError("open", path, errno)};
  return {FileOps::make(fd, path), {}};
}

errors::Result<FileHandle> OpenAppend(const std::string& path, unsigned mode) {
  // With O_APPEND the system places each write at the current end of the file, even when another
  // process has added to it. `mode` counts only when the file is created.
  return openRegular(path, O_WRONLY | O_APPEND | O_CREAT, static_cast<mode_t>(mode), "open");
}

errors::Result<std::string> ReadAll(const std::string& path, int64_t maxBytes) {
  auto [f, err] = OpenRead(path);
  if (err) return {{}, err};
  std::string out;
  // Running out of memory in reserve or append comes back as ENOMEM instead of leaving as an
  // exception.
  try {
    // The size is only a hint that saves reallocations: the file may grow or shrink meanwhile, so
    // the limit is enforced on the bytes really read.
    if (auto [st, serr] = f.Stat(); !serr && st.Size > 0 && st.Size <= maxBytes) {
      out.reserve(static_cast<size_t>(st.Size));
    }
    char buf[64 * 1024];
    for (;;) {
      auto [n, rerr] = f.Read(buf, sizeof buf);
      if (rerr) return {{}, rerr};
      if (n == 0) break;
      // Checked before appending, so `out` stays within the limit. With a limit of 100000, a file
      // of 100001 bytes read as 65536 and then 34465 fails on the second piece, while one of
      // exactly 100000 passes.
      if (static_cast<int64_t>(out.size() + n) > maxBytes) return {{}, NewPathError("read", path, EFBIG)};
      out.append(buf, n);
    }
  } catch (const std::exception&) {
    return {{}, NewPathError("read", path, ENOMEM)};
  }
  return {std::move(out), {}};
}

// ---- AtomicFile ----

AtomicFile::~AtomicFile() { Abort(); }

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : file_(std::move(other.file_)),
      tmp_(std::exchange(other.tmp_, std::string())),
      target_(std::move(other.target_)),
      dir_(std::move(other.dir_)) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    // The temporary file held so far is removed first; once tmp_ is overwritten, nothing would
    // know its name.
    Abort();
    file_ = std::move(other.file_);
    tmp_ = std::exchange(other.tmp_, std::string());
    target_ = std::move(other.target_);
    dir_ = std::move(other.dir_);
  }
  return *this;
}

errors::Result<AtomicFile> AtomicFile::Create(const std::string& path, unsigned mode) {
  if (hasNul(path) || path.empty()) return {{}, NewPathError("open", path, EINVAL)};
  AtomicFile a;
  std::string base;
  splitPath(path, a.dir_, base);
  // A path ending in "/" names a folder, which a file cannot replace.
  if (base.empty()) return {{}, NewPathError("open", path, EISDIR)};
  a.target_ = path;
  // Only a name clash is worth another draw; another failure, such as a missing folder, would
  // repeat and is returned at once.
  for (int attempt = 0; attempt < 16; ++attempt) {
    // For the root the folder text is left out, giving "/.dorvane-" and not "//.dorvane-" at the
    // start.
    std::string tmp = (a.dir_ == "/" ? "" : a.dir_) + "/.dorvane-" + randomSuffix() + ".tmp";
    if (a.dir_ == "." && path.find('/') == std::string::npos) tmp = tmp.substr(1);
    auto [f, err] = CreateExclusive(tmp, mode);
    if (!err) {
      a.file_ = std::move(f);
      a.tmp_ = tmp;
      return {std::move(a), {}};
    }
    if (ErrnoOf(err) != EEXIST) return {{}, err};
  }
  return {{}, NewPathError("open", path, EEXIST)};
}

error AtomicFile::Write(std::string_view data) { return file_.Write(data); }

error AtomicFile::Commit(bool sync) {
  // An empty tmp_ means there is nothing to commit: never created, moved away, already committed
  // or aborted.
  if (tmp_.empty()) return NewPathError("rename", target_, EBADF);
  error err;
  // The content is flushed before the rename, or a crash could leave the new name over missing
  // bytes. Each later step runs only when the earlier ones succeeded.
  if (sync) err = file_.Sync();
  if (!err) err = file_.Close();
  if (!err && ::rename(tmp_.c_str(), target_.c_str()) != 0) err = NewPathError("rename", target_, errno);
  if (err) {
    // The temporary file goes and the target keeps its old content.
    Abort();
    return err;
  }
  // The temporary name is gone after the rename; clearing it stops the destructor from trying to
  // unlink it. An error from SyncDir below therefore means that the new content is in place but
  // its name may not survive a power cut.
  tmp_.clear();
  if (sync) return SyncDir(dir_);
  return {};
}

void AtomicFile::Abort() {
  // Makes repeated calls harmless, and lets the destructor call Abort on a committed or moved-from
  // object.
  if (tmp_.empty()) return;
  if (file_.IsOpen()) (void)file_.Close();
  (void)::unlink(tmp_.c_str());
  tmp_.clear();
}

namespace {

// Flushes the file system of each folder of `dirs`, once per file system;
// one error per folder, nil when its file system was flushed.
std::vector<error> syncFileSystems(const std::vector<std::string>& dirs) {
  std::vector<error> out(dirs.size());
  // The file systems flushed so far, by device number, each with its outcome.
  std::vector<std::pair<dev_t, error>> done;
  for (size_t i = 0; i < dirs.size(); ++i) {
    int fd = openRetry(AT_FDCWD, dirs[i].c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
      out[i] = NewPathError("open", dirs[i], errno);
      continue;
    }
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    // Two folders on one device cost one syncfs: the second copies the first's outcome, an error
    // included, which then names the first folder. When fstat failed the device is unknown, so the
    // folder matches nothing and is flushed on its own.
    auto flushed = std::find_if(done.begin(), done.end(), [&](const auto& d) { return known && d.first == st.st_dev; });
    if (flushed != done.end()) {
      out[i] = flushed->second;
    } else {
      if (::syncfs(fd) != 0) out[i] = NewPathError("sync", dirs[i], errno);
      if (known) done.emplace_back(st.st_dev, out[i]);
    }
    ::close(fd);
  }
  return out;
}

}  // namespace

error FileBatch::Add(const std::string& path, std::string_view content, unsigned mode) {
  auto [f, err] = AtomicFile::Create(path, mode);
  if (err) return err;
  // On an early return `f` is destroyed and takes its temporary file along; files added before
  // stay in the batch.
  if (auto werr = f.Write(content)) return werr;
  // Closed now: a batch of thousands must not hold a descriptor each. The
  // temporary name stays, and the file goes with the batch unless committed.
  if (auto cerr = f.file_.Close()) return cerr;
  files_.push_back(std::move(f));
  return {};
}

std::vector<error> FileBatch::Commit() {
  // Taken out of the member at once, so the batch is empty whatever happens below and the
  // temporaries belong to this call.
  std::vector<AtomicFile> files = std::move(files_);
  files_.clear();
  std::vector<error> out(files.size());
  std::vector<std::string> dirs;
  // For each file, the index of its folder in `dirs`: folders a, b, a give dirs {a, b} and dirOf
  // {0, 1, 0}.
  std::vector<size_t> dirOf(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    auto at = std::find(dirs.begin(), dirs.end(), files[i].dir_);
    dirOf[i] = static_cast<size_t>(at - dirs.begin());
    if (at == dirs.end()) dirs.push_back(files[i].dir_);
  }
  // The bytes first: a name renamed before them could survive a power cut
  // over an empty or torn file.
  const std::vector<error> synced = syncFileSystems(dirs);
  // Renames by itself instead of calling AtomicFile::Commit, whose Sync and Close would fail with
  // EBADF on the handles that Add has closed.
  for (size_t i = 0; i < files.size(); ++i) {
    AtomicFile& f = files[i];
    // The bytes may not be on the disk, so the rename is left out and the target keeps its old
    // content.
    if (synced[dirOf[i]]) {
      out[i] = synced[dirOf[i]];
    } else if (::rename(f.tmp_.c_str(), f.target_.c_str()) != 0) {
      out[i] = NewPathError("rename", f.target_, errno);
    } else {
      // Marks the file as placed, so its destructor does not unlink the old temporary name.
      f.tmp_.clear();
    }
  }
  // Then the new names.
  const std::vector<error> named = syncFileSystems(dirs);
  for (size_t i = 0; i < files.size(); ++i) {
    // An earlier error is kept as the real cause. One set here belongs to a file that is already
    // in place but whose name may not be durable.
    if (!out[i]) out[i] = named[dirOf[i]];
  }
  return out;  // the temporaries of failed files go with `files`
}

// The result is a new file with `mode` less the umask; the permissions of the file it replaces are
// not carried over.
error ReplaceFile(const std::string& path, std::string_view content, unsigned mode, bool sync) {
  auto [f, err] = AtomicFile::Create(path, mode);
  if (err) return err;
  if (auto werr = f.Write(content)) return werr;
  return f.Commit(sync);
}

error SyncDir(const std::string& path) {
  int fd = openRetry(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return NewPathError("open", path, errno);
  int rc = ::fsync(fd);
  // Saved at once, because the close that follows may change errno.
  int code = errno;
  ::close(fd);
  // Some file systems cannot flush a folder; the rename itself stands.
  if (rc != 0 && code != EINVAL && code != EROFS) return NewPathError("sync", path, code);
  return {};
}

// ---- status, removal ----

errors::Result<FileStat> Stat(const std::string& path) {
  if (hasNul(path)) return {{}, NewPathError("stat", path, EINVAL)};
  struct stat st {};
  // Follows links, so a link whose target is missing gives ENOENT here, while Lstat succeeds and
  // reports FileType::Link.
  if (::stat(path.c_str(), &st) != 0) return {{}, NewPathError("stat", path, errno)};
  return {statOf(st), {}};
}

errors::Result<FileStat> Lstat(const std::string& path) {
  if (hasNul(path)) return {{}, NewPathError("lstat", path, EINVAL)};
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {{}, NewPathError("lstat", path, errno)};
  return {statOf(st), {}};
}

error RemoveFile(const std::string& path) {
  if (hasNul(path)) return NewPathError("remove", path, EINVAL);
  if (::unlink(path.c_str()) != 0) return NewPathError("remove", path, errno);
  return {};
}

error Rename(const std::string& from, const std::string& to) {
  if (hasNul(from) || hasNul(to)) return NewPathError("rename", to, EINVAL);
  // rename does not cross file systems (EXDEV), and an error names only the target path.
  if (::rename(from.c_str(), to.c_str()) != 0) return NewPathError("rename", to, errno);
  return {};
}

// ---- folders ----

error MkdirAll(const std::string& path, unsigned mode, const std::string& base) {
  if (path.empty() || hasNul(path)) return NewPathError("mkdir", path, EINVAL);
  // The trusted base is opened as it is (a configured folder may be a link);
  // everything below it is walked with O_NOFOLLOW, one component at a time,
  // so a link planted meanwhile cannot redirect the walk.
  std::string start;
  std::string rest = path;
  // The base must end at a component border: "/srv/app" is a prefix of "/srv/app/logs" but not of
  // "/srv/app2", whose text also begins with it. A base that does not match is ignored, and the
  // walk starts at "/" or "." with no link followed.
  if (!base.empty() && path.compare(0, base.size(), base) == 0 &&
      (path.size() == base.size() || path[base.size()] == '/' || base.back() == '/')) {
    start = base;
    rest = path.substr(base.size());
  } else if (path[0] == '/') {
    start = "/";
  } else {
    start = ".";
  }
  int dirfd = openRetry(AT_FDCWD, start.c_str(), O_RDONLY | O_DIRECTORY);
  if (dirfd < 0) {
    // Only a missing base is created. "/" and "." are excluded because the call below would start
    // from them again without end; that call has no base, so it follows no link on the way.
    if (errno != ENOENT || start == "/" || start == ".") return NewPathError("mkdir", start, errno);
    // A missing base is created the ordinary way first.
    if (auto err = MkdirAll(start, mode); err) return err;
    dirfd = openRetry(AT_FDCWD, start.c_str(), O_RDONLY | O_DIRECTORY);
    if (dirfd < 0) return NewPathError("mkdir", start, errno);
  }
  // The path walked so far, used only in error messages; the calls themselves work from `dirfd`.
  std::string sofar = start;
  size_t i = 0;
  // The last element sets i to size + 1, which ends the loop. "/a//b" yields "", "a", "" and "b",
  // and the empty ones are skipped.
  while (i <= rest.size()) {
    size_t j = rest.find('/', i);
    if (j == std::string::npos) j = rest.size();
    std::string elem = rest.substr(i, j - i);
    i = j + 1;
    if (elem.empty() || elem == ".") continue;
    sofar += (sofar.empty() || sofar.back() == '/' ? "" : "/") + elem;
    // Refused because it would climb out of the folder just opened, possibly above the base.
    if (elem == "..") {
      ::close(dirfd);
      return NewPathError("mkdir", sofar, EINVAL);
    }
    // EEXIST is no failure yet: the open below decides whether what has the name is a folder. This
    // also covers another process creating it at the same moment.
    if (::mkdirat(dirfd, elem.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
      int code = errno;
      ::close(dirfd);
      return NewPathError("mkdir", sofar, code);
    }
    int next = openRetry(dirfd, elem.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    int code = errno;
    ::close(dirfd);
    if (next < 0) {
      // ENOTDIR: a file has the name; ELOOP: a link has it.
      return NewPathError("mkdir", sofar, code);
    }
    // The new folder's descriptor replaces the closed one, so the next component is looked up in
    // exactly the folder opened here, even if its path is renamed meanwhile.
    dirfd = next;
  }
  ::close(dirfd);
  return {};
}

errors::Result<std::vector<DirEntry>> ListDir(const std::string& path, bool followLink) {
  if (hasNul(path)) return {{}, NewPathError("open", path, EINVAL)};
  int fd = openRetry(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | (followLink ? 0 : O_NOFOLLOW));
  if (fd < 0) return {{}, NewPathError("open", path, errno)};
  // On success the stream owns the descriptor and closedir closes it; on failure it must still be
  // closed here.
  DIR* d = ::fdopendir(fd);
  if (!d) {
    int code = errno;
    ::close(fd);
    return {{}, NewPathError("open", path, code)};
  }
  std::vector<DirEntry> out;
  for (;;) {
    // readdir returns null both at the end and on failure; only an errno set to 0 beforehand tells
    // them apart.
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (!e) {
      int code = errno;
      ::closedir(d);
      // A listing that broke off is returned as an error, without the entries read so far, so it
      // cannot pass for a complete one.
      if (code != 0) return {{}, NewPathError("readdirent", path, code)};
      break;
    }
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    DirEntry de{std::string(name), FileType::Other};
    switch (e->d_type) {
      case DT_REG: de.Type = FileType::Regular; break;
      case DT_DIR: de.Type = FileType::Directory; break;
      case DT_LNK: de.Type = FileType::Link; break;
      // Some file systems do not give the type with the entry, so it is asked for, without
      // following a link. If that fails, as when the entry has just been deleted, the type stays
      // Other.
      case DT_UNKNOWN: {
        struct stat st {};
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) de.Type = typeOf(st.st_mode);
        break;
      }
      // Sockets, FIFOs and devices keep the type Other.
      default: break;
    }
    out.push_back(std::move(de));
  }
  return {std::move(out), {}};
}

// ---- lock ----

FileLock::~FileLock() { Unlock(); }

FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, kNoHandle)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    // A lock already held is released before the other one is taken over.
    Unlock();
    handle_ = std::exchange(other.handle_, kNoHandle);
  }
  return *this;
}

errors::Result<FileLock> FileLock::Acquire(const std::string& path) {
  auto [f, err] = openRegular(path, O_RDWR | O_CREAT, 0600, "open");
  if (err) return {{}, err};
  int fd = FileOps::fd(f);
  // LOCK_NB returns at once with EWOULDBLOCK instead of waiting. The lock belongs to this one
  // opening of the file, so a second Acquire in the same process is refused too.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return {{}, NewPathError("lock", path, errno)};
  FileLock l;
  // `f` closes its descriptor on return. The duplicate shares the same opening, so the lock lasts
  // until the duplicate is closed too. dup does not carry over the close-on-exec flag, which is
  // why it is set again below.
  int held = ::dup(fd);
  if (held < 0) return {{}, NewPathError("lock", path, errno)};
  (void)::fcntl(held, F_SETFD, FD_CLOEXEC);
  l.handle_ = held;
  return {std::move(l), {}};
}

void FileLock::Unlock() {
  // Closing the descriptor gives up the lock; the file itself stays on the disk for the next
  // Acquire. A second call finds kNoHandle and does nothing.
  if (handle_ != kNoHandle) ::close(fdOf(std::exchange(handle_, kNoHandle)));
}

}  // namespace dorvane::platform

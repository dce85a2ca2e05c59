// The file layer on Windows: the W functions throughout, paths UTF-8 in the
// program and UTF-16 at each call. It keeps the POSIX side's contract:
//
//  - every open shares reading, writing and deletion with everybody, so the
//    users' programs are never blocked and a file (the log too) can be
//    renamed or deleted while it is open;
//  - the last element is opened as it is (FILE_FLAG_OPEN_REPARSE_POINT) and
//    judged on the open handle: a link or junction, a folder where a file is
//    wanted, or anything but a disk file (a pipe, a console, NUL) is refused;
//  - errors carry POSIX errno values (ENOENT, EEXIST, EACCES, ELOOP...), so
//    callers test them as on POSIX, and the Win32 code for the message.
//
// Modes do not exist here: `mode` arguments are ignored and no file is ever
// made read-only.
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstddef>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>

#include "platform/file.hpp"
#include "platform/platform.hpp"
#include "platform/windows/wide.hpp"
#include "util/winpath.hpp"

namespace dorvane::platform {

static_assert(sizeof(HANDLE) == sizeof(NativeHandle), "a HANDLE must fit in NativeHandle");

namespace {

// The layer's own judgements (no Win32 error behind them) in words that
// mingw's C library lacks for the POSIX-only numbers.
std::string judgedMessage(int code) {
  switch (code) {
    case ELOOP: return "Is a link or junction, which is not followed";
    case EISDIR: return "Is a directory";
    case ENOTDIR: return "Not a directory";
    case EINVAL: return "Not a regular file, or an invalid argument";
    case EEXIST: return "File exists";
    case EFBIG: return "File too large";
    case EBADF: return "The file is not open";
    case EWOULDBLOCK: return "Locked by another holder";
    default: return std::generic_category().message(code);
  }
}

// "The operation stopped at a symbolic link" (the headers lack it).
constexpr DWORD kErrorStoppedOnSymlink = 681;

// The POSIX number callers compare with, for a Win32 error.
int errnoFor(DWORD code) {
  if (code == kErrorStoppedOnSymlink) return ELOOP;
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_DELETE_PENDING:  // on its way out: gone for every purpose here
      return ENOENT;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_DRIVE_LOCKED:
      return EACCES;
    case ERROR_PRIVILEGE_NOT_HELD: return EPERM;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_CANT_RESOLVE_FILENAME: return ELOOP;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW:
      return ENAMETOOLONG;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_INVALID_PARAMETER:
    case ERROR_NEGATIVE_SEEK:
      return EINVAL;
    case ERROR_NO_UNICODE_TRANSLATION: return EILSEQ;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
      return ENOTSUP;
    default: return EIO;
  }
}

}  // namespace

PathError::PathError(std::string op, std::string path, int code, unsigned long systemCode)
    : op_(std::move(op)), path_(std::move(path)), code_(code), systemCode_(systemCode) {}

std::string PathError::Text() const {
  return op_ + " " + path_ + ": " + (systemCode_ ? windows::SystemMessage(systemCode_) : judgedMessage(code_));
}

error NewPathError(std::string op, std::string path, int code) {
  return error(std::make_shared<const PathError>(std::move(op), std::move(path), code));
}

int ErrnoOf(const error& err) {
  auto root = errors::GetRootError(err);
  if (auto* pe = dynamic_cast<const PathError*>(root.get())) return pe->Errno();
  return 0;
}

bool IsNotExist(const error& err) {
  int code = ErrnoOf(err);
  return code == ENOENT || code == ENOTDIR;
}

bool IsRefusedKind(const error& err) {
  int code = ErrnoOf(err);
  return code == ELOOP || code == EMLINK || code == EINVAL || code == EISDIR;
}

// Friend of FileHandle: builds handles from HANDLEs and takes them back.
class FileOps {
 public:
  static FileHandle make(HANDLE h, std::string name) {
    return FileHandle(reinterpret_cast<NativeHandle>(h), std::move(name));
  }
  static HANDLE handle(const FileHandle& f) { return reinterpret_cast<HANDLE>(f.handle_); }
  static HANDLE release(FileHandle& f) { return reinterpret_cast<HANDLE>(std::exchange(f.handle_, kNoHandle)); }
};

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The most one ReadFile or WriteFile call is asked to move.
constexpr size_t kChunk = size_t{1} << 30;

HANDLE hOf(NativeHandle h) { return reinterpret_cast<HANDLE>(h); }

// A Win32 failure on a path.
error sysError(const std::string& op, const std::string& path, DWORD code) {
  return error(std::make_shared<const PathError>(op, path, errnoFor(code), code));
}

bool isSep(wchar_t c) { return c == L'\\' || c == L'/'; }
bool isSep(char c) { return c == '\\' || c == '/'; }

// The UTF-16 form of a path for the system calls. A path too long for the
// classic limit gets the "\\?\" form, which turns off the system's own
// cleaning, so it is made absolute and cleaned first (GetFullPathNameW also
// turns "/" into "\").
errors::Result<std::wstring> toWide(const std::string& path, const std::string& op) {
  if (path.find('\0') != std::string::npos) return {{}, NewPathError(op, path, EINVAL)};
  auto [w, err] = windows::Widen(path);
  if (err) return {{}, sysError(op, path, ERROR_NO_UNICODE_TRANSLATION)};
  constexpr size_t kClassicLimit = MAX_PATH - 12;  // CreateDirectoryW's limit, the lowest
  if (w.size() < kClassicLimit || w.rfind(L"\\\\?\\", 0) == 0 || w.rfind(L"\\\\.\\", 0) == 0) return {std::move(w), {}};
  DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return {std::move(w), {}};
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
  if (n == 0 || n >= full.size()) return {std::move(w), {}};
  full.resize(n);
  if (full.size() >= 2 && isSep(full[0]) && isSep(full[1])) return {L"\\\\?\\UNC\\" + full.substr(2), {}};
  return {L"\\\\?\\" + full, {}};
}

// FILETIME-style ticks (100 ns since 1601) as seconds and nanoseconds since 1970.
void unixTime(int64_t ticks, int64_t& sec, int32_t& nsec) {
  constexpr int64_t kTicksPerSecond = 10000000;
  constexpr int64_t kEpochTicks = 116444736000000000LL;  // 1601-01-01 to 1970-01-01
  const int64_t t = ticks - kEpochTicks;
  int64_t s = t / kTicksPerSecond, r = t % kTicksPerSecond;
  if (r < 0) {
    r += kTicksPerSecond;
    --s;
  }
  sec = s;
  nsec = static_cast<int32_t>(r * 100);
}

int64_t ticksOf(const FILETIME& ft) {
  return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

// A link for the layer is a reparse point that stands for another name
// (symbolic link, junction). Other reparse points (deduplicated files, cloud
// placeholders) are the user's files as they are.
bool isLinkKind(DWORD attrs, DWORD tag) {
  return (attrs & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(tag);
}

// What the system says of an open handle; the Win32 error on failure.
DWORD statHandle(HANDLE h, FileStat& out) {
  out = FileStat{};
  if (GetFileType(h) != FILE_TYPE_DISK) {
    out.Type = FileType::Other;
    return ERROR_SUCCESS;
  }
  BY_HANDLE_FILE_INFORMATION bi{};
  if (!GetFileInformationByHandle(h, &bi)) return GetLastError();
  DWORD tag = 0;
  if (bi.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    FILE_ATTRIBUTE_TAG_INFO ti{};
    // An unreadable tag counts as a link: refusing is the safe side.
    tag = GetFileInformationByHandleEx(h, FileAttributeTagInfo, &ti, sizeof ti) ? ti.ReparseTag
                                                                                 : IO_REPARSE_TAG_SYMLINK;
  }
  if (isLinkKind(bi.dwFileAttributes, tag)) {
    out.Type = FileType::Link;
  } else if (bi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    out.Type = FileType::Directory;
  } else {
    out.Type = FileType::Regular;
  }
  out.Size = static_cast<int64_t>((static_cast<uint64_t>(bi.nFileSizeHigh) << 32) | bi.nFileSizeLow);
  unixTime(ticksOf(bi.ftLastWriteTime), out.MtimeSec, out.MtimeNsec);
  // The change time (content or metadata) comes with the basic information;
  // a file system without it leaves it 0, and the write time stands in.
  FILE_BASIC_INFO basic{};
  if (GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) && basic.ChangeTime.QuadPart != 0) {
    unixTime(basic.ChangeTime.QuadPart, out.CtimeSec, out.CtimeNsec);
  } else {
    out.CtimeSec = out.MtimeSec;
    out.CtimeNsec = out.MtimeNsec;
  }
  out.Device = bi.dwVolumeSerialNumber;
  out.Inode = (static_cast<uint64_t>(bi.nFileIndexHigh) << 32) | bi.nFileIndexLow;
  return ERROR_SUCCESS;
}

// After an open failed with "access denied": when the name is a folder or a
// link, the kind is the reason (a folder cannot be opened as a file without
// backup semantics), said as POSIX says it; 0 when it is not.
int refusedKindAt(const std::wstring& w) {
  const DWORD attrs = GetFileAttributesW(w.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return 0;
  if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) return ELOOP;
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) return EISDIR;
  return 0;
}

// Opens a regular disk file with `access` and `disposition` without
// following a link at its last element; the kind is judged on the open
// handle, so a swap after a check cannot slip by.
errors::Result<FileHandle> openRegular(const std::string& path, DWORD access, DWORD disposition, const char* op) {
  auto [w, werr] = toWide(path, op);
  if (werr) return {{}, werr};
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE h = CreateFileW(w.c_str(), access | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll, nullptr, disposition, flags,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_ACCESS_DENIED) {
      if (int kind = refusedKindAt(w)) return {{}, NewPathError(op, path, kind)};
    }
    return {{}, sysError(op, path, code)};
  }
  FileHandle f = FileOps::make(h, path);
  if (GetFileType(h) != FILE_TYPE_DISK) return {{}, NewPathError(op, path, EINVAL)};
  FILE_ATTRIBUTE_TAG_INFO ti{};
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &ti, sizeof ti)) {
    return {{}, sysError(op, path, GetLastError())};
  }
  if (ti.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    if (IsReparseTagNameSurrogate(ti.ReparseTag)) return {{}, NewPathError(op, path, ELOOP)};
    // A reparse point that is the file itself (deduplicated, a cloud
    // placeholder) is read through its file system filter: open it again the
    // ordinary way, and take it only when it is still the same file.
    BY_HANDLE_FILE_INFORMATION first{}, again{};
    if (!GetFileInformationByHandle(h, &first)) return {{}, sysError(op, path, GetLastError())};
    HANDLE h2 = CreateFileW(w.c_str(), access | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h2 == INVALID_HANDLE_VALUE) return {{}, sysError(op, path, GetLastError())};
    FileHandle f2 = FileOps::make(h2, path);
    if (!GetFileInformationByHandle(h2, &again)) return {{}, sysError(op, path, GetLastError())};
    if (first.dwVolumeSerialNumber != again.dwVolumeSerialNumber || first.nFileIndexHigh != again.nFileIndexHigh ||
        first.nFileIndexLow != again.nFileIndexLow || GetFileType(h2) != FILE_TYPE_DISK) {
      return {{}, NewPathError(op, path, ELOOP)};
    }
    f = std::move(f2);
  }
  if (ti.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) return {{}, NewPathError(op, path, EISDIR)};
  return {std::move(f), {}};
}

// Creates a new file; fails when anything has the name, a link included
// (CREATE_NEW does not follow one at the last element).
errors::Result<FileHandle> createNew(const std::string& path, DWORD access) {
  auto [w, werr] = toWide(path, "open");
  if (werr) return {{}, werr};
  HANDLE h = CreateFileW(w.c_str(), access | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // A folder (or a folder link) at the name answers "access denied".
    if (code == ERROR_ACCESS_DENIED && GetFileAttributesW(w.c_str()) != INVALID_FILE_ATTRIBUTES) {
      return {{}, NewPathError("open", path, EEXIST)};
    }
    return {{}, sysError("open", path, code)};
  }
  FileHandle f = FileOps::make(h, path);
  if (GetFileType(h) != FILE_TYPE_DISK) return {{}, NewPathError("open", path, EINVAL)};
  return {std::move(f), {}};
}

// Documented for Windows 10 1607 and later; the headers give them only when
// building for that version.
constexpr int kFileRenameInfoEx = 22;
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;

// Renames the file open as `h` (with DELETE access) over `to` by the POSIX
// rule, where the system has it (Windows 10 1607 and later, on NTFS): a
// target that another handle holds open with delete sharing is replaced as
// well, which the classic rename refuses with "access denied". False when it
// did not happen, for whatever reason: the caller then renames the classic
// way, which reports its own error.
bool renamePosix(HANDLE h, const std::wstring& to) {
  struct RenameInfo {
    DWORD Flags;
    HANDLE RootDirectory;
    DWORD FileNameLength;
    WCHAR FileName[1];
  };
  const size_t bytes = offsetof(RenameInfo, FileName) + (to.size() + 1) * sizeof(wchar_t);
  if (to.size() * sizeof(wchar_t) > MAXDWORD || bytes > MAXDWORD) return false;
  auto buf = std::make_unique<unsigned char[]>(bytes);
  std::memset(buf.get(), 0, bytes);
  auto* info = reinterpret_cast<RenameInfo*>(buf.get());
  info->Flags = kRenameReplaceIfExists | kRenamePosixSemantics;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(to.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, to.c_str(), (to.size() + 1) * sizeof(wchar_t));
  return SetFileInformationByHandle(h, static_cast<FILE_INFO_BY_HANDLE_CLASS>(kFileRenameInfoEx), info,
                                    static_cast<DWORD>(bytes)) != 0;
}

// The classic rename over an existing target; with write-through the call
// returns only once the move is on the disk.
bool moveReplace(const std::wstring& from, const std::wstring& to) {
  return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

std::string randomSuffix() {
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

// The length of the volume part that is never created nor walked: "C:",
// "\\server\share", "\\?\C:", "\\?\UNC\server\share".
size_t volumeLen(const std::string& p) {
  if (p.size() >= 4 && p[0] == '\\' && p[1] == '\\' && (p[2] == '?' || p[2] == '.') && p[3] == '\\') {
    std::string_view rest(p);
    rest.remove_prefix(4);
    size_t n = 4;
    size_t elems = 1;
    if (rest.size() >= 4 && (rest[0] == 'U' || rest[0] == 'u') && (rest[1] == 'N' || rest[1] == 'n') &&
        (rest[2] == 'C' || rest[2] == 'c') && rest[3] == '\\') {
      elems = 3;  // UNC, server, share
    }
    for (size_t e = 0; e < elems; ++e) {
      if (e > 0) {
        if (n >= p.size()) break;
        ++n;  // the separator
      }
      while (n < p.size() && !isSep(p[n])) ++n;
    }
    return n;
  }
  return util::winpath::VolumeNameLen(p);
}

// Whether `path` is `base` or lies below it; separators are alike and ASCII
// letters match in either case, as names do on Windows.
bool underBase(const std::string& path, const std::string& base) {
  if (base.empty() || path.size() < base.size()) return false;
  for (size_t i = 0; i < base.size(); ++i) {
    char a = path[i], b = base[i];
    if (isSep(a) && isSep(b)) continue;
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return path.size() == base.size() || isSep(path[base.size()]) || isSep(base.back());
}

// Opens a name for its attributes only (never in conflict with another
// program's sharing), folders included; a link at the last element is
// followed only when `follow` is set.
errors::Result<FileStat> statPath(const std::string& path, bool follow, const char* op) {
  auto [w, werr] = toWide(path, op);
  if (werr) return {{}, werr};
  HANDLE h = CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
  if (h == INVALID_HANDLE_VALUE) return {{}, sysError(op, path, GetLastError())};
  FileStat st;
  const DWORD code = statHandle(h, st);
  CloseHandle(h);
  if (code != ERROR_SUCCESS) return {{}, sysError(op, path, code)};
  return {st, {}};
}

}  // namespace

// ---- FileHandle ----

FileHandle::~FileHandle() {
  if (handle_ != kNoHandle) CloseHandle(hOf(handle_));
}

FileHandle::FileHandle(FileHandle&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)), name_(std::move(other.name_)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    if (handle_ != kNoHandle) CloseHandle(hOf(handle_));
    handle_ = std::exchange(other.handle_, kNoHandle);
    name_ = std::move(other.name_);
  }
  return *this;
}

errors::Result<FileStat> FileHandle::Stat() const {
  if (handle_ == kNoHandle) return {{}, NewPathError("stat", name_, EBADF)};
  FileStat st;
  if (DWORD code = statHandle(hOf(handle_), st); code != ERROR_SUCCESS) return {{}, sysError("stat", name_, code)};
  return {st, {}};
}

// The handles are synchronous, where a read at an offset moves the file
// position too: the position is put back afterwards, as pread leaves it.
errors::Result<size_t> FileHandle::ReadAt(char* buf, size_t n, int64_t off) const {
  if (handle_ == kNoHandle) return {0, NewPathError("read", name_, EBADF)};
  if (off < 0) return {0, NewPathError("read", name_, EINVAL)};
  if (n == 0) return {0, {}};
  HANDLE h = hOf(handle_);
  LARGE_INTEGER zero{}, pos{};
  if (!SetFilePointerEx(h, zero, &pos, FILE_CURRENT)) return {0, sysError("read", name_, GetLastError())};
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(static_cast<uint64_t>(off) & 0xffffffffu);
  ov.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(off) >> 32);
  DWORD got = 0;
  const BOOL ok = ReadFile(h, buf, static_cast<DWORD>(n < kChunk ? n : kChunk), &got, &ov);
  const DWORD code = ok ? ERROR_SUCCESS : GetLastError();
  (void)SetFilePointerEx(h, pos, nullptr, FILE_BEGIN);
  if (!ok) {
    if (code == ERROR_HANDLE_EOF) return {0, {}};
    return {0, sysError("read", name_, code)};
  }
  return {static_cast<size_t>(got), {}};
}

errors::Result<size_t> FileHandle::Read(char* buf, size_t n) {
  if (handle_ == kNoHandle) return {0, NewPathError("read", name_, EBADF)};
  if (n == 0) return {0, {}};
  DWORD got = 0;
  if (!ReadFile(hOf(handle_), buf, static_cast<DWORD>(n < kChunk ? n : kChunk), &got, nullptr)) {
    const DWORD code = GetLastError();
    if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) return {0, {}};
    return {0, sysError("read", name_, code)};
  }
  return {static_cast<size_t>(got), {}};
}

error FileHandle::Write(std::string_view data) {
  if (handle_ == kNoHandle) return NewPathError("write", name_, EBADF);
  while (!data.empty()) {
    DWORD done = 0;
    const DWORD want = static_cast<DWORD>(data.size() < kChunk ? data.size() : kChunk);
    if (!WriteFile(hOf(handle_), data.data(), want, &done, nullptr)) return sysError("write", name_, GetLastError());
    if (done == 0) return sysError("write", name_, ERROR_WRITE_FAULT);
    data.remove_prefix(done);
  }
  return {};
}

error FileHandle::Sync() {
  if (handle_ == kNoHandle) return NewPathError("sync", name_, EBADF);
  if (!FlushFileBuffers(hOf(handle_))) return sysError("sync", name_, GetLastError());
  return {};
}

error FileHandle::Close() {
  if (handle_ == kNoHandle) return NewPathError("close", name_, EBADF);
  if (!CloseHandle(hOf(std::exchange(handle_, kNoHandle)))) return sysError("close", name_, GetLastError());
  return {};
}

// ---- opening ----

errors::Result<FileHandle> OpenRead(const std::string& path) {
  return openRegular(path, GENERIC_READ, OPEN_EXISTING, "open");
}

errors::Result<FileHandle> CreateExclusive(const std::string& path, unsigned /*mode*/) {
  return createNew(path, GENERIC_READ | GENERIC_WRITE);
}

// Append-only access: every write lands at the end, whatever others wrote
// meanwhile, as with O_APPEND.
errors::Result<FileHandle> OpenAppend(const std::string& path, unsigned /*mode*/) {
  return openRegular(path, FILE_APPEND_DATA, OPEN_ALWAYS, "open");
}

errors::Result<std::string> ReadAll(const std::string& path, int64_t maxBytes) {
  auto [f, err] = OpenRead(path);
  if (err) return {{}, err};
  std::string out;
  try {
    if (auto [st, serr] = f.Stat();
        !serr && st.Size > 0 && st.Size <= maxBytes && static_cast<uint64_t>(st.Size) < SIZE_MAX) {
      out.reserve(static_cast<size_t>(st.Size));
    }
    char buf[64 * 1024];
    for (;;) {
      auto [n, rerr] = f.Read(buf, sizeof buf);
      if (rerr) return {{}, rerr};
      if (n == 0) break;
      if (static_cast<int64_t>(out.size()) + static_cast<int64_t>(n) > maxBytes) {
        return {{}, NewPathError("read", path, EFBIG)};
      }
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
    Abort();
    file_ = std::move(other.file_);
    tmp_ = std::exchange(other.tmp_, std::string());
    target_ = std::move(other.target_);
    dir_ = std::move(other.dir_);
  }
  return *this;
}

errors::Result<AtomicFile> AtomicFile::Create(const std::string& path, unsigned /*mode*/) {
  if (path.empty()) return {{}, NewPathError("open", path, EINVAL)};
  if (auto [w, werr] = toWide(path, "open"); werr) return {{}, werr};
  // The folder part keeps its separator ("C:\notas\", "C:" or nothing), so
  // the temporary name is built the way the target is written.
  size_t cut = path.size();
  const size_t vol = volumeLen(path);
  while (cut > vol && !isSep(path[cut - 1])) --cut;
  if (cut == path.size()) return {{}, NewPathError("open", path, EISDIR)};
  AtomicFile a;
  a.dir_ = path.substr(0, cut);
  a.target_ = path;
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string tmp = a.dir_ + ".dorvane-" + randomSuffix() + ".tmp";
    // DELETE access: the rename in Commit goes by this handle.
    auto [f, err] = createNew(tmp, GENERIC_READ | GENERIC_WRITE | DELETE);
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
  if (tmp_.empty()) return NewPathError("rename", target_, EBADF);
  auto [wtmp, terr] = toWide(tmp_, "rename");
  auto [wtarget, gerr] = toWide(target_, "rename");
  error err = terr ? terr : gerr;
  if (!err && sync) err = file_.Sync();
  bool renamed = false;
  if (!err) renamed = renamePosix(FileOps::handle(file_), wtarget);
  if (!err) err = file_.Close();
  if (!err && !renamed && !moveReplace(wtmp, wtarget)) err = sysError("rename", target_, GetLastError());
  if (err) {
    if (!renamed) Abort();
    tmp_.clear();
    return err;
  }
  tmp_.clear();
  if (sync) return SyncDir(dir_);
  return {};
}

void AtomicFile::Abort() {
  if (tmp_.empty()) return;
  if (file_.IsOpen()) (void)file_.Close();
  if (auto [w, err] = toWide(tmp_, "remove"); !err) (void)DeleteFileW(w.c_str());
  tmp_.clear();
}

// Windows has no flush of a whole volume for an ordinary process: each file
// is flushed and renamed as AtomicFile does, its handle kept open until then.
error FileBatch::Add(const std::string& path, std::string_view content, unsigned mode) {
  auto [f, err] = AtomicFile::Create(path, mode);
  if (err) return err;
  if (auto werr = f.Write(content)) return werr;
  files_.push_back(std::move(f));
  return {};
}

std::vector<error> FileBatch::Commit() {
  std::vector<AtomicFile> files = std::move(files_);
  files_.clear();
  std::vector<error> out;
  out.reserve(files.size());
  for (auto& f : files) out.push_back(f.Commit(true));
  return out;
}

error ReplaceFile(const std::string& path, std::string_view content, unsigned mode, bool sync) {
  auto [f, err] = AtomicFile::Create(path, mode);
  if (err) return err;
  if (auto werr = f.Write(content)) return werr;
  return f.Commit(sync);
}

// Nothing to flush: NTFS journals its metadata, so a rename that returned
// survives a power cut, and no call flushes a folder's entries on their own.
error SyncDir(const std::string& /*path*/) { return {}; }

// ---- status, removal ----

errors::Result<FileStat> Stat(const std::string& path) { return statPath(path, true, "stat"); }

errors::Result<FileStat> Lstat(const std::string& path) { return statPath(path, false, "lstat"); }

error RemoveFile(const std::string& path) {
  auto [w, werr] = toWide(path, "remove");
  if (werr) return werr;
  // DeleteFileW removes a file link itself, never what it names.
  if (DeleteFileW(w.c_str())) return {};
  const DWORD code = GetLastError();
  if (code != ERROR_ACCESS_DENIED) return sysError("remove", path, code);
  const DWORD attrs = GetFileAttributesW(w.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return sysError("remove", path, code);
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
    // A folder link or junction goes as a folder does, its target untouched.
    if (!(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) return NewPathError("remove", path, EISDIR);
    if (RemoveDirectoryW(w.c_str())) return {};
    return sysError("remove", path, GetLastError());
  }
  // Read-only keeps a file from being written, not from being unlinked, as
  // on POSIX.
  if ((attrs & FILE_ATTRIBUTE_READONLY) && SetFileAttributesW(w.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY)) {
    if (DeleteFileW(w.c_str())) return {};
    const DWORD again = GetLastError();
    (void)SetFileAttributesW(w.c_str(), attrs);
    return sysError("remove", path, again);
  }
  return sysError("remove", path, code);
}

error Rename(const std::string& from, const std::string& to) {
  auto [wfrom, ferr] = toWide(from, "rename");
  if (ferr) return ferr;
  auto [wto, terr] = toWide(to, "rename");
  if (terr) return terr;
  // The source itself, a link or a folder as well, is what moves.
  HANDLE h = CreateFileW(wfrom.c_str(), DELETE | SYNCHRONIZE, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    const bool renamed = renamePosix(h, wto);
    CloseHandle(h);
    if (renamed) return {};
  }
  if (!moveReplace(wfrom, wto)) return sysError("rename", to, GetLastError());
  return {};
}

// ---- folders ----

// The trusted base is taken as it is (a configured folder may be a link);
// below it every component is created, opened as it is and judged on the
// handle: it must be a folder and no link or junction. Windows has no
// creation relative to an open folder in its documented calls, so each
// component is named by its whole path again; what was judged is what the
// next call walks through unless it is swapped in between.
error MkdirAll(const std::string& path, unsigned mode, const std::string& base) {
  if (path.empty()) return NewPathError("mkdir", path, EINVAL);
  if (auto [w, werr] = toWide(path, "mkdir"); werr) return werr;
  std::string start;
  if (underBase(path, base)) {
    start = base;
    auto found = Stat(start);
    if (found.err && ErrnoOf(found.err) == ENOENT) {
      // A missing base is created the ordinary way first.
      if (auto err = MkdirAll(start, mode); err) return err;
      found = Stat(start);
    }
    if (found.err) return found.err;
    if (found.value.Type != FileType::Directory) return NewPathError("mkdir", start, ENOTDIR);
  } else {
    // The volume ("C:", "\\server\share") and the root are never created.
    const size_t vol = volumeLen(path);
    start = path.substr(0, vol < path.size() && isSep(path[vol]) ? vol + 1 : vol);
  }
  std::string sofar = start;
  size_t i = start.size();
  while (i <= path.size()) {
    size_t j = i;
    while (j < path.size() && !isSep(path[j])) ++j;
    std::string elem = path.substr(i, j - i);
    i = j + 1;
    if (elem.empty() || elem == ".") continue;
    // A bare drive ("C:") is relative to that drive's current folder.
    const bool glue = sofar.empty() || isSep(sofar.back()) || (sofar.size() == 2 && sofar[1] == ':');
    sofar += (glue ? "" : "\\") + elem;
    if (elem == "..") return NewPathError("mkdir", sofar, EINVAL);
    auto [w, werr] = toWide(sofar, "mkdir");
    if (werr) return werr;
    const DWORD made = CreateDirectoryW(w.c_str(), nullptr) ? ERROR_SUCCESS : GetLastError();
    HANDLE h = CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      return sysError("mkdir", sofar, made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS ? made : code);
    }
    FileStat st;
    const DWORD code = statHandle(h, st);
    CloseHandle(h);
    if (code != ERROR_SUCCESS) return sysError("mkdir", sofar, code);
    // ELOOP: a link or junction has the name; ENOTDIR: a file has it.
    if (st.Type == FileType::Link) return NewPathError("mkdir", sofar, ELOOP);
    if (st.Type != FileType::Directory) return NewPathError("mkdir", sofar, ENOTDIR);
  }
  return {};
}

errors::Result<std::vector<DirEntry>> ListDir(const std::string& path, bool followLink) {
  auto [st, serr] = statPath(path, followLink, "open");
  if (serr) return {{}, serr};
  // A link where a folder is wanted is "not a directory", as POSIX's
  // O_DIRECTORY | O_NOFOLLOW answers.
  if (st.Type != FileType::Directory) return {{}, NewPathError("open", path, ENOTDIR)};
  const bool sep = !path.empty() && (isSep(path.back()) || (path.size() == 2 && path[1] == ':'));
  auto [pattern, perr] = toWide(path + (sep ? "*" : "\\*"), "open");
  if (perr) return {{}, perr};
  WIN32_FIND_DATAW fd{};
  HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr,
                                 FIND_FIRST_EX_LARGE_FETCH);
  std::vector<DirEntry> out;
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // A volume's root has no "." entry: empty means "not found" there.
    if (code == ERROR_FILE_NOT_FOUND) return {std::move(out), {}};
    return {{}, sysError("open", path, code)};
  }
  for (;;) {
    std::wstring_view name(fd.cFileName);
    if (name != L"." && name != L"..") {
      DirEntry de{windows::Narrow(name), FileType::Regular};
      // For a reparse point the search gives its tag in dwReserved0.
      if (isLinkKind(fd.dwFileAttributes, fd.dwReserved0)) {
        de.Type = FileType::Link;
      } else if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        de.Type = FileType::Directory;
      }
      out.push_back(std::move(de));
    }
    if (!FindNextFileW(find, &fd)) {
      const DWORD code = GetLastError();
      FindClose(find);
      if (code != ERROR_NO_MORE_FILES) return {{}, sysError("readdirent", path, code)};
      break;
    }
  }
  return {std::move(out), {}};
}

// ---- lock ----

FileLock::~FileLock() { Unlock(); }

FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, kNoHandle)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    Unlock();
    handle_ = std::exchange(other.handle_, kNoHandle);
  }
  return *this;
}

// The whole range is locked; the lock belongs to the handle, so a second
// handle fails as another process does, and it goes with the handle when
// the process ends.
errors::Result<FileLock> FileLock::Acquire(const std::string& path) {
  auto [f, err] = openRegular(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, "open");
  if (err) return {{}, err};
  OVERLAPPED ov{};
  if (!LockFileEx(FileOps::handle(f), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                  &ov)) {
    const DWORD code = GetLastError();
    // Held elsewhere: the number flock gives, which callers test for.
    const int num = code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING ? EWOULDBLOCK : errnoFor(code);
    return {{}, error(std::make_shared<const PathError>("lock", path, num, code))};
  }
  FileLock l;
  l.handle_ = reinterpret_cast<NativeHandle>(FileOps::release(f));
  return {std::move(l), {}};
}

void FileLock::Unlock() {
  if (handle_ == kNoHandle) return;
  HANDLE h = hOf(std::exchange(handle_, kNoHandle));
  OVERLAPPED ov{};
  (void)UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &ov);
  CloseHandle(h);
}

}  // namespace dorvane::platform

/*
 * Turns the platform's file calls into Result and error values for the packages above it. Queries
 * and opens hand the platform error back as it came, while Remove, NewFile, ReadFile and HideFile
 * wrap it with an Op of their own. Both forms of Stat, by open handle and by path, share one
 * conversion, so they fill FileInfo alike.
 */
#include "impl/filesystem/file/file.hpp"

#include <cerrno>

#include "platform/platform.hpp"

namespace dorvane::impl::filesystem::file {

error NewPathError(std::string op, std::string path, int code) {
  return platform::NewPathError(std::move(op), std::move(path), code);
}

int Errno(const error& err) { return platform::ErrnoOf(err); }

bool IsNotExist(const error& err) { return platform::IsNotExist(err); }

namespace {

FileInfo infoOf(const platform::FileStat& st) {
  FileInfo fi;
  fi.Size = st.Size;
  fi.ModTime = util::Time::FromUnix(st.MtimeSec, st.MtimeNsec).Local();
  fi.IsDir = st.Type == platform::FileType::Directory;
  return fi;
}

}  // namespace

errors::Result<FileInfo> File::Stat() const {
  auto [st, err] = f_.Stat();
  if (err) return {{}, err};
  return {infoOf(st), {}};
}

errors::Result<size_t> File::ReadAt(char* buf, size_t n, int64_t off) const { return f_.ReadAt(buf, n, off); }

error File::Close() { return f_.Close(); }

errors::Result<File> Open(const std::string& path) {
  auto [f, err] = platform::OpenRead(path);
  if (err) return {{}, err};
  // The handle moves into the File, which closes it from then on; the path is kept as its Name().
  return {File(std::move(f), path), {}};
}

errors::Result<FileInfo> Stat(const std::string& path) {
  auto [st, err] = platform::Stat(path);
  if (err) return {{}, err};
  return {infoOf(st), {}};
}

// Success goes through errors::E too, so this relies on E giving no error when it receives none.
error Remove(const std::string& path) { return errors::E(errors::Op("file.Remove"), platform::RemoveFile(path)); }

// Stat follows links, so a link whose target is gone counts as absent.
bool Exists(const std::string& path) {
  auto [info, err] = Stat(path);
  if (err) return !IsNotExist(err);
  return !info.IsDir;
}

error NewFile(std::string_view content, const std::string& path) {
  const errors::Op op("file.NewFile");
  // Exclusive creation fails when the path is taken, so the removals below can only concern a file
  // that this call made.
  auto [f, err] = platform::CreateExclusive(path, 0666);
  if (err) {
    return errors::E(op, errors::ConcatErrors(err, errors::New("an error occurred while open the file")));
  }
  // The handle is closed before the removal because Windows normally refuses to delete an open
  // file. Both results are dropped so that the caller gets the write error.
  if (auto werr = f.Write(content)) {
    (void)f.Close();
    (void)platform::RemoveFile(path);
    return errors::E(op, errors::ConcatErrors(werr, errors::New("an error occurred while write the file")));
  }
  if (auto cerr = f.Close()) {
    // Even with every byte written, a failed close may mean the content
    // never reached the disk; a file that looks complete must not stay.
    (void)platform::RemoveFile(path);
    return errors::E(op, errors::ConcatErrors(cerr, errors::New("an error occurred while close the file")));
  }
  return {};
}

errors::Result<std::string> ReadFile(const std::string& path, int64_t maxBytes) {
  auto [text, err] = platform::ReadAll(path, maxBytes);
  if (err) return {{}, errors::E(errors::Op("file.ReadFile"), err)};
  return {std::move(text), {}};
}

error HideFile(const std::string& path) {
  // The wide-character form that Windows needs cannot hold a NUL.
  if (path.find('\0') != std::string::npos) return errors::E(errors::Op("file.HideFile"), errors::New("invalid argument"));
  return errors::E(errors::Op("file.HideFile"), platform::HideFile(path));
}

}  // namespace dorvane::impl::filesystem::file

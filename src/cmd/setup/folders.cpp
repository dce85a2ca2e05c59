#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "cmd/setup/setup.hpp"
#include "util/format.hpp"

namespace dorvane::cmd::setup {

namespace {

error pathError(const char* op, const std::string& path, int errnum) {
  return errors::New(std::string(op) + " " + path + ": " + std::strerror(errnum));
}

// Creates the folder and its missing parents, each with 0755 (less the
// umask); a parent that appears meanwhile is fine.
error mkdirAll(const std::string& path) {
  namespace fs = std::filesystem;
  if (path.empty()) return pathError("mkdir", path, ENOENT);
  fs::path full = fs::path(path).lexically_normal();
  fs::path sofar;
  for (const auto& part : full) {
    sofar /= part;
    if (part.empty() || part == sofar.root_path()) continue;
    if (::mkdir(sofar.c_str(), 0755) == 0) continue;
    int e = errno;
    struct stat st {};
    if (e == EEXIST && ::stat(sofar.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return pathError("mkdir", sofar.string(), e == EEXIST ? ENOTDIR : e);
  }
  return {};
}

}  // namespace

bool isValidEmail(const std::string& email) {
  // The whole text must read local@domain.tld: the local part of letters,
  // digits and ._%+-, the domain of letters, digits, points and hyphens,
  // ending in a point and at least two letters.
  auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  size_t at = email.find('@');
  if (at == std::string::npos || at == 0) return false;
  for (size_t i = 0; i < at; ++i) {
    char c = email[i];
    if (!isAlpha(c) && !isDigit(c) && !std::strchr("._%+-", c)) return false;
  }
  std::string_view domain = std::string_view(email).substr(at + 1);
  for (char c : domain) {
    if (!isAlpha(c) && !isDigit(c) && c != '.' && c != '-') return false;
  }
  // The letters after the last point cannot hold a point, so the split must
  // be at the last point, with something before it.
  size_t dot = domain.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || domain.size() - dot - 1 < 2) return false;
  for (char c : domain.substr(dot + 1)) {
    if (!isAlpha(c)) return false;
  }
  return true;
}

error validate(const values& v) {
  if (v.email.empty()) return errors::New("email é obrigatório");
  if (!isValidEmail(v.email)) return errors::Errorf("formato de email inválido: %s", v.email);
  if (v.password.empty()) return errors::New("senha é obrigatória");
  const std::pair<const char*, const std::string*> folders[] = {
      {"upload", &v.uploadDir}, {"download", &v.downloadDir}, {"configuração", &v.configDir}, {"dados", &v.dataDir}};
  for (const auto& [label, path] : folders) {
    if (auto err = ensureFolderExists(*path); err) {
      return errors::Errorf("erro ao criar pasta de %s (%s): %v", label, *path, err);
    }
    if (auto err = checkFolderPermissions(*path); err) {
      return errors::Errorf("sem permissão para pasta de %s (%s): %v", label, *path, err);
    }
  }
  return {};
}

error ensureFolderExists(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return pathError("stat", path, errno);
    return mkdirAll(path);
  }
  if (!S_ISDIR(st.st_mode)) return errors::Errorf("%s existe mas não é um diretório", path);
  return {};
}

error checkFolderPermissions(const std::string& path) {
  std::string probe = (std::filesystem::path(path) / ".daemon-test").string();
  // The program usually runs as administrator: a link planted at the probe's
  // name must not make it create or cut another file.
  int fd = ::open(probe.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return errors::Errorf("sem permissão de escrita: %w", pathError("open", probe, errno));
  ::close(fd);
  ::unlink(probe.c_str());
  return {};
}

error replaceFile(const std::string& path, const std::string& content, unsigned mode, bool* created) {
  namespace fs = std::filesystem;
  if (created) *created = false;
  fs::path target(path);
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  // Built by appending: g++ 12 raises a false -Wrestrict alarm at -O3 on
  // the chained concatenation.
  std::string name = ".";
  name += target.filename().string();
  name += ".tmp-XXXXXX";
  std::string tmp = (dir / name).string();
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return pathError("open", tmp, errno);
  if (created) *created = true;

  auto abandon = [&](const char* op, int errnum) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return pathError(op, op == std::string("rename") ? path : tmp, errnum);
  };
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return abandon("chmod", errno);
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon("write", errno);
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return abandon("sync", errno);
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return abandon("close", errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return abandon("rename", errno);
  // The rename itself reaches the disk with the folder's entry.
  if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace dorvane::cmd::setup

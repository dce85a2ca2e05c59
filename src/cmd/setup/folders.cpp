#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "cmd/setup/setup.hpp"
#include "internal/pkg/servicepaths/servicepaths.hpp"
#include "platform/file.hpp"
#include "util/format.hpp"
#include "util/u8path.hpp"

namespace dorvane::cmd::setup {

namespace {

// The deepest folder of `path` that exists: what the user named up to there
// is taken as it is (links included); below it the folders are created
// without following a link planted meanwhile.
std::string existingAncestor(const std::string& path) {
  namespace fs = std::filesystem;
  fs::path p = util::U8Path(path);
  while (p.has_relative_path()) {
    p = p.parent_path();
    auto [st, err] = platform::Stat(util::U8String(p));
    if (!err) return st.Type == platform::FileType::Directory ? util::U8String(p) : std::string();
  }
  return {};
}

// Creates the folder and its missing parents, each with 0755 (less the
// umask); a parent that appears meanwhile is fine.
error mkdirAll(const std::string& path) { return platform::MkdirAll(path, 0755, existingAncestor(path)); }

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
  auto [st, err] = platform::Stat(path);
  if (err) {
    if (platform::ErrnoOf(err) != ENOENT) return err;
    return mkdirAll(path);
  }
  if (st.Type != platform::FileType::Directory) return errors::Errorf("%s existe mas não é um diretório", path);
  return {};
}

error checkFolderPermissions(const std::string& path) {
  std::string probe = util::U8String(util::U8Path(path) / ".daemon-test");
  // Created exclusively: the program usually runs as administrator, and
  // whatever has the name already (a user's file, a planted link) is neither
  // written through, cut nor removed.
  auto [f, err] = platform::CreateExclusive(probe, 0666);
  if (err) {
    if (platform::ErrnoOf(err) == EEXIST) {
      return errors::Errorf("não é possível testar a escrita: o arquivo %s já existe (remova-o e tente de novo)", probe);
    }
    return errors::Errorf("sem permissão de escrita: %w", err);
  }
  (void)f.Close();
  (void)platform::RemoveFile(probe);
  return {};
}

error replaceFile(const std::string& path, const std::string& content, unsigned mode, bool* created) {
  if (created) *created = false;
  auto [f, err] = platform::AtomicFile::Create(path, mode);
  if (err) return err;
  if (created) *created = true;
  if (auto werr = f.Write(content); werr) return werr;
  return f.Commit();
}

error absoluteFolders(values& v) {
  // The service reads these folders from its root, not from where setup
  // ran: a relative one would name another folder there.
  for (std::string* dir : {&v.uploadDir, &v.downloadDir, &v.configDir, &v.dataDir}) {
    if (dir->empty()) continue;
    std::string abs = internal::pkg::servicepaths::Absolute(*dir);
    if (abs.empty()) return errors::Errorf("não foi possível ler o diretório atual para completar o caminho %s", *dir);
    *dir = std::move(abs);
  }
  return {};
}

}  // namespace dorvane::cmd::setup

#include "impl/services/download/filesystem_client.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "impl/filesystem/file/file.hpp"
#include "platform/platform.hpp"

namespace dorvane::impl::services::download {

using dorvane::storage::document::Document;
namespace svc = dorvane::services::download;

namespace {

#ifdef _WIN32
constexpr bool kWindowsNames = true;
#else
constexpr bool kWindowsNames = false;
#endif

std::vector<std::string_view> elements(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i <= s.size()) {
    size_t j = s.find_first_of("/\\", i);
    if (j == std::string_view::npos) j = s.size();
    out.push_back(s.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

bool isDeviceName(std::string_view elem) {
  std::string stem(elem.substr(0, elem.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (auto& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || stem == "CONIN$" || stem == "CONOUT$")
    return true;
  return stem.size() == 4 && (stem.rfind("COM", 0) == 0 || stem.rfind("LPT", 0) == 0) && stem[3] >= '1' &&
         stem[3] <= '9';
}

// Whether the name starts at a root or a drive; `why` says which.
bool absoluteOrDrive(std::string_view name, std::string& why) {
  if (name.empty()) return false;
  if (name[0] == '/' || name[0] == '\\') why = "absolute path";
  else if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') why = "drive name";
  return !why.empty();
}

// Why the name cannot be used below the download folder; empty when it can.
std::string refusal(std::string_view name, bool windowsNames) {
  if (name.empty()) return {};
  std::string why;
  // Judged on the cleaned name too: leading "./" elements must not hide a
  // name that begins with a backslash or a drive once they are dropped.
  if (absoluteOrDrive(name, why) || absoluteOrDrive(svc::SlashJoin({std::string(name)}), why)) return why;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return "control character";
    if (windowsNames && c == ':') return "colon";
  }
  for (auto elem : elements(name)) {
    if (elem == "..") return "parent folder element";
    if (windowsNames && isDeviceName(elem)) return "device name";
  }
  return {};
}

// Creates the file with a name of its own beside the target; 0666 under the
// process umask, so that no document gets execute bits.
errors::Result<int> createTemp(const std::string& dir, std::string& path) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    uint8_t rnd[6];
    if (auto err = platform::SecureRandom(rnd, sizeof rnd)) return {-1, err};
    static const char* hex = "0123456789abcdef";
    std::string name = ".dorvane-";
    for (uint8_t b : rnd) {
      name += hex[b >> 4];
      name += hex[b & 15];
    }
    path = dir + "/" + name + ".tmp";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) return {fd, {}};
    if (errno != EEXIST) return {-1, filesystem::file::NewPathError("open", path, errno)};
  }
  return {-1, filesystem::file::NewPathError("open", path, EEXIST)};
}

error writeAll(int fd, const std::string& path, std::string_view content) {
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return filesystem::file::NewPathError("write", path, errno);
    }
    content.remove_prefix(static_cast<size_t>(n));
  }
  if (::fsync(fd) != 0) return filesystem::file::NewPathError("sync", path, errno);
  return {};
}

// Replaces target with a file holding exactly content, or leaves it as it
// was: a crash or a full disk never leaves a truncated document behind.
error replaceFile(const std::string& dir, const std::string& target, std::string_view content) {
  std::string tmp;
  auto [fd, err] = createTemp(dir, tmp);
  if (err) return err;
  err = writeAll(fd, tmp, content);
  if (::close(fd) != 0 && !err) err = filesystem::file::NewPathError("close", tmp, errno);
  // The rename replaces whatever the target's name holds (a link too) and
  // never writes through it.
  if (!err && ::rename(tmp.c_str(), target.c_str()) != 0) err = filesystem::file::NewPathError("rename", target, errno);
  if (err) ::unlink(tmp.c_str());
  return err;
}

}  // namespace

error CheckDocumentNames(const std::string& folder, const std::string& fileName, bool windowsNames) {
  if (auto why = refusal(folder, windowsNames); !why.empty())
    return errors::Errorf("refused document folder %q: %s", folder, why);
  if (fileName.empty() || fileName == ".") return errors::Errorf("refused document file name %q", fileName);
  if (auto why = refusal(fileName, windowsNames); !why.empty())
    return errors::Errorf("refused document file name %q: %s", fileName, why);
  // Once joined and cleaned the name must still end in a file: "./" would
  // make the target folder itself the file, and on Windows a trailing
  // backslash names a folder too.
  const std::string cleaned = svc::SlashJoin({fileName});
  const std::string_view last =
      std::string_view(cleaned).substr(cleaned.find_last_of(windowsNames ? "/\\" : "/") + 1);
  if (last.empty() || last == ".") return errors::Errorf("refused document file name %q: names no file", fileName);
  return {};
}

error filesystemClient::WriteDocument(const std::string& folder, const Document& document) {
  const errors::Op op("impl.services.download.WriteDocument");
  if (auto err = CheckDocumentNames(document.Folder, document.FileName, kWindowsNames)) return errors::E(op, err);

  const std::string target = svc::SlashJoin({folder, document.Folder});
  if (auto [info, serr] = filesystem::file::Stat(target); serr && filesystem::file::IsNotExist(serr)) {
    std::error_code ec;
    std::filesystem::create_directories(target, ec);  // 0777 under the umask
    if (ec) return errors::E(op, filesystem::file::NewPathError("mkdir", target, ec.value()));
  }

  const std::string path = svc::SlashJoin({target, document.FileName});
  const size_t cut = path.rfind('/');
  const std::string dir = cut == std::string::npos ? "." : path.substr(0, cut == 0 ? 1 : cut);
  if (auto err = replaceFile(dir, path, document.Content)) return errors::E(op, err);
  if (!filesystem::file::Exists(path))
    return errors::E(op, errors::Errorf("downloaded file [%s] does not exist on disk", path));
  return {};
}

std::shared_ptr<svc::DocumentStorage> NewFilesystemClient() { return std::make_shared<filesystemClient>(); }

}  // namespace dorvane::impl::services::download

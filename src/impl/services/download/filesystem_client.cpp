#include "impl/services/download/filesystem_client.hpp"

#include <cctype>
#include <string_view>
#include <vector>

#include "impl/filesystem/file/file.hpp"
#include "platform/file.hpp"

namespace dorvane::impl::services::download {

namespace storage = dorvane::storage;

using storage::document::Document;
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
  if (absoluteOrDrive(name, why) || absoluteOrDrive(api::SlashJoin({std::string(name)}), why)) return why;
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

// The name the file layer gives the temporary file of a replace:
// ".dorvane-" and random letters, ending in ".tmp".
bool isTempName(std::string_view name) {
  constexpr std::string_view prefix = ".dorvane-", suffix = ".tmp";
  return name.size() > prefix.size() + suffix.size() && name.substr(0, prefix.size()) == prefix &&
         name.substr(name.size() - suffix.size()) == suffix;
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
  const std::string cleaned = api::SlashJoin({fileName});
  const std::string_view last =
      std::string_view(cleaned).substr(cleaned.find_last_of(windowsNames ? "/\\" : "/") + 1);
  if (last.empty() || last == ".") return errors::Errorf("refused document file name %q: names no file", fileName);
  return {};
}

error filesystemClient::StageDocument(const std::string& folder, const Document& document) {
  const errors::Op op("impl.services.download.WriteDocument");
  if (auto err = CheckDocumentNames(document.Folder, document.FileName, kWindowsNames)) return errors::E(op, err);

  // The folders below the download folder are walked and created one by
  // one without following links, so a link planted as one of them cannot
  // send the document elsewhere. The download folder itself is trusted as
  // configured (it may be a link).
  const std::string base = api::SlashJoin({folder});
  const std::string path = api::SlashJoin({base, document.Folder, document.FileName});
  const size_t cut = path.rfind('/');
  if (cut != std::string::npos && cut != 0) {
    if (auto err = platform::MkdirAll(path.substr(0, cut), 0777, base)) return errors::E(op, err);
  }
  // Written beside the target under a temporary name; the commit renames it
  // over the name (a link there is replaced, never written through).
  std::lock_guard lock(mu_);
  if (auto err = batch_.Add(path, document.Content, 0666)) return errors::E(op, err);
  staged_.push_back(path);
  return {};
}

std::vector<error> filesystemClient::CommitDocuments() {
  const errors::Op op("impl.services.download.WriteDocument");
  std::lock_guard lock(mu_);
  std::vector<error> out = batch_.Commit();
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i]) {
      out[i] = errors::E(op, out[i]);
    } else if (!filesystem::file::Exists(staged_[i])) {
      out[i] = errors::E(op, errors::Errorf("downloaded file [%s] does not exist on disk", staged_[i]));
    }
  }
  staged_.clear();
  return out;
}

error filesystemClient::WriteDocument(const std::string& folder, const Document& document) {
  if (auto err = StageDocument(folder, document)) return err;
  std::vector<error> errs = CommitDocuments();
  return errs.empty() ? error{} : errs.front();
}

errors::Result<int> filesystemClient::RemoveStaleFiles(const std::string& folder) {
  const errors::Op op("impl.services.download.RemoveStaleFiles");
  int removed = 0;
  error firstErr;
  // Depth first over folders, never into a link.
  std::vector<std::string> pending{api::SlashJoin({folder})};
  while (!pending.empty()) {
    const std::string dir = std::move(pending.back());
    pending.pop_back();
    auto [entries, err] = platform::ListDir(dir);
    if (err) {
      if (!platform::IsNotExist(err) && !firstErr) firstErr = err;
      continue;
    }
    for (const auto& e : entries) {
      const std::string path = dir + "/" + e.Name;
      if (e.Type == platform::FileType::Directory) {
        pending.push_back(path);
      } else if (e.Type == platform::FileType::Regular && isTempName(e.Name)) {
        if (auto rerr = platform::RemoveFile(path); rerr && !platform::IsNotExist(rerr)) {
          if (!firstErr) firstErr = rerr;
        } else if (!rerr) {
          ++removed;
        }
      }
    }
  }
  return {removed, errors::E(op, firstErr)};
}

std::shared_ptr<api::DocumentStorage> NewFilesystemClient() { return std::make_shared<filesystemClient>(); }

}  // namespace dorvane::impl::services::download

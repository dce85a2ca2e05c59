// Taking what the setup program wrote into config.json (folders, a new
// login) into the database at start, and seeding the watched folders.
#include <algorithm>

#include "cmd/program/program.hpp"
#include "platform/file.hpp"
#include "storage/config/json.hpp"
#include "util/timestamp.hpp"

namespace dorvane::cmd::program {

namespace {

// A folder written here counts as never indexed.
storage::folder::Folder neverIndexed(const std::string& path) {
  return storage::folder::Folder{util::FormatRFC3339Nano(util::Time{}), path};
}

// A bootstrap file far larger than any configuration is not one.
constexpr int64_t kMaxConfigFile = 16 << 20;

errors::Result<std::string> readWholeFile(const std::string& path) {
  return platform::ReadAll(path, kMaxConfigFile);
}

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Whether path is dir itself or lies below it. Letter case counts.
bool atOrBelow(const std::string& path, const std::string& dir) {
  if (path == dir) return true;
  if (dir.empty() || path.size() <= dir.size() || path.compare(0, dir.size(), dir) != 0) return false;
  return isSeparator(dir.back()) || isSeparator(path[dir.size()]);
}

}  // namespace

errors::Result<bool> program::folderTableOutdated(const std::vector<std::string>& folders) {
  if (folders.empty()) return {false, {}};
  auto [stored, err] = wiring.deps.folderStorage->FindPaths();
  if (err) return {false, err};
  if (stored.empty()) return {false, {}};
  // The watcher keeps a row for every sub-folder it walks: a row below a
  // configured folder is in order. Outdated means a configured folder
  // without its row, or a row that belongs to no configured folder.
  for (const auto& f : folders) {
    if (std::find(stored.begin(), stored.end(), f) == stored.end()) return {true, {}};
  }
  for (const auto& s : stored) {
    bool covered = std::any_of(folders.begin(), folders.end(), [&](const std::string& f) { return atOrBelow(s, f); });
    if (!covered) return {true, {}};
  }
  return {false, {}};
}

error program::syncConfigFromFile(const std::string& path) {
  const errors::Op op("program.syncConfigFromFile");
  auto [text, rerr] = readWholeFile(path);
  if (rerr) return errors::E(op, rerr);
  storage::config::Config file{};
  if (auto perr = storage::config::FromJSON(text, file); perr) return errors::E(op, perr);

  storage::config::Config c = wiring.cfg;
  auto [outdated, oerr] = folderTableOutdated(file.Upload.Folders);
  if (oerr) return errors::E(op, oerr);
  if (outdated) {
    if (auto err = wiring.deps.folderStorage->RemoveAll(); err) return errors::E(op, err);
    for (const auto& f : file.Upload.Folders) {
      if (auto err = wiring.deps.folderStorage->Write(neverIndexed(f)); err) return errors::E(op, err);
    }
  }

  bool changed = false;
  if (!file.Upload.Folders.empty() && file.Upload.Folders != c.Upload.Folders) {
    c.Upload.Folders = file.Upload.Folders;
    changed = true;
  }
  if (!file.Download.Folder.empty() && file.Download.Folder != c.Download.Folder) {
    c.Download.Folder = file.Download.Folder;
    changed = true;
  }
  // A fresh login always brings a new authentication token, also when the
  // server hands out the same hash and pairing token again; without it a
  // client once marked unauthenticated could never be authenticated again.
  const auto& fa = file.Authentication;
  const auto& ca = c.Authentication;
  const bool newLogin =
      file.Authenticated && (fa.Hash != ca.Hash || fa.PairingToken != ca.PairingToken || fa.AuthToken != ca.AuthToken);
  if (newLogin) {
    c.Authentication.Mac = fa.Mac;
    c.Authentication.Hash = fa.Hash;
    c.Authentication.PairingToken = fa.PairingToken;
    c.Authentication.AuthToken = fa.AuthToken;
    c.Authenticated = true;
    c.Client.UserEmail = file.Client.UserEmail;
    c.Authentication.AccountID = fa.AccountID;
    c.Authentication.AccountantID = fa.AccountantID;
    c.Client.WebDetailLink = file.Client.WebDetailLink;
    c.Upload.CanUpload = file.Upload.CanUpload;
    c.Download.CanDownload = file.Download.CanDownload;
    c.IsNewPlansPackaging = file.IsNewPlansPackaging;
  }

  if (!changed && !newLogin) {
    if (!outdated) return {};
  } else {
    if (auto err = wiring.deps.configStorage->Write(c); err) return errors::E(op, err);
    wiring.cfg = c;
  }
  wiring.logger
      .WithFields({{"upload_folders", c.Upload.Folders},
                   {"download_folder", c.Download.Folder},
                   {"new_login", newLogin},
                   {"folders_reindexed", outdated}})
      .Info("Applied config.json changes to the database");
  return {};
}

error program::seedFoldersFromConfig() {
  const errors::Op op("program.seedFoldersFromConfig");
  auto [stored, err] = wiring.deps.folderStorage->FindPaths();
  if (err) return errors::E(op, err);
  if (!stored.empty()) {
    wiring.logger.Debug("Folder table already seeded, skipping bootstrap");
    return {};
  }
  const auto& folders = wiring.cfg.Upload.Folders;
  if (folders.empty()) {
    wiring.logger.Warn("No upload folders configured in config");
    return {};
  }
  for (const auto& f : folders) {
    if (auto werr = wiring.deps.folderStorage->Write(neverIndexed(f)); werr) return errors::E(op, werr);
  }
  wiring.logger.WithField("count", folders.size()).Info("Seeded upload folders from config.json");
  return {};
}

}  // namespace dorvane::cmd::program

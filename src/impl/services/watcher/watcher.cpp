#include "impl/services/watcher/watcher.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "impl/filesystem/file/file.hpp"

namespace dorvane::impl::services::watcher {

namespace fs = std::filesystem;
namespace fsfile = filesystem::file;

std::shared_ptr<Watcher> NewService(std::shared_ptr<dorvane::services::indexer::Indexer> indexerService,
                                    std::shared_ptr<dorvane::storage::folder::Storage> folderStorage,
                                    logging::Entry logger) {
  return std::make_shared<service>(std::move(indexerService), std::move(folderStorage), std::move(logger));
}

error service::Watch(const dorvane::storage::folder::Folder& f) {
  const errors::Op op("watcher.Watch");
  auto [changed, err] = indexerService->WasChanged(f);
  if (err) {
    if (fsfile::IsNotExist(err)) {
      logger.WithField("folder", f.Path).Info("The folder no longer exists! Removing...");
      return errors::E(op, folderStorage->Remove(f));
    }
    return errors::E(op, err);
  }

  // Stamped before the walk, and a margin earlier still, so that a change
  // made during the walk or just after it is seen at the next pass.
  dorvane::storage::folder::Folder folder = f;
  folder.LastIndexed = dorvane::services::indexer::IndexedStamp();
  if (!changed) return errors::E(op, folderStorage->Write(folder));

  if (auto werr = watch(folder.Path)) {
    // The walk may have stamped the folder itself before it failed further
    // down; the earlier stamp goes back so that the next pass walks it again
    // instead of leaving the entries it missed behind for good.
    (void)folderStorage->Write(f);
    return errors::E(op, werr);
  }
  return errors::E(op, folderStorage->Write(folder));
}

namespace {

// The errno of a std::filesystem failure, for the file helpers' error type.
int codeOf(const std::error_code& ec) {
  return ec.category() == std::generic_category() || ec.category() == std::system_category() ? ec.value()
                                                                                              : EIO;
}

}  // namespace

error service::watch(const std::string& root) {
  const errors::Op op("watcher.watch");
  // The watched folder itself may be a link to a folder; below it links are
  // not followed.
  std::error_code ec;
  auto st = fs::status(root, ec);
  if (ec) return errors::E(op, fsfile::NewPathError("stat", root, codeOf(ec)));
  if (!fs::is_directory(st)) {
    (void)indexerService->IndexFile(root);
    return {};
  }
  walk w{root, {}};
  if (auto err = walkDir(w, root)) return err;
  return w.skipped;
}

void service::skip(walk& w, error err) {
  // The first failure is the walk's result, which the decorator logs; the
  // others are logged here, so each shows once.
  if (!w.skipped) {
    w.skipped = std::move(err);
    return;
  }
  logger.WithFields({{"error", err}, {"folder", w.root}}).Error("An error occurred while checking if folder was changed");
}

error service::walkDir(walk& w, const std::string& dir) {
  const errors::Op op("watcher.watch");
  // The listing comes first: a folder that cannot be listed is not recorded
  // as indexed. Below the watched folder such a folder is passed over so
  // that the entries after it are still handled.
  std::vector<std::string> names;
  {
    std::error_code ec;
    const char* what = "open";
    fs::directory_iterator it(dir, ec);
    if (!ec) {
      what = "readdirent";
      for (fs::directory_iterator end; it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
      }
    }
    if (ec) {
      auto err = errors::E(op, fsfile::NewPathError(what, dir, codeOf(ec)));
      if (dir == w.root) return err;
      // One removed since its parent was listed has nothing left to miss.
      if (codeOf(ec) != ENOENT) skip(w, err);
      return {};
    }
  }
  std::sort(names.begin(), names.end());

  if (auto err = indexerService->IndexFolder(dir)) return errors::E(op, err);

  for (const auto& name : names) {
    const std::string path = (fs::path(dir) / name).string();
    std::error_code ec;
    auto st = fs::symlink_status(path, ec);
    if (ec) {
      if (codeOf(ec) != ENOENT) skip(w, errors::E(op, fsfile::NewPathError("lstat", path, codeOf(ec))));
      continue;
    }
    if (fs::is_directory(st)) {
      if (auto err = walkDir(w, path)) return err;
    } else {
      // A failing file does not stop the walk; the indexer's decorator logs it.
      (void)indexerService->IndexFile(path);
    }
  }
  return {};
}

}  // namespace dorvane::impl::services::watcher

#include "impl/services/watcher/watcher.hpp"

#include <algorithm>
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

  // Stamped before the walk, so that a change made during the walk is seen
  // at the next pass.
  dorvane::storage::folder::Folder folder = f;
  folder.SetAsIndexed();
  if (!changed) return errors::E(op, folderStorage->Write(folder));

  if (auto werr = watch(folder.Path)) return errors::E(op, werr);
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
  std::error_code ec;
  auto st = fs::symlink_status(root, ec);
  if (ec) return errors::E(op, fsfile::NewPathError("lstat", root, codeOf(ec)));
  if (!fs::is_directory(st)) {
    (void)indexerService->IndexFile(root);
    return {};
  }
  return walkDir(root);
}

error service::walkDir(const std::string& dir) {
  const errors::Op op("watcher.watch");
  // The listing comes first: a folder that cannot be listed is not recorded
  // as indexed.
  std::vector<std::string> names;
  {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return errors::E(op, fsfile::NewPathError("open", dir, codeOf(ec)));
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
      names.push_back(it->path().filename().string());
    }
    if (ec) return errors::E(op, fsfile::NewPathError("readdirent", dir, codeOf(ec)));
  }
  std::sort(names.begin(), names.end());

  if (auto err = indexerService->IndexFolder(dir)) return errors::E(op, err);

  for (const auto& name : names) {
    const std::string path = (fs::path(dir) / name).string();
    std::error_code ec;
    auto st = fs::symlink_status(path, ec);
    if (ec) return errors::E(op, fsfile::NewPathError("lstat", path, codeOf(ec)));
    if (fs::is_directory(st)) {
      if (auto err = walkDir(path)) return err;
    } else {
      // A failing file does not stop the walk; the indexer's decorator logs it.
      (void)indexerService->IndexFile(path);
    }
  }
  return {};
}

}  // namespace dorvane::impl::services::watcher

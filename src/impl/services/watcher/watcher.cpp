#include "impl/services/watcher/watcher.hpp"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "impl/filesystem/file/file.hpp"
#include "platform/file.hpp"
#include "util/timestamp.hpp"

namespace dorvane::impl::services::watcher {

namespace storage = dorvane::storage;

namespace fsfile = filesystem::file;

std::shared_ptr<Watcher> NewService(std::shared_ptr<dorvane::services::indexer::Indexer> indexerService,
                                    std::shared_ptr<storage::folder::Storage> folderStorage,
                                    logging::Entry logger) {
  return std::make_shared<service>(std::move(indexerService), std::move(folderStorage), std::move(logger));
}

namespace {

// A folder to walk again at the next pass, whatever its modification time.
storage::folder::Folder neverIndexed(const std::string& path) {
  return {util::FormatRFC3339Nano(util::Time{}), path};
}

std::string join(const std::string& dir, const std::string& name) {
  return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

}  // namespace

error service::Watch(const storage::folder::Folder& f) {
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
  storage::folder::Folder folder = f;
  folder.LastIndexed = dorvane::services::indexer::IndexedStamp();
  if (!changed) return errors::E(op, folderStorage->Write(folder));

  walk w{folder.Path, {}};
  error werr = watch(w);
  // The walk's files are recorded before the folder is stamped: a stamp over
  // files that were not would hide them until the folder changes again.
  error ferr = indexerService->Flush();
  if (werr || ferr) {
    // The walk may have stamped the folder itself before it failed further
    // down; the earlier stamp goes back so that the next pass walks it again
    // instead of leaving the entries it missed behind for good.
    (void)folderStorage->Write(f);
    return errors::E(op, werr ? werr : ferr);
  }
  // A file still being written keeps the earlier stamp too: once it is
  // finished the folder's own time may never change again.
  return errors::E(op, folderStorage->Write(w.rootUnsettled ? f : folder));
}

error service::watch(walk& w) {
  const errors::Op op("watcher.watch");
  // The watched folder itself may be a link to a folder; below it links are
  // passed over.
  auto [st, err] = platform::Stat(w.root);
  if (err) return errors::E(op, err);
  if (st.Type != platform::FileType::Directory) {
    if (errors::GetRootError(indexerService->IndexFile(w.root)) == dorvane::services::indexer::ErrNotSettled) {
      w.rootUnsettled = true;
    }
    return {};
  }
  if (auto werr = walkDir(w, w.root)) return werr;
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
  // that the entries after it are still handled, and a folder swapped for a
  // link since it was listed is not entered.
  auto [entries, lerr] = platform::ListDir(dir, dir == w.root);
  if (lerr) {
    auto err = errors::E(op, lerr);
    if (dir == w.root) return err;
    // One removed since its parent was listed has nothing left to miss.
    if (platform::ErrnoOf(lerr) != ENOENT) skip(w, err);
    return {};
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });

  if (auto err = indexerService->IndexFolder(dir)) return errors::E(op, err);

  bool unsettled = false;
  for (const auto& e : entries) {
    const std::string path = join(dir, e.Name);
    switch (e.Type) {
      case platform::FileType::Link:
        // Never followed: a link would hand any file of the machine, or a
        // folder outside the watched tree, to the upload.
        continue;
      case platform::FileType::Directory:
        if (auto err = walkDir(w, path)) return err;
        continue;
      default: {
        // A failing file does not stop the walk; the indexer's decorator logs it.
        error ierr = indexerService->IndexFile(path);
        if (errors::GetRootError(ierr) == dorvane::services::indexer::ErrNotSettled) unsettled = true;
      }
    }
  }
  if (unsettled) {
    if (dir == w.root) {
      w.rootUnsettled = true;
    } else if (auto err = folderStorage->Write(neverIndexed(dir))) {
      skip(w, errors::E(op, err));
    }
  }
  return {};
}

}  // namespace dorvane::impl::services::watcher

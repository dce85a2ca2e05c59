// The folder watcher: asks the indexer whether a watched folder changed and
// walks it when it did.
#pragma once

#include <memory>
#include <string>

#include "impl/logging/logger.hpp"
#include "services/indexer/indexer.hpp"
#include "services/watcher/watcher.hpp"
#include "storage/folder/folder.hpp"

namespace dorvane::impl::services::watcher {

namespace api = dorvane::services::watcher;
namespace storage = dorvane::storage;

using api::Watcher;

class service final : public Watcher {
 public:
  service(std::shared_ptr<dorvane::services::indexer::Indexer> indexerService,
          std::shared_ptr<storage::folder::Storage> folderStorage, logging::Entry logger)
      : indexerService(std::move(indexerService)),
        folderStorage(std::move(folderStorage)),
        logger(std::move(logger)) {}

  error Watch(const storage::folder::Folder& f) override;

 private:
  struct walk {
    std::string root;
    error skipped;  // the first failure that was passed over
    // A file of the watched folder itself was still being written: the
    // folder is not stamped, so the next pass looks again.
    bool rootUnsettled = false;
  };
  // Walks the tree below root depth first, entries in lexical order, each
  // directory before its contents; links below root are passed over. A
  // sub-folder that cannot be listed or an entry that cannot be queried is
  // passed over, and the first such failure is the result once the walk is
  // done (an entry removed meanwhile is passed over silently); a root that
  // cannot be listed or a failing IndexFolder stops it.
  error watch(walk& w);
  error walkDir(walk& w, const std::string& dir);
  void skip(walk& w, error err);

  std::shared_ptr<dorvane::services::indexer::Indexer> indexerService;
  std::shared_ptr<storage::folder::Storage> folderStorage;
  logging::Entry logger;
};

std::shared_ptr<Watcher> NewService(std::shared_ptr<dorvane::services::indexer::Indexer> indexerService,
                                    std::shared_ptr<storage::folder::Storage> folderStorage,
                                    logging::Entry logger);

}  // namespace dorvane::impl::services::watcher

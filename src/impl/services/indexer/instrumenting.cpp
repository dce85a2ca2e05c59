#include "impl/services/indexer/instrumenting.hpp"

namespace dorvane::impl::services::indexer {

namespace storage = dorvane::storage;

std::shared_ptr<api::Indexer> WrapLogger(
    std::shared_ptr<api::Indexer> next, logging::Entry logger) {
  return std::make_shared<instrumentingMiddleware>(std::move(next), std::move(logger));
}

error instrumentingMiddleware::IndexFile(const std::string& path) {
  error err;
  logging::LogStep step([&](double took) {
    if (!err) return;
    // A file still being written is looked at again at the next pass; that
    // is no failure.
    if (errors::GetRootError(err) == api::ErrNotSettled) {
      logger.WithFields({{"took", took}, {"file", path}}).Debug("The file is still being written");
      return;
    }
    logger.WithFields({{"error", err}, {"took", took}, {"file", path}}).Error("An error occurred while indexing the file");
  });
  err = nextService->IndexFile(path);
  return err;
}

error instrumentingMiddleware::IndexFolder(const std::string& path) {
  error err;
  logging::LogStep step([&](double) {
    if (err) {
      logger.WithFields({{"error", err}, {"folder", path}}).Error("An error occurred while indexing the folder");
    }
  });
  err = nextService->IndexFolder(path);
  return err;
}

errors::Result<bool> instrumentingMiddleware::WasChanged(const storage::folder::Folder& f) {
  errors::Result<bool> res;
  // Only the answer decides the row: a failure answers false and reaches the
  // log through the watcher's decorator.
  logging::LogStep step([&](double took) {
    // Every unchanged folder of every pass comes here: with debug off its
    // record costs no fields.
    const logging::Level level = res.value ? logging::Level::Info : logging::Level::Debug;
    if (const auto& l = logger.GetLogger(); l && !l->IsLevelEnabled(level)) return;
    auto entry = logger.WithFields({{"took", took}, {"folder", f.Path}});
    if (res.value) {
      entry.Info("Folder was changed");
    } else {
      entry.Debug("No folder changes");
    }
  });
  res = nextService->WasChanged(f);
  return res;
}

error instrumentingMiddleware::Flush() {
  error err = nextService->Flush();
  if (err) logger.WithError(err).Error("An error occurred while recording the indexed files");
  return err;
}

}  // namespace dorvane::impl::services::indexer

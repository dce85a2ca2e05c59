/*
 * Forwards Watch to the wrapped watcher and hands its error back, with a timed step around the
 * call whose callback writes an entry only if err is set.
 */
#include "impl/services/watcher/instrumenting.hpp"

namespace dorvane::impl::services::watcher {

namespace storage = dorvane::storage;

std::shared_ptr<api::Watcher> WrapLogger(
    std::shared_ptr<api::Watcher> next, logging::Entry logger) {
  return std::make_shared<instrumentingMiddleware>(std::move(next), std::move(logger));
}

error instrumentingMiddleware::Watch(const storage::folder::Folder& f) {
  // Declared before step, whose callback refers to it: locals are destroyed in reverse order, so
  // err outlives step.
  error err;
  logging::LogStep step([&](double took) {
    if (err) {
      logger.WithFields({{"error", err}, {"took", took}, {"folder", f.Path}})
          .Error("An error occurred while checking if folder was changed");
    }
  });
  err = nextService->Watch(f);
  return err;
}

}  // namespace dorvane::impl::services::watcher

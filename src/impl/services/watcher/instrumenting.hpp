// Logs the outcome of each call of the folder watcher.
#pragma once

#include <memory>

#include "impl/logging/logger.hpp"
#include "services/watcher/watcher.hpp"

namespace dorvane::impl::services::watcher {

namespace api = dorvane::services::watcher;
namespace storage = dorvane::storage;

// A decorator that is itself a Watcher, so it can stand wherever the wrapped one is expected.
class instrumentingMiddleware final : public api::Watcher {
 public:
  instrumentingMiddleware(std::shared_ptr<api::Watcher> nextService,
                          logging::Entry logger)
      : nextService(std::move(nextService)), logger(std::move(logger)) {}

  error Watch(const storage::folder::Folder& f) override;

 private:
  // Shared ownership keeps the wrapped watcher alive as long as this object; Watch calls it
  // without a null check, so it must be set.
  std::shared_ptr<api::Watcher> nextService;
  logging::Entry logger;
};

std::shared_ptr<api::Watcher> WrapLogger(
    std::shared_ptr<api::Watcher> next, logging::Entry logger);

}  // namespace dorvane::impl::services::watcher

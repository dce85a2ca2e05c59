// Logs the outcome of each call of the folder watcher.
#pragma once

#include <memory>

#include "impl/logging/logger.hpp"
#include "services/watcher/watcher.hpp"

namespace dorvane::impl::services::watcher {

class instrumentingMiddleware final : public dorvane::services::watcher::Watcher {
 public:
  instrumentingMiddleware(std::shared_ptr<dorvane::services::watcher::Watcher> nextService,
                          logging::Entry logger)
      : nextService(std::move(nextService)), logger(std::move(logger)) {}

  error Watch(const dorvane::storage::folder::Folder& f) override;

 private:
  std::shared_ptr<dorvane::services::watcher::Watcher> nextService;
  logging::Entry logger;
};

std::shared_ptr<dorvane::services::watcher::Watcher> WrapLogger(
    std::shared_ptr<dorvane::services::watcher::Watcher> next, logging::Entry logger);

}  // namespace dorvane::impl::services::watcher

// Logs the outcome of each call of the indexer.
#pragma once

#include <memory>

#include "impl/logging/logger.hpp"
#include "services/indexer/indexer.hpp"

namespace dorvane::impl::services::indexer {

class instrumentingMiddleware final : public dorvane::services::indexer::Indexer {
 public:
  instrumentingMiddleware(std::shared_ptr<dorvane::services::indexer::Indexer> nextService,
                          logging::Entry logger)
      : nextService(std::move(nextService)), logger(std::move(logger)) {}

  error IndexFile(const std::string& path) override;
  error IndexFolder(const std::string& path) override;
  errors::Result<bool> WasChanged(const dorvane::storage::folder::Folder& f) override;

 private:
  std::shared_ptr<dorvane::services::indexer::Indexer> nextService;
  logging::Entry logger;
};

std::shared_ptr<dorvane::services::indexer::Indexer> WrapLogger(
    std::shared_ptr<dorvane::services::indexer::Indexer> next, logging::Entry logger);

}  // namespace dorvane::impl::services::indexer

// Logs the outcome of each call of the indexer.
#pragma once

#include <memory>

#include "impl/logging/logger.hpp"
#include "services/indexer/indexer.hpp"

namespace dorvane::impl::services::indexer {

namespace api = dorvane::services::indexer;
namespace storage = dorvane::storage;

// A decorator: each override makes one call to nextService and hands its result back as it came,
// so wrapping an indexer changes what is logged and not what callers see.
class instrumentingMiddleware final : public api::Indexer {
 public:
  instrumentingMiddleware(std::shared_ptr<api::Indexer> nextService,
                          logging::Entry logger)
      : nextService(std::move(nextService)), logger(std::move(logger)) {}

  error IndexFile(const std::string& path) override;
  error IndexFolder(const std::string& path) override;
  errors::Result<bool> WasChanged(const storage::folder::Folder& f) override;
  error Flush() override;

 private:
  // Called without a null check, so it must be set when the object is built.
  std::shared_ptr<api::Indexer> nextService;
  logging::Entry logger;
};

std::shared_ptr<api::Indexer> WrapLogger(
    std::shared_ptr<api::Indexer> next, logging::Entry logger);

}  // namespace dorvane::impl::services::indexer

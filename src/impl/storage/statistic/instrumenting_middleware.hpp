// Logs the outcome of each call of the statistic store.
#pragma once

#include <memory>

#include "impl/logging/logger.hpp"
#include "storage/statistic/statistic.hpp"

namespace dorvane::impl::storage::statistic {

namespace api = dorvane::storage::statistic;

// Keeps no statistics of its own: the figures live in the wrapped store, and this layer adds only
// the log rows.
class instrumentingMiddleware final : public api::Storage {
 public:
  // In the initialisers, logger inside std::move is the parameter, which hides the member of the
  // same name.
  instrumentingMiddleware(std::shared_ptr<api::Storage> next, logging::Entry logger)
      : nextService(std::move(next)), logger(std::move(logger)) {}

  errors::Result<api::Statistic> Find() override;
  error IncrementTotalUnsent() override;
  error IncrementFailed() override;
  error IncrementSent(int n) override;
  error IncrementDownloaded(int n) override;
  error SetLastDocumentUploadedAt(std::optional<util::Time> t) override;
  error SetUploadProcessingStatus(const std::string& s) override;
  error SetDownloadProcessingStatus(const std::string& s) override;
  error ClearLastUpdatedAt() override;
  error ClearLastDocumentUploadedAt(const util::Time& reported) override;

 private:
  // Shared ownership keeps the wrapped store alive for as long as this object exists.
  std::shared_ptr<api::Storage> nextService;
  logging::Entry logger;
};

// Calls made directly on next, past the returned object, are not logged here.
std::shared_ptr<api::Storage> WrapLogger(
    std::shared_ptr<api::Storage> next, logging::Entry logger);

}  // namespace dorvane::impl::storage::statistic

// Logs the outcome of each call of the error report store.
#pragma once

#include <memory>

#include "impl/logging/logger.hpp"
#include "storage/report/report.hpp"

namespace dorvane::impl::storage::report {

namespace api = dorvane::storage::report;

// Decorator that is itself a report store, so callers need not know whether logging is in place.
class instrumentingMiddleware final : public api::Storage {
 public:
  instrumentingMiddleware(std::shared_ptr<api::Storage> next, logging::Entry logger)
      : nextService(std::move(next)), logger(std::move(logger)) {}

  errors::Result<std::vector<api::Report>> FindAllOrdered() override;
  error Remove(const std::vector<api::Report>& reports) override;
  // Logs on success as well as on failure, so each stored report also appears in the log.
  error Write(const api::Report& r) override;
  errors::Result<std::vector<api::Report>> FindOldest(int limit) override;

 private:
  // Dereferenced by each method without a check, so it must not be null.
  std::shared_ptr<api::Storage> nextService;
  logging::Entry logger;
};

std::shared_ptr<api::Storage> WrapLogger(std::shared_ptr<api::Storage> next,
                                                              logging::Entry logger);

}  // namespace dorvane::impl::storage::report

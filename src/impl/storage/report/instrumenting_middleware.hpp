// Logs the outcome of each call of the error report store.
#pragma once

#include <memory>

#include "impl/logging/logger.hpp"
#include "storage/report/report.hpp"

namespace dorvane::impl::storage::report {

class instrumentingMiddleware final : public dorvane::storage::report::Storage {
 public:
  instrumentingMiddleware(std::shared_ptr<dorvane::storage::report::Storage> next, logging::Entry logger)
      : nextService(std::move(next)), logger(std::move(logger)) {}

  errors::Result<std::vector<dorvane::storage::report::Report>> FindAllOrdered() override;
  error Remove(const std::vector<dorvane::storage::report::Report>& reports) override;
  error Write(const dorvane::storage::report::Report& r) override;
  errors::Result<std::vector<dorvane::storage::report::Report>> FindOldest(int limit) override;

 private:
  std::shared_ptr<dorvane::storage::report::Storage> nextService;
  logging::Entry logger;
};

std::shared_ptr<dorvane::storage::report::Storage> WrapLogger(std::shared_ptr<dorvane::storage::report::Storage> next,
                                                              logging::Entry logger);

}  // namespace dorvane::impl::storage::report

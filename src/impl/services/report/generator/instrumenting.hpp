// Logs the outcome of each report file write.
#pragma once

#include <memory>

#include "impl/logging/logger.hpp"
#include "services/report/report.hpp"

namespace dorvane::impl::services::report::generator {

namespace storage = dorvane::storage;

namespace api = dorvane::services::report;

// Stands in front of another generator behind the same interface, so callers need not know about
// the logging. The list of reports is passed on by reference, without a copy.
class instrumentingMiddleware final : public api::Generator {
 public:
  instrumentingMiddleware(std::shared_ptr<api::Generator> next, logging::Entry logger)
      : nextService(std::move(next)), logger(std::move(logger)) {}
  error Write(const std::vector<storage::report::Report>& reports) override;

 private:
  // Shared ownership keeps the wrapped generator alive for as long as this object.
  std::shared_ptr<api::Generator> nextService;
  logging::Entry logger;
};

std::shared_ptr<api::Generator> WrapLogger(std::shared_ptr<api::Generator> next, logging::Entry logger);

}  // namespace dorvane::impl::services::report::generator

// Logs the outcome of each report file write.
#pragma once

#include <memory>

#include "impl/logging/logger.hpp"
#include "services/report/report.hpp"

namespace dorvane::impl::services::report::generator {

namespace model = dorvane::services::report;

class instrumentingMiddleware final : public model::Generator {
 public:
  instrumentingMiddleware(std::shared_ptr<model::Generator> next, logging::Entry logger)
      : nextService(std::move(next)), logger(std::move(logger)) {}
  error Write(const std::vector<dorvane::storage::report::Report>& reports) override;

 private:
  std::shared_ptr<model::Generator> nextService;
  logging::Entry logger;
};

std::shared_ptr<model::Generator> WrapLogger(std::shared_ptr<model::Generator> next, logging::Entry logger);

}  // namespace dorvane::impl::services::report::generator

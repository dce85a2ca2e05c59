/*
 * Wraps a report generator so that each write leaves a log row: Write hands the real call to
 * logging::Instrument as a lambda, together with one row for failure and one for success.
 */
#include "impl/services/report/generator/instrumenting.hpp"

#include "impl/logging/instrumenting.hpp"

namespace dorvane::impl::services::report::generator {

namespace storage = dorvane::storage;

using storage::report::Report;

error instrumentingMiddleware::Write(const std::vector<Report>& reports) {
  // The total is counted from the argument before the write starts.
  return logging::Instrument(
      logger, logging::Row{logging::Level::Error, "An error occurred while writing the report in CSV format"},
      logging::Row{logging::Level::Info, "CSV report was successfully written", logging::Took::Yes,
                   {{"total", static_cast<int64_t>(reports.size())}}},
      [&] { return nextService->Write(reports); });
}

std::shared_ptr<api::Generator> WrapLogger(std::shared_ptr<api::Generator> next, logging::Entry logger) {
  return std::make_shared<instrumentingMiddleware>(std::move(next), std::move(logger));
}

}  // namespace dorvane::impl::services::report::generator

#include "impl/storage/report/instrumenting_middleware.hpp"

#include <nlohmann/json.hpp>

#include "impl/logging/instrumenting.hpp"

namespace dorvane::impl::storage::report {

using dorvane::storage::report::Report;
using logging::Instrument;
using logging::Level;
using logging::Row;

errors::Result<std::vector<Report>> instrumentingMiddleware::FindAllOrdered() {
  return Instrument(logger, Row{Level::Error, "An error occurred while getting error reports", true}, std::nullopt,
                    [&] { return nextService->FindAllOrdered(); });
}

errors::Result<std::vector<Report>> instrumentingMiddleware::FindOldest(int limit) {
  return Instrument(logger, Row{Level::Error, "An error occurred while getting error reports", true}, std::nullopt,
                    [&] { return nextService->FindOldest(limit); });
}

error instrumentingMiddleware::Remove(const std::vector<Report>& reports) {
  return Instrument(logger, Row{Level::Error, "An error occurred while removing reports", true}, std::nullopt,
                    [&] { return nextService->Remove(reports); });
}

error instrumentingMiddleware::Write(const Report& r) {
  return Instrument(logger, Row{Level::Error, "An error occurred while writing the error report", false, {{"report", r}}},
                    Row{Level::Warning, "The file is not valid", true, {{"report", r}}},
                    [&] { return nextService->Write(r); });
}

std::shared_ptr<dorvane::storage::report::Storage> WrapLogger(std::shared_ptr<dorvane::storage::report::Storage> next,
                                                              logging::Entry logger) {
  return std::make_shared<instrumentingMiddleware>(std::move(next), std::move(logger));
}

}  // namespace dorvane::impl::storage::report

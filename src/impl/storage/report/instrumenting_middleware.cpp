/*
 * Wraps the error report store and logs how its calls end, each through Instrument. The finds and
 * Remove give a row for failure alone. Write gives one for success too.
 */
#include "impl/storage/report/instrumenting_middleware.hpp"

#include <nlohmann/json.hpp>

#include "impl/logging/instrumenting.hpp"

namespace dorvane::impl::storage::report {

using api::Report;
using namespace logging::decorator;

errors::Result<std::vector<Report>> instrumentingMiddleware::FindAllOrdered() {
  return Instrument(logger, Row{Level::Error, "An error occurred while getting error reports", Took::Yes}, std::nullopt,
                    [&] { return nextService->FindAllOrdered(); });
}

errors::Result<std::vector<Report>> instrumentingMiddleware::FindOldest(int limit) {
  // Shares its message with FindAllOrdered, so the text does not tell the two apart.
  return Instrument(logger, Row{Level::Error, "An error occurred while getting error reports", Took::Yes}, std::nullopt,
                    [&] { return nextService->FindOldest(limit); });
}

error instrumentingMiddleware::Remove(const std::vector<Report>& reports) {
  return Instrument(logger, Row{Level::Error, "An error occurred while removing reports", Took::Yes}, std::nullopt,
                    [&] { return nextService->Remove(reports); });
}

error instrumentingMiddleware::Write(const Report& r) {
  // The warning is the success row: a report that was stored means that a file was found not
  // valid, which is worth a record in itself. The error row means that the report could not be
  // stored. Both carry the whole report.
  return Instrument(logger, Row{Level::Error, "An error occurred while writing the error report", Took::No, {{"report", r}}},
                    Row{Level::Warning, "The file is not valid", Took::Yes, {{"report", r}}},
                    [&] { return nextService->Write(r); });
}

std::shared_ptr<api::Storage> WrapLogger(std::shared_ptr<api::Storage> next,
                                                              logging::Entry logger) {
  return std::make_shared<instrumentingMiddleware>(std::move(next), std::move(logger));
}

}  // namespace dorvane::impl::storage::report

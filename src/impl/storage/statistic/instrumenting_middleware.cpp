/*
 * Passes each call of the statistic store on to the wrapped store through Instrument, together
 * with the row to log if it fails. The methods build that row with failure, which fixes the level
 * and the duration flag, and give the forwarding call as a lambda. What Instrument returns is what
 * the caller gets. WrapLogger puts this layer around a store and returns it under the store's own
 * interface, so callers need not know about the logging.
 */
#include "impl/storage/statistic/instrumenting_middleware.hpp"

#include "impl/logging/instrumenting.hpp"

namespace dorvane::impl::storage::statistic {

using namespace logging::decorator;

namespace {
// Every row of this store is an error row with the call's duration.
Row failure(const char* message, logging::Fields fields = {}) {
  return Row{Level::Error, message, Took::Yes, std::move(fields)};
}
}  // namespace

errors::Result<api::Statistic> instrumentingMiddleware::Find() {
  // The lambda holds references to this object and, in the methods with parameters, to the
  // arguments, so it has to run before the method returns.
  return Instrument(logger, failure("An error occurred while finding statistic"), std::nullopt,
                    [&] { return nextService->Find(); });
}

error instrumentingMiddleware::IncrementTotalUnsent() {
  return Instrument(logger, failure("An error occurred while updating total unsent statistic"), std::nullopt,
                    [&] { return nextService->IncrementTotalUnsent(); });
}

error instrumentingMiddleware::IncrementFailed() {
  return Instrument(logger, failure("An error occurred while incrementing total failed statistic"), std::nullopt,
                    [&] { return nextService->IncrementFailed(); });
}

error instrumentingMiddleware::IncrementSent(int n) {
  // The amount goes into the row as "total": a failed IncrementSent(5) is logged with total 5,
  // which tells how large the affected count was.
  return Instrument(logger, failure("An error occurred while incrementing total sent statistic", {{"total", n}}),
                    std::nullopt, [&] { return nextService->IncrementSent(n); });
}

error instrumentingMiddleware::IncrementDownloaded(int n) {
  return Instrument(logger,
                    failure("An error occurred while incrementing total downloaded statistic", {{"total", n}}),
                    std::nullopt, [&] { return nextService->IncrementDownloaded(n); });
}

error instrumentingMiddleware::SetLastDocumentUploadedAt(std::optional<util::Time> t) {
  // Unlike the amounts and the status codes, the time is not put into the row.
  return Instrument(logger, failure("An error occurred while setting is_last_uploaded_at statistic"), std::nullopt,
                    [&] { return nextService->SetLastDocumentUploadedAt(t); });
}

error instrumentingMiddleware::SetUploadProcessingStatus(const std::string& s) {
  // The status text is used twice, as the "code" field of the row and as the argument of the
  // wrapped call.
  return Instrument(logger,
                    failure("An error occurred while setting processing upload status code statistic", {{"code", s}}),
                    std::nullopt, [&] { return nextService->SetUploadProcessingStatus(s); });
}

error instrumentingMiddleware::SetDownloadProcessingStatus(const std::string& s) {
  return Instrument(
      logger, failure("An error occurred while setting processing download status code statistic", {{"code", s}}),
      std::nullopt, [&] { return nextService->SetDownloadProcessingStatus(s); });
}

error instrumentingMiddleware::ClearLastUpdatedAt() {
  return Instrument(logger, failure("An error occurred while clearing last updated statistic"), std::nullopt,
                    [&] { return nextService->ClearLastUpdatedAt(); });
}

error instrumentingMiddleware::ClearLastDocumentUploadedAt(const util::Time& reported) {
  return Instrument(logger, failure("An error occurred while clearing is_last_uploaded_at statistic"), std::nullopt,
                    [&] { return nextService->ClearLastDocumentUploadedAt(reported); });
}

std::shared_ptr<api::Storage> WrapLogger(
    std::shared_ptr<api::Storage> next, logging::Entry logger) {
  // next must not be null, because the methods call through it without a check.
  return std::make_shared<instrumentingMiddleware>(std::move(next), std::move(logger));
}

}  // namespace dorvane::impl::storage::statistic

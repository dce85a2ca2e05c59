/*
 * Wraps an upload service and books the result of each batch. UploadMany marks the batch as
 * processing, calls the wrapped service, then stores either the kind of error or the sent count
 * and the time. The file states in the outcome link the two: the wrapped service fills them and
 * incrementTotalSent reads them. Errors from the store's writes are dropped, so they do not alter
 * the upload's result.
 */
#include "impl/services/upload/statistics_middleware.hpp"


namespace dorvane::impl::services::upload {

namespace storage = dorvane::storage;

using storage::file::File;
namespace statistic = dorvane::storage::statistic;
namespace report = dorvane::storage::report;

error statisticsMiddleware::UploadMany(const std::vector<File>& files, const storage::config::Auth& auth,
                                       api::Outcome* outcome) {
  auto [stat, ferr] = statisticStorage->Find();
  if (ferr) return errors::Errorf("An error has occurred when trying to get the statistic storage data: %v", ferr);
  // A connection error stays until a health check succeeds.
  if (stat.UploadProcessingStatus != statistic::STATUS_ERROR_CONNECTION) {
    (void)statisticStorage->SetUploadProcessingStatus(statistic::STATUS_PROCESSING);
  }

  // The states are needed below even when the caller passes no outcome, so a local one takes its
  // place.
  api::Outcome local;
  api::Outcome& out = outcome ? *outcome : local;
  error err = nextService->UploadMany(files, auth, &out);
  if (err) {
    (void)statisticStorage->SetUploadProcessingStatus(
        statistic::IsNetworkError(err) ? statistic::STATUS_ERROR_CONNECTION : statistic::STATUS_ERROR_UNKNOWN);
    return err;
  }
  // Reached only after a success, which leaves the processing status as it was before the call.
  incrementTotalSent(files, out);
  setLastUploadedAt();
  return err;
}

void statisticsMiddleware::incrementTotalSent(const std::vector<File>& files, const api::Outcome& outcome) {
  // What went into the request counts as sent, as the body writer decided;
  // a service that says nothing sent the whole batch.
  int sent = 0;
  // States of Sent, Missing and Changed for three files give a count of 1 and one report row; an
  // empty list of states gives 3.
  for (size_t i = 0; i < files.size(); ++i) {
    const auto state = i < outcome.states.size() ? outcome.states[i] : api::FileState::Sent;
    if (state == api::FileState::Sent) {
      ++sent;
      continue;
    }
    // Files left out for another reason are neither counted nor reported here.
    if (state != api::FileState::Missing) continue;
    const File& f = files[i];
    // The time is taken now, not when the task runs. The task holds reportStorage itself and not
    // this object, so it does not depend on the middleware's lifetime.
    report::Report r{util::Now(), f.Path, report::ReasonFileGone};
    // A path already in the report is refused by the store; nobody waits.
    executor_.Submit([reports = reportStorage, r = std::move(r)] { (void)reports->Write(r); });
  }
  (void)statisticStorage->IncrementSent(sent);
}

void statisticsMiddleware::setLastUploadedAt() { (void)statisticStorage->SetLastDocumentUploadedAt(util::Now()); }

// The executor is kept by reference and must outlive the returned service.
std::shared_ptr<api::Service> NewStatisticsMiddleware(std::shared_ptr<api::Service> next,
                                                      std::shared_ptr<statistic::Storage> statisticStorage,
                                                      std::shared_ptr<report::Storage> reportStorage,
                                                      std::shared_ptr<storage::file::Storage> fileStorage,
                                                      internal::pkg::executor::Executor& executor) {
  return std::make_shared<statisticsMiddleware>(std::move(next), std::move(statisticStorage),
                                                std::move(reportStorage), std::move(fileStorage), executor);
}

}  // namespace dorvane::impl::services::upload

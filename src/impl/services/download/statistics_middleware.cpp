/*
 * Wraps another download service and turns the outcome of listing and removing documents into a
 * status or a count. A listing that brings documents marks the download as processing, an empty
 * one may mark it finished, and a failure of either call sets one of two error states.
 */
#include "impl/services/download/statistics_middleware.hpp"

namespace dorvane::impl::services::download {

namespace storage = dorvane::storage;

using storage::document::Document;
namespace statistic = dorvane::storage::statistic;

void statisticsMiddleware::setFailed(const error& err) {
  (void)statisticStorage->SetDownloadProcessingStatus(
      statistic::IsNetworkError(err) ? statistic::STATUS_ERROR_CONNECTION : statistic::STATUS_ERROR_UNKNOWN);
}

errors::Result<std::vector<Document>> statisticsMiddleware::GetDocuments() {
  auto result = nextService->GetDocuments();
  if (result.err) {
    setFailed(result.err);
  } else if (!result.value.empty()) {
    (void)statisticStorage->SetDownloadProcessingStatus(statistic::STATUS_PROCESSING);
  } else {
    // A failed read leaves the status empty, which matches neither.
    auto [stat, serr] = statisticStorage->Find();
    (void)serr;
    // Only a running or default state moves on to finished, so an empty listing does not overwrite
    // an error status.
    if (stat.DownloadProcessingStatus == statistic::STATUS_PROCESSING ||
        stat.DownloadProcessingStatus == statistic::STATUS_DEFAULT) {
      (void)statisticStorage->SetDownloadProcessingStatus(statistic::STATUS_FINISHED);
    }
  }
  return result;
}

// The counter grows only after the removal succeeds: removing 3 documents adds 3, a failed call
// adds nothing.
error statisticsMiddleware::RemoveDocuments(const std::vector<Document>& documents) {
  error err = nextService->RemoveDocuments(documents);
  if (err) {
    setFailed(err);
  } else {
    (void)statisticStorage->IncrementDownloaded(static_cast<int>(documents.size()));
  }
  return err;
}

std::shared_ptr<api::Service> NewStatisticsMiddleware(
    std::shared_ptr<api::Service> next, std::shared_ptr<statistic::Storage> statisticStorage) {
  return std::make_shared<statisticsMiddleware>(std::move(next), std::move(statisticStorage));
}

}  // namespace dorvane::impl::services::download

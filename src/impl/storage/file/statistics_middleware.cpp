#include "impl/storage/file/statistics_middleware.hpp"

namespace dorvane::impl::storage::file {

using api::File;
namespace statistic = dorvane::storage::statistic;

errors::Result<std::vector<File>> statisticsMiddleware::FindNotSent(int limit) {
  auto result = nextService->FindNotSent(limit);
  if (result.err) return result;
  // A failed read leaves the status empty, which matches neither rule.
  auto [stat, serr] = statisticStorage->Find();
  (void)serr;
  const std::string& status = stat.UploadProcessingStatus;
  if ((result.value.empty() && status == statistic::STATUS_PROCESSING) || status == statistic::STATUS_DEFAULT) {
    (void)statisticStorage->SetUploadProcessingStatus(statistic::STATUS_FINISHED);
  }
  return result;
}

error statisticsMiddleware::Remove(const std::vector<File>& files) { return nextService->Remove(files); }

error statisticsMiddleware::Write(const File& f) {
  auto err = nextService->Write(f);
  if (!err) countUnsent(1);
  return err;
}

error statisticsMiddleware::WriteMany(const std::vector<File>& files) {
  auto err = nextService->WriteMany(files);
  if (!err && !files.empty()) countUnsent(static_cast<int>(files.size()));
  return err;
}

void statisticsMiddleware::countUnsent(int n) {
  // Every successful write counts, a replaced row too; nobody waits for it.
  // A burst of writes shares one queued task (and so one commit).
  if (pending_->fetch_add(n) == 0) {
    bool queued = executor_.Submit([stats = statisticStorage, pending = pending_] {
      for (int n = pending->exchange(0); n > 0; --n) (void)stats->IncrementTotalUnsent();
    });
    if (!queued) pending_->store(0);  // stopped: nothing will run them
  }
}

std::shared_ptr<api::Storage> NewStatisticsMiddleware(
    std::shared_ptr<api::Storage> next, std::shared_ptr<statistic::Storage> statistic,
    internal::pkg::executor::Executor& executor) {
  return std::make_shared<statisticsMiddleware>(std::move(next), std::move(statistic), executor);
}

}  // namespace dorvane::impl::storage::file

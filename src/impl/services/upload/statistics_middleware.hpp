// Keeps the statistic store and the error report in step with each upload
// batch. The upload's own result always passes through unchanged.
#pragma once

#include <memory>

#include "internal/pkg/executor/executor.hpp"
#include "services/upload/upload.hpp"
#include "storage/file/file.hpp"
#include "storage/report/report.hpp"
#include "storage/statistic/statistic.hpp"

namespace dorvane::impl::services::upload {

namespace storage = dorvane::storage;

namespace api = dorvane::services::upload;

class statisticsMiddleware final : public api::Service {
 public:
  statisticsMiddleware(std::shared_ptr<api::Service> next,
                       std::shared_ptr<storage::statistic::Storage> statisticStorage,
                       std::shared_ptr<storage::report::Storage> reportStorage,
                       std::shared_ptr<storage::file::Storage> fileStorage,
                       dorvane::internal::pkg::executor::Executor& executor)
      : nextService(std::move(next)),
        statisticStorage(std::move(statisticStorage)),
        reportStorage(std::move(reportStorage)),
        fileStorage(std::move(fileStorage)),
        executor_(executor) {}

  // Fails without sending when the statistic store cannot be read.
  error UploadMany(const std::vector<storage::file::File>& files,
                   const storage::config::Auth& auth, api::Outcome* outcome = nullptr) override;

 private:
  void incrementTotalSent(const std::vector<storage::file::File>& files, const api::Outcome& outcome);
  void setLastUploadedAt();

  std::shared_ptr<api::Service> nextService;
  std::shared_ptr<storage::statistic::Storage> statisticStorage;
  std::shared_ptr<storage::report::Storage> reportStorage;
  std::shared_ptr<storage::file::Storage> fileStorage;  // kept for the wiring; not used
  dorvane::internal::pkg::executor::Executor& executor_;
};

// Report rows go to the service's background executor unless another is given.
std::shared_ptr<api::Service> NewStatisticsMiddleware(
    std::shared_ptr<api::Service> next, std::shared_ptr<storage::statistic::Storage> statisticStorage,
    std::shared_ptr<storage::report::Storage> reportStorage,
    std::shared_ptr<storage::file::Storage> fileStorage,
    dorvane::internal::pkg::executor::Executor& executor = dorvane::internal::pkg::executor::Background());

}  // namespace dorvane::impl::services::upload

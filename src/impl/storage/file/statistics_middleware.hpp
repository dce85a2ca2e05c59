// Keeps the statistic store's upload counter and state in step with the file
// store. Statistic failures never become file store failures.
#pragma once

#include <atomic>
#include <memory>

#include "internal/pkg/executor/executor.hpp"
#include "storage/file/file.hpp"
#include "storage/statistic/statistic.hpp"

namespace dorvane::impl::storage::file {

namespace api = dorvane::storage::file;
namespace storage = dorvane::storage;

class statisticsMiddleware final : public api::Storage {
 public:
  statisticsMiddleware(std::shared_ptr<api::Storage> next,
                       std::shared_ptr<storage::statistic::Storage> statistic,
                       internal::pkg::executor::Executor& executor)
      : nextService(std::move(next)), statisticStorage(std::move(statistic)), executor_(executor) {}

  errors::Result<std::vector<api::File>> FindNotSent(int limit) override;
  error Remove(const std::vector<api::File>& files) override;
  error Write(const api::File& f) override;
  error WriteMany(const std::vector<api::File>& files) override;

 private:
  void countUnsent(int n);

  std::shared_ptr<api::Storage> nextService;
  std::shared_ptr<storage::statistic::Storage> statisticStorage;
  internal::pkg::executor::Executor& executor_;
  // Increments counted but not yet written; a task is queued only when this
  // leaves zero, and it writes all that have gathered by the time it runs.
  std::shared_ptr<std::atomic<int>> pending_ = std::make_shared<std::atomic<int>>(0);
};

// The increments go to the service's background executor unless another is given.
std::shared_ptr<api::Storage> NewStatisticsMiddleware(
    std::shared_ptr<api::Storage> next,
    std::shared_ptr<storage::statistic::Storage> statistic,
    internal::pkg::executor::Executor& executor = internal::pkg::executor::Background());

}  // namespace dorvane::impl::storage::file

// Keeps the download status and counter of the statistic store in step with
// the download client. Results pass through unchanged; the statistic
// updates' own results are dropped.
#pragma once

#include <memory>

#include "services/download/download.hpp"
#include "storage/statistic/statistic.hpp"

namespace dorvane::impl::services::download {

namespace api = dorvane::services::download;
namespace storage = dorvane::storage;

class statisticsMiddleware final : public api::Service {
 public:
  statisticsMiddleware(std::shared_ptr<api::Service> next,
                       std::shared_ptr<storage::statistic::Storage> statisticStorage)
      : nextService(std::move(next)), statisticStorage(std::move(statisticStorage)) {}

  errors::Result<std::vector<storage::document::Document>> GetDocuments() override;
  error Unpack(storage::document::Document& document, size_t limit) override {
    return nextService->Unpack(document, limit);
  }
  error RemoveDocuments(const std::vector<storage::document::Document>& documents) override;

 private:
  void setFailed(const error& err);

  std::shared_ptr<api::Service> nextService;
  std::shared_ptr<storage::statistic::Storage> statisticStorage;
};

std::shared_ptr<api::Service> NewStatisticsMiddleware(
    std::shared_ptr<api::Service> next,
    std::shared_ptr<storage::statistic::Storage> statisticStorage);

}  // namespace dorvane::impl::services::download

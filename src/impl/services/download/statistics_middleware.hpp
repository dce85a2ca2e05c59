// Keeps the download status and counter of the statistic store in step with
// the download client. Results pass through unchanged; the statistic
// updates' own results are dropped.
#pragma once

#include <memory>

#include "services/download/download.hpp"
#include "storage/statistic/statistic.hpp"

namespace dorvane::impl::services::download {

class statisticsMiddleware final : public dorvane::services::download::Service {
 public:
  statisticsMiddleware(std::shared_ptr<dorvane::services::download::Service> next,
                       std::shared_ptr<dorvane::storage::statistic::Storage> statisticStorage)
      : nextService(std::move(next)), statisticStorage(std::move(statisticStorage)) {}

  errors::Result<std::vector<dorvane::storage::document::Document>> GetDocuments() override;
  error Unpack(dorvane::storage::document::Document& document, size_t limit) override {
    return nextService->Unpack(document, limit);
  }
  error RemoveDocuments(const std::vector<dorvane::storage::document::Document>& documents) override;

 private:
  void setFailed(const error& err);

  std::shared_ptr<dorvane::services::download::Service> nextService;
  std::shared_ptr<dorvane::storage::statistic::Storage> statisticStorage;
};

std::shared_ptr<dorvane::services::download::Service> NewStatisticsMiddleware(
    std::shared_ptr<dorvane::services::download::Service> next,
    std::shared_ptr<dorvane::storage::statistic::Storage> statisticStorage);

}  // namespace dorvane::impl::services::download

// The health ping, and the decorator that turns its outcome into the
// connection state of the statistic store.
#pragma once

#include <memory>
#include <string>

#include "impl/clients/http/http.hpp"
#include "services/health/health.hpp"
#include "storage/config/config.hpp"
#include "storage/statistic/statistic.hpp"
#include "util/duration.hpp"

namespace dorvane::impl::services::health {

namespace storage = dorvane::storage;

namespace api = dorvane::services::health;

class client final : public api::Service {
 public:
  client(std::shared_ptr<storage::config::Storage> configStorage, std::string endpoint,
         std::shared_ptr<const clients::http::HTTPClient> httpClient);
  error Ping() override;

 private:
  std::shared_ptr<storage::config::Storage> configStorage;
  std::string endpoint;
  std::shared_ptr<const clients::http::HTTPClient> httpClient;
};

// Refuses an empty endpoint ("empty base URL") and one that is not an
// absolute http or https URL; the service does not start with either.
errors::Result<std::shared_ptr<api::Service>> NewClient(
    std::shared_ptr<storage::config::Storage> configStorage, const std::string& endpoint,
    util::Duration timeout);
// The same with an HTTP client of the caller's.
errors::Result<std::shared_ptr<api::Service>> NewClient(
    std::shared_ptr<storage::config::Storage> configStorage, const std::string& endpoint,
    std::shared_ptr<const clients::http::HTTPClient> httpClient);

// A ping that fails for want of a network marks upload and download as
// having a connection problem; a ping that succeeds clears such a mark.
// The ping's result is handed back unchanged.
class statisticsMiddleware final : public api::Service {
 public:
  statisticsMiddleware(std::shared_ptr<api::Service> next,
                       std::shared_ptr<storage::statistic::Storage> statisticStorage)
      : nextService(std::move(next)), statisticStorage(std::move(statisticStorage)) {}
  error Ping() override;

 private:
  std::shared_ptr<api::Service> nextService;
  std::shared_ptr<storage::statistic::Storage> statisticStorage;
};

std::shared_ptr<api::Service> NewStatisticsMiddleware(
    std::shared_ptr<api::Service> next, std::shared_ptr<storage::statistic::Storage> statisticStorage);

}  // namespace dorvane::impl::services::health

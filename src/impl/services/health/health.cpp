/*
 * Sends a GET to the health endpoint and judges the answer by its status code alone; the body only
 * serves the error text. The decorator runs the wrapped ping first, then adjusts the upload and
 * download statuses to its outcome. Both NewClient overloads pass through the same endpoint
 * checks.
 */
#include "impl/services/health/health.hpp"

#include "contract/contract.hpp"

namespace dorvane::impl::services::health {

namespace storage = dorvane::storage;

namespace http = clients::http;
namespace stat = dorvane::storage::statistic;

namespace {
// The section's default time-out, for a stored time-out of zero or less.
constexpr util::Duration kDefaultTimeout = std::chrono::seconds(60);
}  // namespace

client::client(std::shared_ptr<storage::config::Storage> configStorage, std::string endpoint,
               std::shared_ptr<const http::HTTPClient> httpClient)
    : configStorage(std::move(configStorage)), endpoint(std::move(endpoint)), httpClient(std::move(httpClient)) {}

errors::Result<std::shared_ptr<api::Service>> NewClient(
    std::shared_ptr<storage::config::Storage> configStorage, const std::string& endpoint,
    std::shared_ptr<const http::HTTPClient> httpClient) {
  if (endpoint.empty()) return {nullptr, errors::New("empty base URL")};
  if (auto err = http::ParseURL(endpoint); err) return {nullptr, err};
  return {std::make_shared<client>(std::move(configStorage), endpoint, std::move(httpClient)), {}};
}

errors::Result<std::shared_ptr<api::Service>> NewClient(
    std::shared_ptr<storage::config::Storage> configStorage, const std::string& endpoint,
    util::Duration timeout) {
  // The third argument's type picks the overload, so this calls the one above and not itself.
  return NewClient(std::move(configStorage), endpoint, std::make_shared<http::Client>(timeout, kDefaultTimeout));
}

error client::Ping() {
  const errors::Op op("health.Ping");
  auto [cfg, err] = configStorage->Find();
  if (err) return errors::E(op, err);
  auto [resp, derr] = httpClient->Do(
      {.method = "GET",
       .url = endpoint,
       .headers = {{contract::kAuthorizationTokenHeader, cfg.Authentication.AuthToken.value_or("")}}});
  if (derr) return errors::E(op, derr);
  if (resp.status == contract::kHealthCheck.successStatus) return {};
  return errors::E(op, errors::Errorf("health check returned an unknown error code: %d and content: %s", resp.status,
                                      http::BodyPrefix(resp.body)));
}

error statisticsMiddleware::Ping() {
  error err = nextService->Ping();
  // The statistic updates' own failures are the statistic store's to log.
  if (err) {
    // Any other failure leaves both statuses as they were.
    if (stat::IsNetworkError(err)) {
      (void)statisticStorage->SetUploadProcessingStatus(stat::STATUS_ERROR_CONNECTION);
      (void)statisticStorage->SetDownloadProcessingStatus(stat::STATUS_ERROR_CONNECTION);
    }
    return err;
  }
  auto [s, ferr] = statisticStorage->Find();
  // The ping has succeeded here, so err is empty: a failed read of the statistic does not turn it
  // into a failure, and a connection mark stays for a later ping to clear.
  if (ferr) return err;
  // Each status is tested on its own, so work in progress is not reset: with upload at connection
  // error and download processing, only upload returns to default.
  if (s.UploadProcessingStatus == stat::STATUS_ERROR_CONNECTION) {
    (void)statisticStorage->SetUploadProcessingStatus(stat::STATUS_DEFAULT);
  }
  if (s.DownloadProcessingStatus == stat::STATUS_ERROR_CONNECTION) {
    (void)statisticStorage->SetDownloadProcessingStatus(stat::STATUS_DEFAULT);
  }
  return err;
}

std::shared_ptr<api::Service> NewStatisticsMiddleware(
    std::shared_ptr<api::Service> next, std::shared_ptr<storage::statistic::Storage> statisticStorage) {
  return std::make_shared<statisticsMiddleware>(std::move(next), std::move(statisticStorage));
}

}  // namespace dorvane::impl::services::health

// The download permission client. The service builds it at start and keeps
// it among its services; no routine calls it yet.
#pragma once

#include <memory>
#include <string>

#include "impl/clients/http/http.hpp"
#include "services/downloadpermission/downloadpermission.hpp"
#include "storage/config/config.hpp"

namespace dorvane::impl::services::downloadpermission {

namespace storage = dorvane::storage;

namespace api = dorvane::services::downloadpermission;

class client final : public api::Service {
 public:
  client(std::shared_ptr<storage::config::Storage> configStorage,
         std::shared_ptr<const api::HTTPClient> httpClient, std::string endpoint)
      : configStorage(std::move(configStorage)), httpClient(std::move(httpClient)), endpoint(std::move(endpoint)) {}

  // GET on the endpoint with the account's token, the identifiers given as
  // the query parameters "accountId" and "accountantId"; a 200 answer's
  // member HasPermission is the result.
  errors::Result<api::Response> Validate(std::optional<int64_t> accountID,
                                         std::optional<int64_t> accountantID) override;

 private:
  std::shared_ptr<storage::config::Storage> configStorage;
  std::shared_ptr<const api::HTTPClient> httpClient;
  std::string endpoint;
};

// Refuses an empty endpoint ("empty base URL") and a text that is not an http
// or https URL.
errors::Result<std::shared_ptr<api::Service>> NewClient(
    std::shared_ptr<storage::config::Storage> configStorage,
    std::shared_ptr<const api::HTTPClient> httpClient, const std::string& endpoint);

}  // namespace dorvane::impl::services::downloadpermission

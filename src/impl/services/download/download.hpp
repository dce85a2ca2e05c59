// The download client: fetches the account's waiting documents and confirms
// the stored ones, with the account's token read from the configuration
// store at every call.
#pragma once

#include <memory>
#include <string>

#include "services/download/download.hpp"
#include "storage/config/config.hpp"

namespace dorvane::impl::services::download {

namespace svc = dorvane::services::download;
using dorvane::storage::document::Document;

// The largest fetch answer read; a batch of compressed documents fits well
// within it. The wiring gives it to the fetch client's HTTP client.
inline constexpr size_t kMaxFetchAnswer = 64u << 20;

class client final : public svc::Service {
 public:
  client(std::shared_ptr<dorvane::storage::config::Storage> configStorage, std::string searchEndpoint,
         std::string removeEndpoint, std::shared_ptr<const svc::HTTPClient> httpClient)
      : configStorage(std::move(configStorage)),
        searchEndpoint(std::move(searchEndpoint)),
        removeEndpoint(std::move(removeEndpoint)),
        httpClient(std::move(httpClient)) {}

  // Documents whose content cannot be decoded are left out; the error then
  // comes with the good ones and has RefusedDocuments as its root cause.
  errors::Result<std::vector<Document>> GetDocuments() override;
  error RemoveDocuments(const std::vector<Document>& documents) override;

 private:
  std::shared_ptr<dorvane::storage::config::Storage> configStorage;
  std::string searchEndpoint;
  std::string removeEndpoint;
  std::shared_ptr<const svc::HTTPClient> httpClient;
};

// Refuses an empty fetch URL ("empty download URL"), an empty removal URL
// ("empty remove URL") and a text that is not an http or https URL; the
// service's start-up ends on any of them.
errors::Result<std::shared_ptr<svc::Service>> NewClient(
    std::shared_ptr<dorvane::storage::config::Storage> configStorage,
    std::shared_ptr<const svc::HTTPClient> httpClient, const std::string& searchURL, const std::string& removeURL);

}  // namespace dorvane::impl::services::download

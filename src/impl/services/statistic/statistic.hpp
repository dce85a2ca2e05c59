// Sends the day's figures to the server as a form.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "impl/clients/http/http.hpp"
#include "services/statistic/statistic.hpp"
#include "storage/config/config.hpp"

namespace dorvane::impl::services::statistic {

namespace storage = dorvane::storage;

namespace api = dorvane::services::statistic;

// The version sent when the client state holds none.
inline constexpr const char* kDefaultVersion = "1.1.5";

class client final : public api::Service {
 public:
  client(std::shared_ptr<storage::config::Storage> configStorage, std::string version,
         std::shared_ptr<const clients::http::HTTPClient> httpClient);

  // The endpoint is read from the configuration store at every send, so a
  // new endpoint from the server applies at once.
  error Send(const api::Request& request) override;

 private:
  std::shared_ptr<storage::config::Storage> configStorage;
  std::string version;
  std::shared_ptr<const clients::http::HTTPClient> httpClient;
};

std::shared_ptr<api::Service> NewClient(std::shared_ptr<storage::config::Storage> configStorage,
                                          std::string version,
                                          std::shared_ptr<const clients::http::HTTPClient> httpClient);

// The form body of a report, fields sorted by name (byte order) and, within
// a name, in the order added; computerName is the given host name.
std::string EncodeRequest(const api::Request& request, const std::string& computerName);

}  // namespace dorvane::impl::services::statistic

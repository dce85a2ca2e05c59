// The remote configuration client: fetches the server's settings for this
// client and lays the usable ones over a configuration record.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "impl/clients/http/http.hpp"
#include "impl/logging/logger.hpp"
#include "services/customcfg/customcfg.hpp"
#include "util/duration.hpp"

namespace dorvane::impl::services::customcfg {

namespace storage = dorvane::storage;

namespace api = dorvane::services::customcfg;

// A value of the answer that was not taken, named by its member path
// ("Data.Upload.Interval").
struct refusal {
  std::string member;
  std::string value;
};

// Lays an answer body over cfg as the client does: the result is cfg with
// every usable member of Data taken; `refused` receives the values that were
// not taken because they would harm the service. A body that does not decode
// fails with Op "customcfg.parseResponse" (the decoder's message and "failed
// to unmarshal http response: <body>") and gives cfg back unchanged.
errors::Result<storage::config::Config> ApplyResponse(std::string_view body,
                                                               const storage::config::Config& cfg,
                                                               std::vector<refusal>& refused);

// Values that would harm the service are not taken: durations and limits of
// zero or less, endpoints that are not absolute http or https URLs, a log
// file name outside the root directory. Each refusal is logged with the
// member's name; the local value stays.
class client final : public api::Service {
 public:
  client(std::shared_ptr<const clients::http::HTTPClient> httpClient, logging::Entry logger)
      : httpClient(std::move(httpClient)), logger(std::move(logger)) {}

  // GET of cfg.ConfigChecker.Endpoint with the account's token.
  errors::Result<storage::config::Config> GetCustom(const storage::config::Config& cfg) override;

 private:
  std::shared_ptr<const clients::http::HTTPClient> httpClient;
  logging::Entry logger;
};

std::shared_ptr<api::Service> NewClient(std::shared_ptr<const clients::http::HTTPClient> httpClient,
                                          logging::Entry logger = {});
// With an HTTP client of its own whose time-out is `timeout`.
std::shared_ptr<api::Service> NewClient(util::Duration timeout, logging::Entry logger = {});

}  // namespace dorvane::impl::services::customcfg

/*
 * Posts the upload figures as a form to the endpoint held in the configuration. Send reads the
 * configuration, looks up the host name, lets EncodeRequest build the body and compares the
 * answer's status with the one the contract expects. The token comes from the request and not from
 * the configuration.
 */
#include "impl/services/statistic/statistic.hpp"

#include <algorithm>

#include "platform/platform.hpp"
#include "contract/contract.hpp"

namespace dorvane::impl::services::statistic {

namespace storage = dorvane::storage;

namespace http = clients::http;

// An empty version is replaced by kDefaultVersion. Inside the initialisers the bare names mean the
// parameters, not the members.
client::client(std::shared_ptr<storage::config::Storage> configStorage, std::string version,
               std::shared_ptr<const http::HTTPClient> httpClient)
    : configStorage(std::move(configStorage)),
      version(version.empty() ? kDefaultVersion : std::move(version)),
      httpClient(std::move(httpClient)) {}

std::shared_ptr<api::Service> NewClient(std::shared_ptr<storage::config::Storage> configStorage,
                                          std::string version, std::shared_ptr<const http::HTTPClient> httpClient) {
  return std::make_shared<client>(std::move(configStorage), std::move(version), std::move(httpClient));
}

std::string EncodeRequest(const api::Request& request, const std::string& computerName) {
  std::vector<std::pair<std::string, std::string>> fields;
  fields.emplace_back("downloadFolder", request.DownloadFolder);
  fields.emplace_back("computerName", computerName);
  fields.emplace_back("uploadTotalSent", std::to_string(request.TotalSent));
  fields.emplace_back("uploadTotalFailed", std::to_string(request.TotalFailed));
  // One field per folder, all under the same name; without folders the name is absent from the
  // form.
  for (const auto& f : request.UploadFolders) fields.emplace_back("uploadFolders[]", f);
  if (request.LastUploadedAt) fields.emplace_back("lastUploadedAt", util::FormatRFC3339(*request.LastUploadedAt));
  // The sort must be stable to keep folders in the order given: b then a stays b then a. By bytes,
  // uploadFolders[] comes before uploadTotalFailed, and that before uploadTotalSent.
  std::stable_sort(fields.begin(), fields.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return http::EncodeForm(fields);
}

error client::Send(const api::Request& request) {
  const errors::Op op("statistic.Send");
  auto [cfg, err] = configStorage->Find();
  if (err) return errors::E(op, "An error occurred while getting config");
  const std::string& endpoint = cfg.StatisticChecker.Endpoint;
  // An endpoint not yet configured is an error, and no request is made.
  if (endpoint.empty()) return errors::E(op, "empty base URL");

  // A failed lookup does not stop the report; computerName is then sent empty.
  auto host = platform::Hostname();
  http::Request req{.method = "POST",
                    .url = endpoint,
                    .headers = {{"Client-Version", version},
                                {contract::kAuthorizationTokenHeader, request.Token.value_or("")},
                                {"Content-Type", "application/x-www-form-urlencoded"}},
                    .body = EncodeRequest(request, host.err ? std::string() : host.value)};
  auto [resp, derr] = httpClient->Do(req);
  if (derr) return errors::E(op, derr);
  if (resp.status == contract::kStatistics.successStatus) return {};
  return errors::E(op, errors::Errorf("statistic send request returned an unknown error code: %d and content: %s",
                                      resp.status, http::BodyPrefix(resp.body)));
}

}  // namespace dorvane::impl::services::statistic

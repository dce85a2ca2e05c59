/*
 * Asks an HTTP endpoint whether a download is permitted. NewClient checks the endpoint once and
 * keeps the text as given, so Validate only has to append its query. The token is looked up at
 * each call instead of being held by the client. A failure at any step ends the call with an error
 * and an empty response.
 */
#include "impl/services/downloadpermission/downloadpermission.hpp"

#include "contract/contract.hpp"
#include "util/json_fields.hpp"

namespace dorvane::impl::services::downloadpermission {

namespace storage = dorvane::storage;

namespace http = clients::http;

errors::Result<std::shared_ptr<api::Service>> NewClient(std::shared_ptr<storage::config::Storage> configStorage,
                                                        std::shared_ptr<const api::HTTPClient> httpClient,
                                                        const std::string& endpoint) {
  if (endpoint.empty()) return {nullptr, errors::New("empty base URL")};
  if (auto err = http::ParseURL(endpoint)) return {nullptr, err};
  return {std::make_shared<client>(std::move(configStorage), std::move(httpClient), endpoint), {}};
}

errors::Result<api::Response> client::Validate(std::optional<int64_t> accountID, std::optional<int64_t> accountantID) {
  const errors::Op op("impl.services.downloadpermission.Validate");
  auto [cfg, cerr] = configStorage->Find();
  if (cerr) return {{}, errors::E(op, cerr)};

  std::vector<std::pair<std::string, std::string>> query;
  // Presence decides, not the value: an identifier of 0 is sent, an absent one is left out.
  if (accountID) query.emplace_back("accountId", std::to_string(*accountID));
  if (accountantID) query.emplace_back("accountantId", std::to_string(*accountantID));
  std::string url = endpoint;
  if (!query.empty()) {
    // An endpoint ending in "/p" becomes "/p?accountId=7", while one ending in "/p?x=1" becomes
    // "/p?x=1&accountId=7".
    url += url.find('?') == std::string::npos ? '?' : '&';
    url += http::EncodeForm(query);
  }

  auto [resp, err] = httpClient->Do(
      {.method = "GET",
       .url = url,
       .headers = {{dorvane::contract::kAuthorizationTokenHeader, cfg.Authentication.AuthToken.value_or("")}}});
  if (err) return {{}, errors::E(op, err)};
  // The status is checked before the body is parsed, so an error page is reported with its code
  // and not as bad JSON.
  if (resp.status != dorvane::contract::kDownloadPermission.successStatus) {
    return {{}, errors::E(op, errors::Errorf("download permission request returned a HTTP status code error: %d and content: %s",
                                             resp.status, http::BodyPrefix(resp.body)))};
  }
  util::JSONObject obj;
  api::Response out;
  if (auto perr = util::ParseJSONObject(resp.body, obj)) return {{}, errors::E(op, perr)};
  if (auto perr = obj.Get("HasPermission", out.HasPermission)) return {{}, errors::E(op, perr)};
  return {out, {}};
}

}  // namespace dorvane::impl::services::downloadpermission

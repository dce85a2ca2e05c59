/*
 * Logs a user in with one form POST and turns the JSON answer into the service's response.
 * NewClient checks the URL and builds the client; Authenticate then settles the hardware address
 * and leaves the exchange to authenticate, which sends the form, decodes the body and unpacks the
 * token if there is one. Whether the login succeeded is read from the code inside the body, not
 * from the HTTP status. Each layer wraps the errors below it with its own operation name.
 */
#include "impl/services/auth/auth.hpp"

#include <utility>

#include "impl/network/network.hpp"
#include "impl/token/token.hpp"
#include "contract/contract.hpp"
#include "storage/statistic/statistic.hpp"
#include "util/json_fields.hpp"

namespace dorvane::impl::services::auth {

namespace storage = dorvane::storage;

namespace http = clients::http;

namespace {

// The section's default, for a time-out of zero or less.
constexpr util::Duration kDefaultTimeout = std::chrono::seconds(60);

// A missing or null member leaves the target unset, so callers can tell no id from an id of 0.
error readOptional(const util::JSONObject& obj, std::string_view name, std::optional<int64_t>& out) {
  const auto* m = obj.Member(name);
  if (!m || m->is_null()) return {};
  int64_t v = 0;
  if (auto err = obj.Get(name, v); err) return err;
  out = v;
  return {};
}

error decode(std::string_view body, authResponse& out) {
  util::JSONObject root;
  if (auto err = util::ParseJSONObject(body, root); err) return err;
  auto [status, serr] = root.Object("Status");
  if (serr) return serr;
  auto [data, derr] = root.Object("Data");
  if (derr) return derr;
  authResponse r;
  // All the reads in the list run before the loop starts; the loop then returns the first error in
  // list order.
  for (error err : {status.Get("message", r.message), status.Get("code", r.code),
                    data.Get("clientDetailLink", r.clientDetailLink), data.Get("canDownload", r.canDownload),
                    data.Get("canUpload", r.canUpload), data.Get("isNewPlansPackaging", r.isNewPlansPackaging),
                    readOptional(data, "accountId", r.accountId), readOptional(data, "accountantId", r.accountantId)}) {
    if (err) return err;
  }
  if (const auto* t = data.Member("token"); t && !t->is_null()) {
    std::string text;
    if (auto err = data.Get("token", text); err) return err;
    r.token = std::move(text);
  }
  // The target is written only after every read has succeeded, so a failed decode leaves it as it
  // was.
  out = std::move(r);
  return {};
}

}  // namespace

errors::Result<authResponse> DecodeResponse(std::string_view body) {
  authResponse r;
  if (auto err = decode(body, r); err) {
    return {{},
            errors::E(errors::Op("auth.parseResponse"),
                      err.Error() + ": " +
                          util::Sprintf("failed to unmarshal http response: %s", http::BodyPrefix(body)))};
  }
  return {std::move(r), {}};
}

errors::Result<std::shared_ptr<api::Service>> NewClient(const std::string& baseURL, util::Duration timeout,
                                                        MacSource mac) {
  if (baseURL.empty()) return {nullptr, errors::New("empty base URL")};
  // Checking the address here makes a malformed setting fail at construction rather than at the
  // first login.
  if (auto err = http::ParseURL(baseURL); err) return {nullptr, err};
  auto httpClient = std::make_shared<const http::Client>(timeout, kDefaultTimeout);
  return {std::make_shared<client>(baseURL, std::move(httpClient), std::move(mac)), {}};
}

client::client(std::string endpoint, std::shared_ptr<const http::HTTPClient> httpClient, MacSource mac)
    : endpoint_(std::move(endpoint)), httpClient_(std::move(httpClient)), mac_(std::move(mac)) {}

errors::Result<api::Response> client::Authenticate(const std::string& email, const std::string& password) const {
  std::string mac;
  if (mac_) {
    mac = mac_();
  } else {
    auto [own, merr] = network::GetMacAddress();
    // Without a hardware address no request is sent, since the address is part of the form.
    if (merr) return {{}, errors::E(errors::Op("auth.Authenticate"), merr)};
    mac = std::move(own);
  }
  auto [resp, err] = authenticate(email, password, mac);
  if (err) return {{}, errors::E(errors::Op("auth.Authenticate"), err)};
  return {std::move(resp), {}};
}

errors::Result<api::Response> client::authenticate(const std::string& email, const std::string& password,
                                                   const std::string& mac) const {
  const errors::Op op("auth.authenticate");
  http::Request req;
  req.method = contract::kAuthenticate.method;
  req.url = endpoint_;
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  req.body = http::EncodeForm({{"email", email}, {"macAddress", mac}, {"password", password}});

  auto [resp, err] = httpClient_->Do(req);
  if (err) {
    // The code lets callers tell a missing connection from other failures to send, which are
    // wrapped without one.
    if (storage::statistic::IsNetworkError(err)) return {{}, errors::E(op, err, errors::Code("NO_INTERNET_CONN_ERROR"))};
    return {{}, errors::E(op, err)};
  }
  // Server errors are sorted out before decoding, as their body need not be the expected JSON.
  // Lower statuses go on to the decoder: an HTTP 401 whose body carries code 401 gives a response
  // with Success false and its message, not an error.
  if (resp.status >= 500) {
    return {{},
            errors::E(op,
                      util::Sprintf("authentication request returned a HTTP status code error: %d and content: %s",
                                    resp.status, http::BodyPrefix(resp.body)),
                      errors::Code("API_REQUEST_ERROR"))};
  }
  auto [answer, perr] = DecodeResponse(resp.body);
  if (perr) return {{}, errors::E(op, perr)};

  api::Response out;
  out.Success = answer.isAuthenticated();
  out.Message = answer.message;
  out.ClientDetailLink = answer.clientDetailLink;
  out.CanDownload = answer.canDownload;
  out.CanUpload = answer.canUpload;
  out.IsNewPlansPackaging = answer.isNewPlansPackaging;
  out.AccountID = answer.accountId;
  out.AccountantID = answer.accountantId;
  if (answer.token) {
    auto [claims, terr] = token::Unpack(*answer.token);
    // A token that cannot be unpacked fails the whole call, even if the body's code was 200.
    if (terr) return {{}, errors::E(op, terr)};
    out.Auth.Mac = mac;
    out.Auth.Hash = std::move(claims.hash);
    out.Auth.PairingToken = std::move(claims.pairingToken);
    // The token text is moved out last, after Unpack has read it.
    out.Auth.AuthToken = std::move(*answer.token);
  }
  return {std::move(out), {}};
}

}  // namespace dorvane::impl::services::auth

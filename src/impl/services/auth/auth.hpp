// The authentication client over the HTTP layer: one form POST per call,
// the JSON answer read by member names without regard to case, the answer's
// token verified and unpacked into the client's credentials.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "errors/errors.hpp"
#include "impl/clients/http/http.hpp"
#include "services/auth/auth.hpp"
#include "util/duration.hpp"

namespace dorvane::impl::services::auth {

namespace api = dorvane::services::auth;

// The wire form of the answer: {"Status": {...}, "Data": {...}}, every
// member name matched without regard to case.
struct authResponse {
  std::string message;
  int64_t code = 0;
  std::optional<std::string> token;
  std::string clientDetailLink;
  bool canDownload = false;
  bool canUpload = false;
  bool isNewPlansPackaging = false;
  std::optional<int64_t> accountId;
  std::optional<int64_t> accountantId;

  bool isAuthenticated() const { return code == 200; }
};

// Decodes an answer body as the client reads it, before the token is
// unpacked. A body that does not decode fails with Op "auth.parseResponse":
// the decoder's message and "failed to unmarshal http response: <body>".
errors::Result<authResponse> DecodeResponse(std::string_view body);

// The hardware address sent with each login; empty: the machine's own
// (network::GetMacAddress).
using MacSource = std::function<std::string()>;

// `baseURL` is the whole endpoint URL (nothing is appended). `timeout` bounds
// each whole exchange; zero or less falls back to the section's 60 seconds.
// Fails with "empty base URL" or the URL parser's error.
errors::Result<std::shared_ptr<api::Service>> NewClient(const std::string& baseURL, util::Duration timeout,
                                                        MacSource mac = {});

class client final : public api::Service {
 public:
  client(std::string endpoint, std::shared_ptr<const clients::http::HTTPClient> httpClient, MacSource mac);

  errors::Result<api::Response> Authenticate(const std::string& email, const std::string& password) const override;

 private:
  errors::Result<api::Response> authenticate(const std::string& email, const std::string& password,
                                             const std::string& mac) const;

  std::string endpoint_;
  std::shared_ptr<const clients::http::HTTPClient> httpClient_;
  MacSource mac_;
};

}  // namespace dorvane::impl::services::auth

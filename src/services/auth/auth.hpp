// Exchanging an account's e-mail address and password for the client's
// credentials and account settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "errors/errors.hpp"
#include "storage/config/config.hpp"

namespace dorvane::services::auth {

// The outcome of one login. A refused login is a Response with Success false
// and the server's Message, not an error.
struct Response {
  bool Success = false;
  std::string Message;
  // All empty when the answer carries no token.
  storage::config::Auth Auth;
  std::string ClientDetailLink;
  bool CanDownload = false;
  bool CanUpload = false;
  bool IsNewPlansPackaging = false;
  std::optional<int64_t> AccountID;
  std::optional<int64_t> AccountantID;

  bool operator==(const Response&) const = default;
};

class Service {
 public:
  virtual ~Service() = default;
  // One request per call; an error means no usable answer (the Response is
  // then empty).
  virtual errors::Result<Response> Authenticate(const std::string& email, const std::string& password) const = 0;
};

}  // namespace dorvane::services::auth

// Asking the remote service whether the account may download documents.
#pragma once

#include <cstdint>
#include <optional>

#include "errors/errors.hpp"
#include "clients/http/http.hpp"

namespace dorvane::services::downloadpermission {

using HTTPClient = clients::http::HTTPClient;

struct Response {
  bool HasPermission = false;
};

class Service {
 public:
  virtual ~Service() = default;
  virtual errors::Result<Response> Validate(std::optional<int64_t> accountID, std::optional<int64_t> accountantID) = 0;
};

}  // namespace dorvane::services::downloadpermission

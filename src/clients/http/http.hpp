// What the clients of the remote service need from an HTTP layer: one
// request, one answer, and the interface that carries out an exchange. The
// curl wrapper (impl/clients/http) implements it; a decorator or a test can
// stand in, and a service interface names it without naming curl.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/errors.hpp"

namespace dorvane::clients::http {

using Header = std::pair<std::string, std::string>;
using Headers = std::vector<Header>;

// A request body produced while it is sent. `read` fills up to `n` bytes at
// `buf` and returns how many it wrote; 0 ends the body. An error aborts the
// exchange: Do then fails with that error (never a network error).
struct BodySource {
  std::function<errors::Result<size_t>(char* buf, size_t n)> read{};
  // Announced as Content-Length when known; otherwise the body is chunked.
  std::optional<int64_t> size{};
};

struct Request {
  std::string method = "GET";
  std::string url{};
  Headers headers{};
  // The body when `source` is not set (empty: no body).
  std::string body{};
  std::optional<BodySource> source{};
  // Basic authentication (user, password) when set.
  std::optional<std::pair<std::string, std::string>> basicAuth{};
};

struct Response {
  int status = 0;
  Headers headers{};  // names as the server sent them
  std::string body{};

  // The first header of that name, compared without regard to case.
  std::optional<std::string> Header(std::string_view name) const;
};

// Anything that carries out one exchange; the clients of the remote service
// take this so that a decorator or a test can stand in.
class HTTPClient {
 public:
  virtual ~HTTPClient() = default;
  virtual errors::Result<Response> Do(const Request& req) const = 0;
};

}  // namespace dorvane::clients::http

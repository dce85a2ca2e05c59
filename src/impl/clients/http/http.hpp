// The one HTTP layer of both programs, over libcurl. Every client of the
// remote service sends through an `HTTPClient`; nothing else calls curl.
//
//   http::Client c(std::chrono::seconds(30));
//   auto [resp, err] = c.Do(http::Request{.method = "GET", .url = url,
//                                         .headers = {{"Authorization-Token", token}}});
//   if (err) ...                      // transport failure: statistic::IsNetworkError(err)
//   if (resp.status != 204) ...       // every answer is a Response, whatever its status
//
// Rules that hold for every exchange: only http and https URLs; TLS peer and
// host verification always on; redirects never followed (a 3xx is just a
// status); one time-out for the whole exchange; the answer body is read up to
// a limit (larger is an error); a request body may stream from a callback.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clients/http/http.hpp"
#include "errors/errors.hpp"
#include "platform/file.hpp"
#include "util/duration.hpp"

namespace dorvane::impl::clients::http {

// The exchange's types and interface, named here as the clients always did.
using dorvane::clients::http::BodySource;
using dorvane::clients::http::Header;
using dorvane::clients::http::Headers;
using dorvane::clients::http::HTTPClient;
using dorvane::clients::http::Request;
using dorvane::clients::http::Response;

// Default limit of an answer body.
inline constexpr size_t kDefaultMaxBody = 8u << 20;

class Client final : public HTTPClient {
 public:
  // A time-out of zero or less falls back to `fallback` (a client's section
  // default), so no exchange waits forever.
  explicit Client(util::Duration timeout, util::Duration fallback = std::chrono::seconds(30),
                  size_t maxBody = kDefaultMaxBody);

  // Fails with a network error (statistic::IsNetworkError) for transport
  // failures: refused or reset connection, unresolved name, TLS failure,
  // time-out, cancellation. Fails with a plain error for a refused URL, an
  // answer over the limit, or a body source that failed. Any status is an
  // answer, not an error.
  errors::Result<Response> Do(const Request& req) const override;

  util::Duration Timeout() const { return timeout_; }

 private:
  util::Duration timeout_;
  size_t maxBody_;
};

// Initialises libcurl and ignores SIGPIPE. Call once before any thread starts
// (both programs' main does); later calls do nothing.
void GlobalInit();

// Ends every exchange in flight and every later one at once (the service's
// stop); ResetCancel allows exchanges again (tests).
void CancelAll();
void ResetCancel();
bool Cancelled();

// Checks that `url` is an absolute http or https URL with a host. The error's
// text names what is wrong ("empty base URL" is the callers' own refusal).
error ParseURL(const std::string& url);

// application/x-www-form-urlencoded text of the pairs, in the given order.
std::string EncodeForm(const std::vector<std::pair<std::string, std::string>>& fields);
// Percent-encoding of one form value.
std::string QueryEscape(std::string_view s);

// A multipart/form-data body written while it is sent. File contents are read
// from disk part by part, each file closed as soon as its part is written.
struct MultipartPart {
  std::string name{};
  // A file part when set: its file name in Content-Disposition.
  std::optional<std::string> fileName{};
  // Content-Type header of the part; empty: none.
  std::string contentType{};
  // Content of a text field, or of a file part without `path`.
  std::string value{};
  // When not empty, the part's content is streamed from this file, opened
  // when its turn comes (never through a link, regular files only). A file
  // that cannot be opened or read to its end fails the body (and the request).
  std::string path{};
  // A file opened before the body started: exactly fileState.Size bytes are
  // sent from its start, and the body fails when the file changed (size,
  // times) while it was sent, so that no torn document is ever accepted.
  std::shared_ptr<const platform::FileHandle> file{};
  platform::FileStat fileState{};
  // A file that is gone when its turn comes is left out instead of failing.
  bool skipWhenMissing = false;
  // The name gets the number of the numbered parts written before it
  // appended ("file-" becomes "file-0", "file-1", ...): left-out parts take
  // no number.
  bool numbered = false;
};

class MultipartBody {
 public:
  explicit MultipartBody(std::vector<MultipartPart> parts, std::string boundary = RandomBoundary());
  // "multipart/form-data; boundary=..."
  std::string ContentType() const;
  const std::string& Boundary() const { return boundary_; }
  // A streaming source over the parts; one source per request.
  BodySource Source() const;
  // 30 random bytes as 60 lower-case hexadecimal digits.
  static std::string RandomBoundary();

 private:
  std::shared_ptr<const std::vector<MultipartPart>> parts_;
  std::string boundary_;
};

// Quotes and backslashes escaped for a Content-Disposition parameter.
std::string EscapeQuotes(std::string_view s);
// A file name for a Content-Disposition parameter: quotes and backslashes
// escaped, and control characters (a CR or LF would end the header and start
// another) percent-encoded, so every byte of a real name survives.
std::string EncodeFileName(std::string_view s);

// Why a header name or value cannot be sent (a CR, LF or NUL would let it
// add headers of its own); empty when it can.
std::string HeaderRefusal(std::string_view name, std::string_view value);

// At most `n` bytes of `body`, for error texts that quote an answer.
std::string BodyPrefix(std::string_view body, size_t n = 512);

}  // namespace dorvane::impl::clients::http

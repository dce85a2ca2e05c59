// Posting log messages to the log collector: JSON arrays in batches, with
// basic authentication. Every outcome is printed on standard output, never
// through the logger (which would feed the shipper its own failures).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "impl/clients/http/http.hpp"
#include "impl/logging/logstash/message.hpp"

namespace dorvane::impl::logging::logstash {

using OptionValue = std::variant<int64_t, std::string>;
// "http_batch_size" (integer), "logstash_endpoint", "logstash_username",
// "logstash_password" (texts).
using Options = std::map<std::string, OptionValue, std::less<>>;

// Where the "[LOGSTASH]" lines go; standard output unless a test says.
using Printer = std::function<void(std::string_view)>;
Printer StdoutPrinter();

inline constexpr int64_t kDefaultBatchSize = 200;

// What became of a batch posted from the spool.
enum class Delivery {
  Taken,     // a 2xx answer: the collector has it
  Rejected,  // an answer no retry changes (a 4xx but 401, 408 and 429): dropped
  Retry,     // unreachable, a time-out, a 5xx, refused credentials: kept
};

// One request body and the number of records it holds.
struct EncodedBatch {
  std::string body;
  size_t records = 0;
};
inline constexpr int64_t kMaxBatchSize = 500;

class iTransport {
 public:
  virtual ~iTransport() = default;
  // Sends what was buffered when the loop stops, with progress lines.
  virtual void Flush(std::vector<LogMessage> buffered) = 0;
  virtual std::optional<OptionValue> GetOption(std::string_view name) const = 0;
  virtual void Init() = 0;
  // Posts the messages in batches, one after the other; a failed batch is
  // printed and dropped. When the collector cannot be reached, the batches
  // left of this send are dropped too rather than each waiting out its own
  // time-out.
  virtual void Send(std::vector<LogMessage> taken) = 0;
  // For the spool: the messages cut into batches and encoded (a batch that
  // cannot be encoded is printed and left out), and one body posted.
  virtual std::vector<EncodedBatch> Encode(std::vector<LogMessage> taken) = 0;
  virtual Delivery Post(const std::string& body) = 0;
};

class transportHTTP final : public iTransport {
 public:
  // The client defaults to an HTTP client with a 60-second time-out.
  explicit transportHTTP(Options options, std::shared_ptr<const clients::http::HTTPClient> client = nullptr,
                         Printer print = StdoutPrinter());

  void Flush(std::vector<LogMessage> buffered) override;
  std::optional<OptionValue> GetOption(std::string_view name) const override;
  void Init() override;
  void Send(std::vector<LogMessage> taken) override;
  std::vector<EncodedBatch> Encode(std::vector<LogMessage> taken) override;
  Delivery Post(const std::string& body) override;

  int64_t BatchSize() const { return batchSize; }
  // The endpoint as printed: a password in the URL is masked.
  const std::string& PrintedEndpoint() const { return printedEndpoint_; }

 private:
  // False when the collector could not be reached.
  bool execRequest(const LogMessage* batch, size_t n);
  // Posts a body and prints what went wrong; the status, or 0 when no
  // answer came (with `unreachable` set for a network failure).
  int postBody(std::string body, bool& unreachable);
  // The text with the collector's credentials masked.
  std::string safe(std::string text) const;

  Options options;
  std::shared_ptr<const clients::http::HTTPClient> client;
  int64_t batchSize = kDefaultBatchSize;
  struct {
    std::string endpoint;
    std::string userName;
    std::string password;
  } logstashCredentials;
  std::string printedEndpoint_;
  Printer print_;
};

// The URL with the password of its user part (if any) masked.
std::string RedactURL(const std::string& url);

}  // namespace dorvane::impl::logging::logstash

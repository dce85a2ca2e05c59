/*
 * Turns log messages into JSON bodies and posts them to the collector, in two ways that share one
 * HTTP step. Send and Flush encode and post each batch at once and drop what fails, while Encode
 * and Post split the work so that a spool can keep a body and try it again. Init must run before
 * either path, because it loads the endpoint, the credentials and the batch size from the options.
 * Failures end as printed lines, masked first where error text or the endpoint goes into them.
 */
#include "impl/logging/logstash/transport.hpp"

#include <cstdio>

#include "storage/statistic/statistic.hpp"
#include "util/format.hpp"

namespace dorvane::impl::logging::logstash {

namespace http = clients::http;

namespace {
constexpr auto kClientTimeout = std::chrono::seconds(60);

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  // An empty pattern matches at every position, so without this return the loop would never end.
  if (from.empty()) return;
  for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
}
}  // namespace

Printer StdoutPrinter() {
  return [](std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  };
}

std::string RedactURL(const std::string& url) {
  size_t scheme = url.find("://");
  size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string::npos) end = url.size();
  // The last @ before the path ends the user part, so a password that itself holds an @ is masked
  // whole: bob:p@w@host/x becomes bob:xxxxx@host/x.
  size_t at = url.rfind('@', end == 0 ? 0 : end - 1);
  if (at == std::string::npos || at < start) return url;
  size_t colon = url.find(':', start);
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, colon + 1) + "xxxxx" + url.substr(at);
}

// A null client or an empty printer is replaced here, so the other methods call both without a
// check.
transportHTTP::transportHTTP(Options opts, std::shared_ptr<const http::HTTPClient> c, Printer print)
    : options(std::move(opts)),
      client(c ? std::move(c) : std::make_shared<http::Client>(kClientTimeout)),
      print_(print ? std::move(print) : StdoutPrinter()) {}

std::optional<OptionValue> transportHTTP::GetOption(std::string_view name) const {
  auto it = options.find(name);
  if (it == options.end()) return std::nullopt;
  return it->second;
}

void transportHTTP::Init() {
  batchSize = kDefaultBatchSize;
  if (auto v = GetOption("http_batch_size"); v && std::holds_alternative<int64_t>(*v)) {
    int64_t n = std::get<int64_t>(*v);
    // A value outside 1 to 500 leaves the default of 200, which also keeps the loop step in Send
    // and Encode and the divisor in Flush above zero.
    if (n > 0 && n <= kMaxBatchSize) batchSize = n;
  }
  auto text = [&](std::string_view name) {
    auto v = GetOption(name);
    return v && std::holds_alternative<std::string>(*v) ? std::get<std::string>(*v) : std::string();
  };
  logstashCredentials.userName = text("logstash_username");
  logstashCredentials.password = text("logstash_password");
  logstashCredentials.endpoint = text("logstash_endpoint");
  printedEndpoint_ = RedactURL(logstashCredentials.endpoint);
}

std::string transportHTTP::safe(std::string text) const {
  if (printedEndpoint_ != logstashCredentials.endpoint) {
    // The whole endpoint goes first: masking the password beforehand could change the URL inside
    // the text, which would then no longer match.
    replaceAll(text, logstashCredentials.endpoint, printedEndpoint_);
  }
  replaceAll(text, logstashCredentials.password, "xxxxx");
  return text;
}

void transportHTTP::Send(std::vector<LogMessage> taken) {
  const size_t size = static_cast<size_t>(batchSize);
  for (size_t at = 0; at < taken.size(); at += size) {
    const size_t n = std::min(size, taken.size() - at);
    // With batches of 200, 450 messages go out as 200, 200 and 50; if the first finds no
    // collector, the line reports 250 more dropped.
    if (!execRequest(taken.data() + at, n) && at + n < taken.size()) {
      print_(util::Sprintf("[LOGSTASH] %d more logs dropped: the collector cannot be reached.\n",
                           taken.size() - at - n));
      return;
    }
  }
}

bool transportHTTP::execRequest(const LogMessage* batch, size_t n) {
  auto [body, err] = MarshalBatch(batch, n, logstashCredentials.password);
  if (err) {
    print_(safe("[LOGSTASH] An unexpected error happened to marshal request. " + err.Error() + "\n"));
    // The result speaks of reachability only, so a batch that cannot be encoded returns true and
    // Send goes on with the next.
    return true;
  }
  bool unreachable = false;
  (void)postBody(std::move(body), unreachable);
  return !unreachable;
}

int transportHTTP::postBody(std::string body, bool& unreachable) {
  unreachable = false;
  if (auto urlErr = http::ParseURL(logstashCredentials.endpoint); urlErr) {
    print_(safe("[LOGSTASH] An unexpected error happened to create request. " + urlErr.Error() + "\n"));
    return 0;
  }
  http::Request req{.method = "POST",
                    .url = logstashCredentials.endpoint,
                    .headers = {{"Content-Type", "application/json"}},
                    .body = std::move(body),
                    .basicAuth = std::make_pair(logstashCredentials.userName, logstashCredentials.password)};
  auto [resp, sendErr] = client->Do(req);
  if (sendErr) {
    print_(safe("[LOGSTASH] An unexpected error happened to exec request. " + sendErr.Error() + "\n"));
    // Only a network error makes Send give up the remaining batches; after other failures the flag
    // stays false and the next batch is tried.
    unreachable = storage::statistic::IsNetworkError(sendErr);
    return 0;
  }
  if (resp.status == 401) {
    print_("[LOGSTASH] project key is invalid.\n");
  } else if (resp.status != 200) {
    print_(safe(util::Sprintf("[LOGSTASH] Couldn't send request to %s - http_code : %d\n", printedEndpoint_,
                              resp.status)));
  }
  return resp.status;
}

std::vector<EncodedBatch> transportHTTP::Encode(std::vector<LogMessage> taken) {
  std::vector<EncodedBatch> out;
  const size_t size = static_cast<size_t>(batchSize);
  for (size_t at = 0; at < taken.size(); at += size) {
    const size_t n = std::min(size, taken.size() - at);
    auto [body, err] = MarshalBatch(taken.data() + at, n, logstashCredentials.password);
    if (err) {
      print_(safe("[LOGSTASH] An unexpected error happened to marshal request. " + err.Error() + "\n"));
      continue;
    }
    out.push_back({std::move(body), n});
  }
  return out;
}

Delivery transportHTTP::Post(const std::string& body) {
  bool unreachable = false;
  // Status 0, for no answer, meets neither range check below and ends as Retry, so the flag is not
  // needed here.
  const int status = postBody(body, unreachable);
  if (status >= 200 && status < 300) return Delivery::Taken;
  // The same body would meet the same answer: keeping it would hold back
  // every later batch until the spool overflows.
  if (status >= 400 && status < 500 && status != 401 && status != 408 && status != 429) return Delivery::Rejected;
  return Delivery::Retry;
}

void transportHTTP::Flush(std::vector<LogMessage> buffered) {
  if (buffered.empty()) return;
  const int64_t n = static_cast<int64_t>(buffered.size());
  const int64_t k = n / batchSize;
  print_(util::Sprintf("[LOGSTASH] Flushing logs from buffer. %d logs.\n", n));
  for (int64_t i = 0; i <= k; ++i) {
    // The first pass sends everything; the later ones find nothing left.
    Send(i == 0 ? std::move(buffered) : std::vector<LogMessage>{});
    print_(util::Sprintf("[LOGSTASH] %d%%\n", i * 100 / (k + 1)));
  }
}

}  // namespace dorvane::impl::logging::logstash

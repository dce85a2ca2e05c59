/*
 * Runs HTTP exchanges over libcurl and builds the form texts and multipart bodies they carry. Do
 * vets the URL and headers, then gives curl a set of callbacks that share one Exchange on its
 * stack; once the transfer ends, it turns curl's code and the flags left there into a Response, a
 * network or time-out error, or a plain error. Streamed bodies are pulled: curl calls OnRead,
 * which calls the request's source, and for multipart that is a MultipartReader moving through its
 * parts. One process-wide flag stops exchanges, and the progress callback polls it while they run.
 */
#include "impl/clients/http/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

#include "platform/platform.hpp"
#include "storage/statistic/statistic.hpp"
#include "util/format.hpp"

namespace dorvane::impl::clients::http {

namespace {

// Shared by every Client in the process. Running exchanges see it through OnProgress, and new ones
// are turned away at the top of Do.
std::atomic<bool> gCancelled{false};

// ASCII letters compare without case. The sizes are compared first because std::equal takes only
// b's start and would read past a shorter b; the casts keep negative char values away from
// tolower, where they are undefined.
bool IEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Transport failures: the exchange never produced a whole answer.
bool IsTransportFailure(CURLcode c) {
  switch (c) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_QUIC_CONNECT_ERROR:
    case CURLE_PROXY:
    case CURLE_WEIRD_SERVER_REPLY:
      return true;
    // Other codes become plain errors in Do, for example the write error curl reports when
    // OnHeader returns 0.
    default:
      return false;
  }
}

// The state of one transfer, passed to the callbacks as their user pointer. A callback can only
// tell curl to stop, so the reason is kept here for Do to read afterwards.
struct Exchange {
  // Not owned: it points at Do's argument, which outlives the transfer.
  const Request* req = nullptr;
  Response resp;
  size_t maxBody = 0;
  bool tooLarge = false;
  bool cancelled = false;
  error sourceErr;
};

// Collects the answer body. The limit itself is still accepted: with maxBody 10 and 8 bytes held,
// a chunk of 2 is appended and a chunk of 3 stops the transfer before anything of it is stored.
size_t OnWrite(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t len = size * n;
  if (ex->resp.body.size() + len > ex->maxBody) {
    ex->tooLarge = true;
    return 0;  // makes curl fail with a write error
  }
  // No exception may unwind through curl's C frames, so each callback that allocates catches its
  // own and reports failure by its return value.
  try {
    ex->resp.body.append(data, len);
  } catch (...) {
    ex->tooLarge = true;
    return 0;
  }
  return len;
}

// Called once per header line, status lines and the closing blank line included. A line without a
// colon that is not a status line is skipped but still counted as consumed, since returning less
// than len would abort the transfer.
size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t len = size * n;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  try {
    if (line.rfind("HTTP/", 0) == 0) {
      ex->resp.headers.clear();  // a new answer (after 100 Continue)
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      std::string_view v = line.substr(colon + 1);
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
      ex->resp.headers.emplace_back(std::string(line.substr(0, colon)), std::string(v));
    }
  } catch (...) {
    return 0;
  }
  return len;
}

// Feeds curl the streamed body. Returning 0 tells curl that the body is complete, so a failed
// source must return CURL_READFUNC_ABORT instead, or a cut-off body would be sent as a whole one.
size_t OnRead(char* buf, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  try {
    auto [got, err] = ex->req->source->read(buf, size * n);
    if (err) {
      ex->sourceErr = err;
      return CURL_READFUNC_ABORT;
    }
    return got;
  } catch (const std::exception& e) {
    ex->sourceErr = errors::New(e.what());
  } catch (...) {
    ex->sourceErr = errors::New("request body failed");
  }
  return CURL_READFUNC_ABORT;
}

// Curl calls this repeatedly during a transfer, also while no data moves; a non-zero result makes
// it give up with CURLE_ABORTED_BY_CALLBACK.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ex = static_cast<Exchange*>(user);
  if (gCancelled.load(std::memory_order_relaxed)) {
    ex->cancelled = true;
    return 1;
  }
  return 0;
}

// With unique_ptr, these deleters release curl's objects on the early returns in Do and ParseURL.
struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::string Upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
#ifdef SIGPIPE  // Windows has no such signal: a closed socket is an error there
    // Writing to a connection the peer has closed would otherwise end the process. Do sets
    // CURLOPT_NOSIGNAL, under which curl does not shield the caller from this signal.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

// The flag stays set until ResetCancel, so exchanges started after this call fail too.
void CancelAll() { gCancelled.store(true); }
void ResetCancel() { gCancelled.store(false); }
bool Cancelled() { return gCancelled.load(); }

error ParseURL(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return errors::New("out of memory");
  auto refuse = [&](const std::string& why) { return errors::New("parse \"" + url + "\": " + why); };
  if (url.empty()) return refuse("empty url");
  // Runs before curl sees the text. It also refuses an embedded NUL, at which c_str() would end
  // and leave the rest of the URL unchecked.
  for (unsigned char c : url)
    if (c < 0x20 || c == 0x7f || c == ' ') return refuse("invalid character in URL");
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0);
  if (rc != CURLUE_OK) return refuse(curl_url_strerror(rc));
  char* scheme = nullptr;
  char* host = nullptr;
  std::string s, h;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme) s = scheme;
  if (curl_url_get(u.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host) h = host;
  // The strings belong to curl's allocator and were copied into s and h above; curl_free accepts
  // null when a part was absent.
  curl_free(scheme);
  curl_free(host);
  // curl guesses a scheme for "host/path"; demand that the text names one.
  if (url.find("://") == std::string::npos) return refuse("missing scheme");
  s = Upper(s);
  if (s != "HTTP" && s != "HTTPS") return refuse("unsupported protocol scheme");
  if (h.empty()) return refuse("missing host");
  return {};
}

Client::Client(util::Duration timeout, util::Duration fallback, size_t maxBody)
    : timeout_(timeout > util::Duration::zero() ? timeout : fallback), maxBody_(maxBody) {
  // Reached when both the time-out and the fallback are zero or negative.
  if (timeout_ <= util::Duration::zero()) timeout_ = std::chrono::seconds(30);
}

errors::Result<Response> Client::Do(const Request& req) const {
  const std::string what = Upper(req.method) + " \"" + req.url + "\"";
  if (auto err = ParseURL(req.url); err) return {{}, errors::New(what + ": " + err.Error())};
  // Gives the same kind of error as a cancellation in mid-transfer, without opening a connection.
  if (Cancelled()) return {{}, storage::statistic::NewNetworkError(what + ": request cancelled")};

  std::unique_ptr<CURL, CurlDeleter> c(curl_easy_init());
  if (!c) return {{}, errors::New(what + ": cannot create HTTP handle")};
  Exchange ex;
  ex.req = &req;
  ex.maxBody = maxBody_;
  char errbuf[CURL_ERROR_SIZE] = {0};

  CURL* h = c.get();
  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  // Keeps curl's time-outs from using signals, which act on the whole process and do not mix with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout_).count();
  // Zero would mean no time-out to curl, so a time-out of 500 microseconds, which truncates to 0
  // ms, becomes 1 ms. The upper bound keeps the value within a 32-bit long.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::clamp<int64_t>(ms, 1, INT32_MAX)));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnWrite);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  // Curl calls the progress function only with this switched off; without it, CancelAll could not
  // reach a running exchange.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ex);
  // No automatic decompression: bodies are handed over as sent.
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, nullptr);

  const std::string method = Upper(req.method);
  // A source counts as a body even if it yields nothing, and it wins over req.body when both are
  // set.
  const bool hasBody = req.source.has_value() || !req.body.empty();
  if (method == "GET" && !hasBody) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    // PUT, DELETE and a GET with a body also take the POST path, which makes curl send a body;
    // CURLOPT_CUSTOMREQUEST then changes only the method word.
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (req.source) {
      curl_easy_setopt(h, CURLOPT_READFUNCTION, OnRead);
      curl_easy_setopt(h, CURLOPT_READDATA, &ex);
      // A size of -1 means unknown, and over HTTP/1.1 curl then sends the body in chunks.
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(req.source->size ? *req.source->size : -1));
    } else {
      // The explicit size lets the body hold NUL bytes. Curl does not copy the data, so req.body
      // must stay unchanged until the transfer ends.
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
    }
  }

  // All headers are checked before the list is built, so a refusal here has no list to free.
  for (const auto& [k, v] : req.headers) {
    if (auto why = HeaderRefusal(k, v); !why.empty()) return {{}, errors::New(what + ": " + why)};
  }
  if (req.basicAuth) {
    for (const std::string* part : {&req.basicAuth->first, &req.basicAuth->second}) {
      // The explicit length 3 keeps the NUL in the searched set; built from the literal alone, the
      // view would end before it. The values reach curl through c_str(), which would cut them at a
      // NUL.
      if (part->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
        return {{}, errors::New(what + ": the basic authentication holds a line break or NUL")};
      }
    }
  }

  curl_slist* raw = nullptr;
  bool hasContentType = false;
  for (const auto& [k, v] : req.headers) {
    if (IEquals(k, "Content-Type")) hasContentType = true;
    // "Name;" sends a header with an empty value; "Name:" would remove it.
    std::string line = v.empty() ? k + ";" : k + ": " + v;
    // On failure curl returns null and leaves the old list alone, so raw must not be overwritten
    // before the check.
    curl_slist* next = curl_slist_append(raw, line.c_str());
    if (!next) {
      curl_slist_free_all(raw);
      return {{}, errors::New(what + ": out of memory")};
    }
    raw = next;
  }
  // No "Expect: 100-continue" round trip, and no form type curl would guess.
  raw = curl_slist_append(raw, "Expect:");
  if (hasBody && !hasContentType) raw = curl_slist_append(raw, "Content-Type:");
  std::unique_ptr<curl_slist, SlistDeleter> headers(raw);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  if (req.basicAuth) {
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(h, CURLOPT_USERNAME, req.basicAuth->first.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, req.basicAuth->second.c_str());
  }

  CURLcode rc = curl_easy_perform(h);
  // The order matters. An aborted source also ends with CURLE_ABORTED_BY_CALLBACK and would read
  // as a cancellation if sourceErr were not tested first; a time-out is also in the transport
  // list, so it is picked out before that test.
  if (rc != CURLE_OK) {
    if (ex.sourceErr) return {{}, errors::New(what + ": request body: " + ex.sourceErr.Error())};
    if (ex.tooLarge)
      return {{}, errors::New(what + ": answer body larger than " + std::to_string(maxBody_) + " bytes")};
    std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    if (ex.cancelled || rc == CURLE_ABORTED_BY_CALLBACK)
      return {{}, storage::statistic::NewNetworkError(what + ": request cancelled")};
    if (rc == CURLE_OPERATION_TIMEDOUT) return {{}, storage::statistic::NewTimeoutError(what + ": " + detail)};
    if (IsTransportFailure(rc)) return {{}, storage::statistic::NewNetworkError(what + ": " + detail)};
    return {{}, errors::New(what + ": " + detail)};
  }
  // Curl writes through a pointer to long here; passing the int field directly would corrupt
  // memory where the two differ in size.
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  ex.resp.status = static_cast<int>(status);
  return {std::move(ex.resp), {}};
}

// Works on bytes, so a UTF-8 character becomes several escapes. "a b/c" gives "a+b%2Fc": '/' is
// 0x2F, whose high half picks '2' and low half 'F'.
std::string QueryEscape(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string EncodeForm(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [k, v] : fields) {
    // Every pair adds at least "=", so out is empty only before the first one, even when that
    // pair's key and value are both empty.
    if (!out.empty()) out += '&';
    out += QueryEscape(k);
    out += '=';
    out += QueryEscape(v);
  }
  return out;
}

std::string EscapeQuotes(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

// A newline in "a\nb" comes out as "a%0Ab". Bytes from 0x80 up pass unchanged, which keeps UTF-8
// names readable.
std::string EncodeFileName(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
      continue;
    }
    if (c == '\\' || c == '"') out += '\\';
    out += ch;
  }
  return out;
}

// The name is held to the token rule, the value only to having no CR, LF or NUL, so tabs and
// non-ASCII bytes may appear in a value. In the name check, c <= 0x20 must come before strchr,
// which would match a NUL against the list's own terminator.
std::string HeaderRefusal(std::string_view name, std::string_view value) {
  if (name.empty()) return "empty header name";
  for (unsigned char c : name) {
    // A name is a token: no separators, blanks or controls.
    if (c <= 0x20 || c >= 0x7f || std::strchr("()<>@,;:\\\"/[]?={}", c)) {
      return "header name " + util::Quote(std::string(name)) + " is not a token";
    }
  }
  for (unsigned char c : value) {
    if (c == '\r' || c == '\n' || c == '\0') {
      return "the value of header " + std::string(name) + " holds a line break or NUL";
    }
  }
  return {};
}

// The cut counts bytes, and the dots come on top: with n = 5, "abcdefg" gives "abcde...". It may
// split a multi-byte character.
std::string BodyPrefix(std::string_view body, size_t n) {
  if (body.size() <= n) return std::string(body);
  return std::string(body.substr(0, n)) + "...";
}

// ---- multipart ----

MultipartBody::MultipartBody(std::vector<MultipartPart> parts, std::string boundary)
    : parts_(std::make_shared<const std::vector<MultipartPart>>(std::move(parts))), boundary_(std::move(boundary)) {}

std::string MultipartBody::ContentType() const { return "multipart/form-data; boundary=" + boundary_; }

std::string MultipartBody::RandomBoundary() {
  // Two digits per byte give 60 characters, within the 70 that MIME allows a boundary.
  uint8_t b[30];
  if (platform::SecureRandom(b, sizeof b)) {
    // The random source failed: any text unlikely to appear in a document.
    return "dorvane-boundary-7c1f0e9a4b2d4c58a3e6f0b1d2c3e4f5a6b7c8d9e0f1";
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (uint8_t x : b) {
    out += hex[x >> 4];
    out += hex[x & 15];
  }
  return out;
}

namespace {

// Produces the body part by part; files named by path are opened when their
// turn comes and closed when their part is written.
class MultipartReader {
 public:
  MultipartReader(std::shared_ptr<const std::vector<MultipartPart>> parts, std::string boundary)
      : parts_(std::move(parts)), boundary_(std::move(boundary)) {}

  // Fills buf from three stages in a fixed order: pending text, then the current file, then the
  // next part. Pending must come first, because nextPart sets a part's header text and its file
  // together. A short count without an error means the body has ended, and later calls return 0.
  errors::Result<size_t> Read(char* buf, size_t n) {
    size_t written = 0;
    while (written < n) {
      if (pendingPos_ < pending_.size()) {
        size_t k = std::min(n - written, pending_.size() - pendingPos_);
        std::memcpy(buf + written, pending_.data() + pendingPos_, k);
        pendingPos_ += k;
        written += k;
        continue;
      }
      if (current_) {
        auto [got, err] = readFile(buf + written, n - written);
        if (err) return {written, err};
        written += got;
        continue;
      }
      if (done_) break;
      if (auto err = nextPart(); err) return {written, err};
    }
    return {written, {}};
  }

 private:
  void setPending(std::string s) {
    pending_ = std::move(s);
    pendingPos_ = 0;
  }

  // The current file part's next bytes; at its end, whether the file is still
  // what it was when it was checked.
  errors::Result<size_t> readFile(char* buf, size_t n) {
    const MultipartPart& p = *current_;
    // Copied before the handle is dropped, for the error texts. A part with no path can be current
    // only through its file, so the pointer is set.
    const std::string& name = p.path.empty() ? current_->file->Name() : p.path;
    // A file with a fixed size has been sent in full. With 10 bytes and a buffer of 4, reads of 4,
    // 4 and 2 lead here on the next call; an empty file comes here at once. The closing boundary
    // is not yet handed out, so a change found now still fails the body before it is complete.
    if (limit_ >= 0 && offset_ >= limit_) {
      auto [st, serr] = handle_->Stat();
      current_ = nullptr;
      // Closes a file opened by path. One opened beforehand is also held by its part, so this only
      // drops the reader's share.
      handle_.reset();
      if (serr) return {0, serr};
      const auto& was = p.fileState;
      if (st.Size != was.Size || st.MtimeSec != was.MtimeSec || st.MtimeNsec != was.MtimeNsec ||
          st.CtimeSec != was.CtimeSec || st.CtimeNsec != was.CtimeNsec) {
        return {0, errors::New("read " + name + ": the file changed while it was sent")};
      }
      return {0, {}};
    }
    size_t want = n;
    if (limit_ >= 0) want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), limit_ - offset_));
    auto [got, err] = handle_->ReadAt(buf, want, offset_);
    if (err) {
      current_ = nullptr;
      handle_.reset();
      return {0, err};
    }
    // End of file. This is the normal end when the size was not fixed, but with a fixed size it
    // means the file shrank below the size to be sent.
    if (got == 0) {
      const bool shortFile = limit_ >= 0;
      current_ = nullptr;
      handle_.reset();
      if (shortFile) return {0, errors::New("read " + name + ": the file changed while it was sent")};
      return {0, {}};
    }
    offset_ += static_cast<int64_t>(got);
    return {got, {}};
  }

  // Moves to the next part or, after the last, to the closing boundary. The CR LF before a
  // boundary belongs to the delimiter, not to the content, so the first one goes without it; a
  // body with no parts is just "--boundary--".
  error nextPart() {
    if (index_ >= parts_->size()) {
      setPending((started_ ? "\r\n--" : "--") + boundary_ + "--\r\n");
      done_ = true;
      return {};
    }
    const MultipartPart& p = (*parts_)[index_++];
    if (p.file) {
      handle_ = p.file;
      limit_ = p.fileState.Size;
      offset_ = 0;
      current_ = &p;
    } else if (!p.path.empty()) {
      auto [f, err] = platform::OpenRead(p.path);
      if (err) {
        // Nothing is pending and no file is current after this return, so Read's loop comes
        // straight back for the following part.
        if (platform::ErrnoOf(err) == ENOENT && p.skipWhenMissing) return {};
        return err;
      }
      handle_ = std::make_shared<const platform::FileHandle>(std::move(f));
      limit_ = -1;
      offset_ = 0;
      current_ = &p;
    }
    std::string name = p.name;
    // Counted only after a file has been opened, so with three numbered parts and the second one
    // missing, the names end in 0 and 1.
    if (p.numbered) name += std::to_string(numbered_++);
    std::string head = (started_ ? "\r\n--" : "--") + boundary_ + "\r\n";
    started_ = true;
    head += "Content-Disposition: form-data; name=\"" + EscapeQuotes(name) + "\"";
    if (p.fileName) head += "; filename=\"" + EncodeFileName(*p.fileName) + "\"";
    head += "\r\n";
    if (!p.contentType.empty()) head += "Content-Type: " + p.contentType + "\r\n";
    head += "\r\n";
    // For a file part the header text ends here, and readFile supplies the content once it has
    // been copied out.
    if (!current_) head += p.value;
    setPending(std::move(head));
    return {};
  }

  // Shared with the MultipartBody, so current_ stays valid even if that object is destroyed during
  // the transfer.
  std::shared_ptr<const std::vector<MultipartPart>> parts_;
  std::string boundary_;
  size_t index_ = 0;
  int numbered_ = 0;
  bool started_ = false;
  bool done_ = false;
  // The file part being streamed, its open file, how far it is read and how
  // much of it is to be sent (-1: all of it).
  const MultipartPart* current_ = nullptr;
  std::shared_ptr<const platform::FileHandle> handle_;
  int64_t offset_ = 0;
  int64_t limit_ = -1;
  std::string pending_;
  size_t pendingPos_ = 0;
};

}  // namespace

BodySource MultipartBody::Source() const {
  // Each call starts a new reader at the first part, so a repeated request needs a new source.
  // Copies of src share one reader and its position. No size is set, so Do sends the body with
  // unknown length.
  auto reader = std::make_shared<MultipartReader>(parts_, boundary_);
  BodySource src;
  src.read = [reader](char* buf, size_t n) { return reader->Read(buf, n); };
  return src;
}

}  // namespace dorvane::impl::clients::http

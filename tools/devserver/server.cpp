#include "devserver/server.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/md5.h>
#include <openssl/evp.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <httplib.h>

#include "devserver/jwt.hpp"
#include "devserver/wire.hpp"
#include "dorvane/settings.hpp"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace dorvane::tools::devserver {

namespace {

// Header under which the pre-routing handler parks a multipart type; ContentType reads it back.
constexpr const char* kStashedType = "X-Devserver-Content-Type";
constexpr size_t kListCap = 500;  // kept entries of the busy lists (totals go on)

// Indexed by the numeric value of Endpoint, so the order here must follow the enum. The names are
// also what /admin/fault accepts and what the refusal log and State show.
const char* const kEndpointNames[] = {"authenticate", "config", "health", "statistics", "upload",
                                      "download", "remove", "report", "report-upload", "logs"};

std::string NowText() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &tm);
  // strftime's %z gives no colon, so one goes in before the last two digits: "-0300" becomes
  // "-03:00".
  std::string s = buf;  // +hhmm becomes +hh:mm
  if (s.size() >= 5) s.insert(s.size() - 2, ":");
  return s;
}

int64_t NowUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Appends an item and drops the oldest one once the list is over its cap. A caller that passes
// SIZE_MAX keeps the whole history.
void Push(json& list, json item, size_t cap = kListCap) {
  list.push_back(std::move(item));
  if (list.size() > cap) list.erase(list.begin());
}

std::string MD5Hex(std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, EVP_md5(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < len; ++i) {
    // High four bits first, then the low four: the byte 0x3f comes out as "3f".
    s += kHex[out[i] >> 4];
    s += kHex[out[i] & 15];
  }
  return s;
}

void SendJSON(httplib::Response& res, int status, const json& body) {
  res.status = status;
  // The replace handler turns invalid UTF-8 into the replacement character. With the default one
  // dump would throw, and the lists hold file names, form values and other text just as a client
  // sent it.
  res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void SendText(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text, "text/plain; charset=utf-8");
}

// The request's content type as the client sent it (multipart types are
// hidden from the library so that it leaves the raw body alone).
std::string ContentType(const httplib::Request& req) {
  if (req.has_header(kStashedType)) return req.get_header_value(kStashedType);
  return req.get_header_value("Content-Type");
}

// Root element's local name of an XML text, crudely: the first tag that is
// not a declaration, processing instruction or comment.
std::string RootTag(const std::string& text) {
  size_t i = 0;
  while ((i = text.find('<', i)) != std::string::npos) {
    // Comments have to be tested before the general '!' case, because a comment may itself contain
    // tags; the search resumes after its "-->". An unterminated comment means there is no root.
    if (text.compare(i, 4, "<!--") == 0) {
      size_t e = text.find("-->", i);
      if (e == std::string::npos) return {};
      i = e + 3;
      continue;
    }
    if (i + 1 < text.size() && (text[i + 1] == '?' || text[i + 1] == '!')) {
      ++i;
      continue;
    }
    size_t e = text.find_first_of(" \t\r\n/>", i + 1);
    // For "<?xml version=\"1.0\"?><nfeProc versao=\"4.00\">" the declaration is stepped over and
    // "nfeProc" is cut at the space. A namespace prefix is dropped next, so "ns:CTe" yields "CTe".
    std::string name = text.substr(i + 1, e == std::string::npos ? std::string::npos : e - i - 1);
    size_t colon = name.find(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
  }
  return {};
}

// Guesses a document type from the lower-cased root tag by substring, first match wins. "cteProc"
// gives CTe and "nfeProc" gives NFe, while a bare "evento" counts as NFe only because the earlier
// tests found nothing. Text without a root tag, or with an unfamiliar one, is "XML".
std::string TypeOf(const std::string& content) {
  std::string tag = Lower(RootTag(content));
  if (tag.find("mdfe") != std::string::npos) return "MDFe";
  if (tag.find("cte") != std::string::npos) return "CTe";
  if (tag.find("nfse") != std::string::npos) return "NFSe";
  if (tag.find("cfe") != std::string::npos) return "CFe";
  if (tag.find("nfe") != std::string::npos || tag == "evento" || tag == "envevento") return "NFe";
  return "XML";
}

// A literal loopback address: 127.0.0.0/8, ::1, or 127.x mapped into IPv6.
bool IsLoopbackAddress(const sockaddr* sa) {
  if (sa->sa_family == AF_INET) {
    // The address is in network byte order; after ntohl the top byte is the first number of the
    // dotted form.
    return (ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr) >> 24) == 127;
  }
  if (sa->sa_family == AF_INET6) {
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
    // In a mapped address the IPv4 part fills bytes 12 to 15, so byte 12 is its first number.
    return IN6_IS_ADDR_LOOPBACK(&a) || (IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127);
  }
  return false;
}

// The text only says what the name looks like ("127.x.example" may resolve
// anywhere): the name is resolved, every address must be a loopback one, and
// the first is what gets bound, so a later answer cannot differ.
std::optional<std::string> LoopbackAddressOf(const std::string& host) {
  if (host.empty()) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return std::nullopt;
  std::optional<std::string> first;
  // An empty result counts as a refusal. The loop stops at the first address that is not loopback,
  // and then even a loopback address found earlier is not returned.
  bool allLoopback = list != nullptr;
  for (auto* a = list; a && allLoopback; a = a->ai_next) {
    allLoopback = IsLoopbackAddress(a->ai_addr);
    if (allLoopback && !first) {
      char text[INET6_ADDRSTRLEN] = {};
      // NI_NUMERICHOST asks for the address in digits, without a reverse lookup that could turn it
      // back into a name.
      if (::getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) {
        allLoopback = false;
      } else {
        first = text;
      }
    }
  }
  ::freeaddrinfo(list);
  if (!allLoopback) return std::nullopt;
  return first;
}

// A Host header naming this machine by a loopback name or address. A page
// whose name was made to resolve to 127.0.0.1 (DNS rebinding) sends its own
// name and is refused.
bool IsLocalHostHeader(std::string host, const std::string& listenHost) {
  // Removes the port and the IPv6 brackets: "[::1]:8080" becomes "::1" and "localhost:8080"
  // becomes "localhost". An IPv6 address has to come in brackets, since otherwise its last colon
  // is taken for the start of a port.
  if (!host.empty() && host.front() == '[') {
    size_t close = host.find(']');
    if (close == std::string::npos) return false;
    host = host.substr(1, close - 1);
  } else if (size_t colon = host.rfind(':'); colon != std::string::npos) {
    host = host.substr(0, colon);
  }
  if (host.empty()) return false;
  if (Lower(host) == "localhost" || host == listenHost) return true;
  in_addr a4{};
  // inet_pton accepts a complete dotted address only, so a name such as "127.0.0.1.example" fails
  // here and in the IPv6 test below, and is refused.
  if (::inet_pton(AF_INET, host.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
  in6_addr a6{};
  return ::inet_pton(AF_INET6, host.c_str(), &a6) == 1 && IN6_IS_ADDR_LOOPBACK(&a6);
}

// Maps the standard alphabet onto the URL one and leaves the decoding to DecodeBase64URL: "Pz8/"
// is passed on as "Pz8_". Padding is removed first. Input that already holds '-' or '_' is
// rejected, as those are not in the standard alphabet.
std::optional<std::string> DecodeBase64Std(std::string_view s) {
  std::string t(s);
  while (!t.empty() && t.back() == '=') t.pop_back();
  for (auto& c : t) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
    else if (c == '-' || c == '_') return std::nullopt;
  }
  return DecodeBase64URL(t);
}

bool SameText(const std::string& a, const std::string& b) {
  // The sizes must be compared first, because CRYPTO_memcmp reads a.size() bytes from both sides.
  // Its running time does not depend on where the bytes differ, unlike that of ==.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

json OptionalInt(const std::optional<int64_t>& v) { return v ? json(*v) : json(nullptr); }

}  // namespace

const char* EndpointName(Endpoint e) { return kEndpointNames[static_cast<size_t>(e)]; }

std::optional<Endpoint> ParseEndpoint(const std::string& name) {
  for (size_t i = 0; i < static_cast<size_t>(Endpoint::Count); ++i)
    if (name == kEndpointNames[i]) return static_cast<Endpoint>(i);
  return std::nullopt;
}

// Returns an empty string on success and the error text otherwise. Accounts are appended to out as
// they are read, so after an error in a later entry the earlier ones are already there.
std::string LoadAccounts(const std::string& path, std::vector<Account>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot read accounts file " + path;
  std::stringstream ss;
  ss << in.rdbuf();
  // Parsing without exceptions gives a discarded value on bad JSON; it is not an object and so
  // ends in the same message as a wrong shape.
  json j = json::parse(ss.str(), nullptr, false);
  if (!j.is_object() || !j.contains("accounts") || !j["accounts"].is_array())
    return "accounts file " + path + ": expected an object with an \"accounts\" array";
  try {
    for (const auto& a : j["accounts"]) {
      Account acc;
      // at() throws when the field is missing and get() when it has the wrong type; the catch
      // below turns both into the returned text. The optional fields fall back to a default only
      // when they are absent.
      acc.email = a.at("email").get<std::string>();
      acc.password = a.at("password").get<std::string>();
      acc.canUpload = a.value("canUpload", true);
      acc.canDownload = a.value("canDownload", true);
      acc.isNewPlansPackaging = a.value("isNewPlansPackaging", false);
      // An absent or null id stays unset, and the Server constructor then assigns one.
      if (a.contains("accountId") && !a["accountId"].is_null()) acc.accountId = a["accountId"].get<int64_t>();
      if (a.contains("accountantId") && !a["accountantId"].is_null())
        acc.accountantId = a["accountantId"].get<int64_t>();
      if (acc.email.empty() || acc.password.empty()) return "accounts file " + path + ": empty email or password";
      out.push_back(std::move(acc));
    }
  } catch (const std::exception& e) {
    return "accounts file " + path + ": " + e.what();
  }
  return {};
}

Server::Server(Options opt) : opt_(std::move(opt)), srv_(std::make_unique<httplib::Server>()) {
  // Settled once here, because tokens, hashes and pairing tokens are all derived from this key:
  // those issued under one key no longer match under another.
  if (opt_.tokenKey.empty()) opt_.tokenKey = settings::kTokenKey;
  if (opt_.logPassword.empty()) opt_.logPassword = settings::kLogstashPassword;
  for (size_t i = 0; i < opt_.accounts.size(); ++i) {
    auto& a = opt_.accounts[i];
    // Numbered by position in the list, so the second account gets 1002 whether or not the first
    // brought its own id.
    if (!a.accountId) a.accountId = static_cast<int64_t>(1001 + i);
    // Creates an empty queue, so that State lists the account before anything has been queued for
    // it.
    queue_[a.email];
  }
}

Server::~Server() { Stop(); }

std::string Server::URL(const std::string& path) const {
  std::string host = opt_.host.find(':') != std::string::npos ? "[" + opt_.host + "]" : opt_.host;
  return "http://" + host + ":" + std::to_string(port_) + path;
}

// Returns an empty string once the server is running, otherwise the reason it did not start.
// Samples and routes are in place before the port is bound, so the first request already finds
// them.
std::string Server::Start() {
  std::optional<std::string> address = LoopbackAddressOf(opt_.host);
  if (!address) {
    return "refusing to listen on " + opt_.host + ": loopback addresses only (every address the name resolves to)";
  }
  if (opt_.accounts.empty()) return "no account given";
  if (opt_.dataDir.empty()) return "no data folder given";
  std::error_code ec;
  fs::create_directories(opt_.dataDir, ec);
  if (ec) return "cannot create data folder " + opt_.dataDir + ": " + ec.message();
  loadSamples();
  routes();
  if (opt_.port == 0) {
    // The resolved address is bound, not the configured name. With port 0 the system picks a free
    // port, and port_ holds the real one for URL.
    port_ = srv_->bind_to_any_port(*address);
  } else {
    port_ = srv_->bind_to_port(*address, opt_.port) ? opt_.port : -1;
  }
  if (port_ <= 0) return "cannot listen on " + opt_.host + ":" + std::to_string(opt_.port);
  // Binding was done above on the caller's thread so that a failure can be returned; only the
  // accept loop moves to the new thread. The wait below means that a caller can connect as soon as
  // Start returns.
  thread_ = std::thread([this] { srv_->listen_after_bind(); });
  while (!srv_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return {};
}

void Server::Stop() {
  {
    // The flag is set under the mutex so that a thread in sleepFor cannot miss the wake-up between
    // testing it and starting to wait. Sleepers are woken before the server is stopped and joined;
    // otherwise a long "slow" delay would hold up the join.
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  stopCv_.notify_all();
  srv_->stop();
  // joinable() is false when Start never got as far as the thread, or when Stop has already run,
  // as it may have before the destructor calls it again.
  if (thread_.joinable()) thread_.join();
}

bool Server::sleepFor(int ms) {
  std::unique_lock lk(mu_);
  // Returns true if the whole delay passed and false if Stop cut it short. The wait releases mu_,
  // so other requests go on meanwhile.
  return !stopCv_.wait_for(lk, std::chrono::milliseconds(ms), [&] { return stopping_; });
}

// Computed from e-mail and macAddress, never stored: onAuthenticate puts the value into the token
// and onUpload computes it again to recognise the client. The "hash|" prefix keeps it distinct
// from PairingFor, which uses the same key and inputs.
std::string Server::HashFor(const std::string& email, const std::string& mac) const {
  return HMACHex(opt_.tokenKey, "hash|" + email + "|" + mac).substr(0, 40);
}

std::string Server::PairingFor(const std::string& email, const std::string& mac) const {
  return HMACHex(opt_.tokenKey, "pairing|" + email + "|" + mac).substr(0, 32);
}

// The match is exact, including case. The pointer leads into opt_.accounts, which nothing here
// changes after the constructor, so handlers use it without holding mu_.
const Account* Server::findAccount(const std::string& email) const {
  for (const auto& a : opt_.accounts)
    if (a.email == email) return &a;
  return nullptr;
}

void Server::loadSamples() {
  if (opt_.samplesDir.empty()) return;
  std::error_code ec;
  std::vector<fs::path> files;
  // The error-code forms end the walk on a failure instead of throwing; files found up to then are
  // still queued.
  for (fs::recursive_directory_iterator it(opt_.samplesDir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file()) files.push_back(it->path());
  // Directory iteration has no defined order; sorting gives the same samples the same keys on each
  // start.
  std::sort(files.begin(), files.end());
  for (const auto& p : files) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string content = ss.str();
    // The subfolder below samplesDir becomes the document's folder, so "a/b/x.xml" gets "a/b". A
    // file at the top level yields ".", which is cleared and then replaced by the detected type.
    std::string folder = p.parent_path().lexically_relative(opt_.samplesDir).generic_string();
    if (folder == ".") folder.clear();
    std::string type = TypeOf(content);
    if (folder.empty()) folder = type;
    for (const auto& a : opt_.accounts) Enqueue(a.email, type, folder, p.filename().string(), content);
  }
}

// Adds a document to one account's queue and returns its new key, or an empty string if the
// account is unknown. An empty e-mail means the first account. An empty type is detected from the
// content, and an empty folder takes the type's name.
std::string Server::Enqueue(const std::string& email, const std::string& type, const std::string& folder,
                            const std::string& fileName, const std::string& content) {
  const Account* acc = email.empty() ? (opt_.accounts.empty() ? nullptr : &opt_.accounts.front()) : findAccount(email);
  if (!acc) return {};
  std::lock_guard lk(mu_);
  char key[32];
  // Pads the counter to ten digits: 7 becomes "DV0000000007". The key is what the client sends
  // back to onRemove.
  std::snprintf(key, sizeof key, "DV%010llu", static_cast<unsigned long long>(nextKey_++));
  std::string t = type.empty() ? TypeOf(content) : type;
  queue_[acc->email].push_back(Queued{key, t, folder.empty() ? t : folder, fileName, content});
  return key;
}

void Server::SetFault(Endpoint e, Fault f) {
  std::lock_guard lk(mu_);
  // Replaces the endpoint's fault, including a count still running; the hit counter in faultHits_
  // is left as it is.
  faults_[static_cast<size_t>(e)] = std::move(f);
}

void Server::SetTriggerReport(bool on) {
  std::lock_guard lk(mu_);
  opt_.triggerReport = on;
}

void Server::SetRemoteConfig(json data) {
  std::lock_guard lk(mu_);
  opt_.remoteConfig = std::move(data);
}

// Only records the refusal; the caller still has to send the answer. It locks mu_ itself, so
// handlers call it before they take the lock. The status is the HTTP one, which is why refused
// uploads are logged with 200.
void Server::reject(Endpoint e, int status, const std::string& why) {
  std::lock_guard lk(mu_);
  Push(refused_, {{"time", NowText()}, {"endpoint", EndpointName(e)}, {"status", status}, {"reason", why}});
}

// Returns true when the response is already filled in and the handler must return at once, false
// when it should carry on. That covers "slow" too, which merely waits first.
bool Server::applyFault(Endpoint e, httplib::Response& res) {
  Fault f;
  {
    std::lock_guard lk(mu_);
    auto& cur = faults_[static_cast<size_t>(e)];
    if (cur.mode == "off" || cur.remaining == 0) return false;
    // The fault is copied before it is switched off, so the last counted request still gets it.
    // With a count of 2 the first call leaves 1, the second reaches 0 and is still hit, and the
    // third finds "off". A negative count is never reduced and lasts until it is replaced.
    if (cur.remaining > 0 && --cur.remaining == 0) f = cur, cur.mode = "off";
    else f = cur;
    ++faultHits_[static_cast<size_t>(e)];
  }
  if (f.mode == "slow") {
    // Runs after the lock's block has closed, because sleepFor takes mu_ itself.
    sleepFor(f.delayMs);
    return false;  // then answers as usual
  }
  if (f.mode == "drop") {
    // Status and headers promise a body that never comes.
    res.status = 200;
    res.set_content_provider(1024, "application/json", [](size_t, size_t, httplib::DataSink&) { return false; });
    return true;
  }
  if (f.mode == "401" || f.mode == "403") {
    int code = std::stoi(f.mode);
    json body = {{"Status", {{"code", code}, {"message", code == 401 ? "não autorizado" : "sem permissão"}}},
                 {"Data", nullptr}};
    SendJSON(res, code, body);
    return true;
  }
  // What is left is mode "500"; onAdmin lets no unknown mode through.
  SendText(res, 500, "falha simulada do servidor");
  return true;
}

// Finds the account named in the token's "sub" claim. A null result means that the 401 has been
// logged and sent, so the handler just returns. A valid token whose account is not in the list is
// refused as well.
const Account* Server::authorize(Endpoint e, const httplib::Request& req, httplib::Response& res) {
  std::string token = req.get_header_value("Authorization-Token");
  auto claims = VerifyHS256(token, opt_.tokenKey, NowUnix());
  const Account* acc = nullptr;
  if (claims && (*claims)["sub"].is_string()) acc = findAccount((*claims)["sub"].get<std::string>());
  if (!acc) {
    reject(e, 401, token.empty() ? "no Authorization-Token" : "invalid Authorization-Token");
    SendJSON(res, 401, {{"Status", {{"code", 401}, {"message", "token inválido"}}}, {"Data", nullptr}});
  }
  return acc;
}

void Server::routes() {
  auto& s = *srv_;
  // 2^30 bytes, that is 1 GiB; the library refuses larger bodies.
  s.set_payload_max_length(std::size_t(1) << 30);
  // The library would parse a multipart body itself and drop the raw bytes;
  // hide its type until our own parser has read them.
  s.set_pre_routing_handler([](const httplib::Request& creq, httplib::Response&) {
    auto& req = const_cast<httplib::Request&>(creq);
    // Taken as a copy, since the header is erased before the value is stored under the other name.
    // Types other than multipart stay in place, and onStatistics reads them directly.
    std::string ct = req.get_header_value("Content-Type");
    if (Lower(ct).rfind("multipart/", 0) == 0) {
      req.headers.erase("Content-Type");
      req.headers.emplace("Content-Type", "application/octet-stream");
      req.headers.emplace(kStashedType, ct);
    }
    // Unhandled lets the request go on to the normal routes.
    return httplib::Server::HandlerResponse::Unhandled;
  });
  s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
    std::string what = "internal error";
    try {
      // The exception can only be examined by throwing it again. Something not derived from
      // std::exception keeps the general text.
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    SendText(res, 500, what);
  });
  using R = const httplib::Request&;
  using W = httplib::Response&;
  s.Post("/api/v1/client/authenticate", [this](R q, W w) { onAuthenticate(q, w); });
  s.Get("/api/v2/client/config", [this](R q, W w) { onConfig(q, w); });
  s.Get("/api/v1/client/health-check", [this](R q, W w) { onHealth(q, w); });
  s.Post("/api/v2/client/statistics", [this](R q, W w) { onStatistics(q, w); });
  s.Post("/Services/daemon/process", [this](R q, W w) { onUpload(q, w); });
  s.Get("/api/v1/download", [this](R q, W w) { onDownload(q, w); });
  s.Post("/api/v2/download/remove", [this](R q, W w) { onRemove(q, w); });
  s.Get("/api/v1/client/report", [this](R q, W w) { onReportStatus(q, w); });
  s.Post("/api/v1/client/report", [this](R q, W w) { onReportUpload(q, w); });
  // The log collector sits at the log host's root.
  s.Post("/", [this](R q, W w) { onLogs(q, w); });
  s.Get("/", [this](R q, W w) {
    if (adminRefused(q, w, false)) return;
    w.set_content(Page(), "text/html; charset=utf-8");
  });
  s.Get("/admin/state", [this](R q, W w) {
    if (adminRefused(q, w, false)) return;
    SendJSON(w, 200, State());
  });
  // The pattern admits just these four paths, and onAdmin relies on that: what is not queue, fault
  // or report is treated as config.
  s.Post(R"(/admin/(queue|fault|report|config))", [this](R q, W w) {
    if (adminRefused(q, w, true)) return;
    onAdmin(q, w);
  });
}

void Server::onAuthenticate(const httplib::Request& req, httplib::Response& res) {
  if (applyFault(Endpoint::Authenticate, res)) return;
  auto form = ParseForm(req.body);
  if (!form) return SendText(res, 400, "malformed form body");
  std::string email, mac, password;
  // If a field is repeated, the last value wins.
  for (const auto& [k, v] : *form) {
    if (k == "email") email = v;
    else if (k == "macAddress") mac = v;
    else if (k == "password") password = v;
  }
  const Account* acc = findAccount(email);
  bool ok = acc && SameText(acc->password, password);
  {
    std::lock_guard lk(mu_);
    // Logged before the outcome is acted on, so failed attempts appear too. fieldOrder keeps the
    // names in the order they were sent; the password's value is not recorded.
    Push(logins_, {{"time", NowText()}, {"email", email}, {"macAddress", mac}, {"accepted", ok},
                   {"fieldOrder", [&] {
                      json names = json::array();
                      for (const auto& f : *form) names.push_back(f.first);
                      return names;
                    }()}});
  }
  if (!ok) {
    reject(Endpoint::Authenticate, 401, "wrong e-mail or password for " + email);
    return SendJSON(res, 401,
                    {{"status", {{"code", 401}, {"message", "E-mail ou senha inválidos"}}}, {"data", {{"token", nullptr}}}});
  }
  int64_t now = NowUnix();
  // From here acc is not null, as ok required it. The hash and pairingToken claims are the values
  // the client must later send with an upload. The token lasts 30 days, that is 2,592,000 seconds.
  json claims = {{"sub", acc->email},
                 {"hash", HashFor(acc->email, mac)},
                 {"pairingToken", PairingFor(acc->email, mac)},
                 {"iat", now},
                 {"exp", now + 30 * 24 * 3600}};
  json data = {{"token", SignHS256(claims, opt_.tokenKey)},
               {"clientDetailLink", URL("/")},
               {"canDownload", acc->canDownload},
               {"canUpload", acc->canUpload},
               {"isNewPlansPackaging", acc->isNewPlansPackaging},
               {"accountId", OptionalInt(acc->accountId)},
               {"accountantId", OptionalInt(acc->accountantId)}};
  SendJSON(res, 200, {{"status", {{"code", 200}, {"message", "Autenticado com sucesso"}}}, {"data", data}});
}

void Server::onConfig(const httplib::Request& req, httplib::Response& res) {
  if (applyFault(Endpoint::Config, res)) return;
  const Account* acc = authorize(Endpoint::Config, req, res);
  if (!acc) return;
  json data;
  {
    std::lock_guard lk(mu_);
    Push(configRequests_, {{"time", NowText()}, {"account", acc->email}});
    // Copied under the lock, because SetRemoteConfig may replace it at the same time. A value that
    // is not an object counts as no settings.
    data = opt_.remoteConfig.is_object() ? opt_.remoteConfig : json::object();
  }
  // Without settings of its own the answer still keeps the portal link.
  if (!data.contains("ClientDetailLink")) data["ClientDetailLink"] = URL("/");
  SendJSON(res, 200, {{"Data", data}});
}

void Server::onHealth(const httplib::Request& req, httplib::Response& res) {
  if (applyFault(Endpoint::Health, res)) return;
  const Account* acc = authorize(Endpoint::Health, req, res);
  if (!acc) return;
  {
    std::lock_guard lk(mu_);
    Push(health_, {{"time", NowText()}, {"account", acc->email}});
  }
  res.status = 204;
}

void Server::onStatistics(const httplib::Request& req, httplib::Response& res) {
  if (applyFault(Endpoint::Statistics, res)) return;
  const Account* acc = authorize(Endpoint::Statistics, req, res);
  if (!acc) return;
  // Only the start is compared, so a trailing "; charset=utf-8" is accepted.
  if (Lower(req.get_header_value("Content-Type")).rfind("application/x-www-form-urlencoded", 0) != 0)
    return SendText(res, 400, "expected a form body");
  auto form = ParseForm(req.body);
  if (!form) return SendText(res, 400, "malformed form body");
  json fields = json::array();
  // Stored as pairs in an array, not as an object, to keep order and repeats: "a=1&a=2" becomes
  // [["a","1"],["a","2"]].
  for (const auto& [k, v] : *form) fields.push_back({k, v});
  std::lock_guard lk(mu_);
  Push(statistics_, {{"time", NowText()},
                     {"account", acc->email},
                     {"clientVersion", req.get_header_value("Client-Version")},
                     {"fields", fields}});
  res.status = 204;
}

// Uploads carry no token: the account is recognised by the mac, hash and pairing_token fields of
// the form itself. A refusal is sent with HTTP status 200 and the actual code in the body's
// "Code".
void Server::onUpload(const httplib::Request& req, httplib::Response& res) {
  if (applyFault(Endpoint::Upload, res)) return;
  auto parts = ParseMultipart(ContentType(req), req.body);
  if (!parts) return SendText(res, 400, "expected a multipart/form-data body");
  std::string mac, hash, pairing;
  json names = json::array();
  for (const auto& p : *parts) {
    names.push_back(p.name);
    // A part with a file name is never read as a credential, even if it is called "hash".
    if (p.fileName) continue;
    if (p.name == "mac") mac = p.content;
    else if (p.name == "hash") hash = p.content;
    else if (p.name == "pairing_token") pairing = p.content;
  }
  const Account* acc = nullptr;
  // Nothing maps a hash back to its account, so both values are computed for each account with the
  // mac that was sent and compared. An empty hash matches none.
  for (const auto& a : opt_.accounts)
    if (!hash.empty() && SameText(HashFor(a.email, mac), hash) && SameText(PairingFor(a.email, mac), pairing)) acc = &a;
  if (!acc) {
    reject(Endpoint::Upload, 200, "upload with unknown mac/hash/pairing_token");
    return SendJSON(res, 200, {{"Success", false}, {"Code", 401}, {"Message", "credenciais inválidas"}, {"Files", json::array()}});
  }
  if (!acc->canUpload) {
    reject(Endpoint::Upload, 200, "account may not upload: " + acc->email);
    return SendJSON(res, 200, {{"Success", false}, {"Code", 403}, {"Message", "sem permissão para enviar arquivos"}, {"Files", json::array()}});
  }
  fs::path dir = fs::path(opt_.dataDir) / "uploads" / SafeFileName(acc->email);
  std::error_code ec;
  fs::create_directories(dir, ec);
  json files = json::array();
  // Held across the writes as well: the search for a free name and the creation of the file must
  // not interleave with another upload to the same folder.
  std::lock_guard lk(mu_);
  uint64_t batch = ++uploadRequests_;
  size_t count = 0;
  for (const auto& p : *parts) {
    if (!p.fileName) continue;
    std::string name = SafeFileName(*p.fileName);
    fs::path target = dir / name;
    // An existing file is kept and the new one gets a number before the extension: with "a.xml"
    // present it becomes "a~2.xml", then "a~3.xml".
    for (int n = 2; fs::exists(target); ++n) target = dir / (fs::path(name).stem().string() + "~" + std::to_string(n) + fs::path(name).extension().string());
    std::ofstream out(target, std::ios::binary);
    out.write(p.content.data(), static_cast<std::streamsize>(p.content.size()));
    bool ok = static_cast<bool>(out);
    // One entry for each file, linked to its request by the batch number. fileName is the name as
    // sent, storedAs the path after cleaning and numbering.
    Push(uploads_, {{"time", NowText()},
                    {"account", acc->email},
                    {"batch", batch},
                    {"part", p.name},
                    {"fileName", *p.fileName},
                    {"contentType", p.contentType},
                    {"size", p.content.size()},
                    {"md5", MD5Hex(p.content)},
                    {"storedAs", target.string()}},
         SIZE_MAX);
    files.push_back({{"Name", *p.fileName}, {"Error", ok ? "" : "não foi possível gravar"}});
    ++count;
  }
  // One entry for the request as a whole: the text after '?' in its target, the names of all parts
  // in order, and how many of them were files.
  Push(uploadBatches_, {{"time", NowText()}, {"account", acc->email}, {"batch", batch}, {"query", [&] {
                          auto q = req.target.find('?');
                          return q == std::string::npos ? std::string() : req.target.substr(q + 1);
                        }()},
                        {"parts", names}, {"files", count}});
  SendJSON(res, 200, {{"Success", true}, {"Code", 200}, {"Message", std::to_string(count) + " arquivo(s) recebido(s)"}, {"Files", files}});
}

void Server::onDownload(const httplib::Request& req, httplib::Response& res) {
  if (applyFault(Endpoint::Download, res)) return;
  const Account* acc = authorize(Endpoint::Download, req, res);
  if (!acc) return;
  if (!acc->canDownload) {
    reject(Endpoint::Download, 403, "account may not download: " + acc->email);
    return SendJSON(res, 403, {{"Status", {{"code", 403}, {"message", "sem permissão para baixar documentos"}}}});
  }
  json docs = json::array();
  std::lock_guard lk(mu_);
  auto& q = queue_[acc->email];
  // Documents are offered, not taken out: they stay queued until onRemove gets their keys. A
  // client that never confirms is therefore given the same first maxDownloadBatch documents each
  // time, and offered shows how often.
  for (auto& d : q) {
    if (docs.size() >= opt_.maxDownloadBatch) break;
    ++d.offered;
    docs.push_back({{"Key", d.key}, {"DocumentType", d.type}, {"Folder", d.folder}, {"Filename", d.fileName},
                    {"Content", Base64(Gzip(d.content))}});
  }
  Push(fetches_, {{"time", NowText()}, {"account", acc->email}, {"documents", docs.size()}});
  SendJSON(res, 200, {{"Data", {{"Total", docs.size()}, {"Documents", docs}}}});
}

void Server::onRemove(const httplib::Request& req, httplib::Response& res) {
  if (applyFault(Endpoint::Remove, res)) return;
  const Account* acc = authorize(Endpoint::Remove, req, res);
  if (!acc) return;
  json body = json::parse(req.body, nullptr, false);
  if (!body.is_array()) return SendText(res, 400, "expected a JSON array");
  std::lock_guard lk(mu_);
  auto& q = queue_[acc->email];
  for (const auto& d : body) {
    if (!d.is_object()) continue;
    // A missing field, or one that is not a string, reads as empty. An empty Key matches nothing,
    // since keys start with "DV".
    auto get = [&](const char* k) { return d.contains(k) && d[k].is_string() ? d[k].get<std::string>() : std::string(); };
    std::string key = get("Key");
    auto it = std::find_if(q.begin(), q.end(), [&](const Queued& x) { return x.key == key; });
    // Must be worked out before the erase, which invalidates the iterator.
    bool known = it != q.end();
    if (known) q.erase(it);
    // Unknown keys are logged too, with known set to false. Confirming a document twice thus shows
    // up as one true and one false entry, while the client gets 204 both times.
    Push(confirmed_, {{"time", NowText()}, {"account", acc->email}, {"Key", key}, {"FileName", get("FileName")},
                      {"FilePath", get("FilePath")}, {"Type", get("Type")}, {"known", known}},
         SIZE_MAX);
  }
  res.status = 204;
}

void Server::onReportStatus(const httplib::Request& req, httplib::Response& res) {
  if (applyFault(Endpoint::ReportStatus, res)) return;
  const Account* acc = authorize(Endpoint::ReportStatus, req, res);
  if (!acc) return;
  bool trigger;
  {
    std::lock_guard lk(mu_);
    // Read once under the lock, so that the log entry and the answer agree even if an admin flips
    // the switch in between.
    trigger = opt_.triggerReport;
    Push(reportStatus_, {{"time", NowText()}, {"account", acc->email}, {"triggerReport", trigger}});
  }
  SendJSON(res, 200, {{"Status", {{"code", 200}, {"message", "OK"}}}, {"Data", {{"triggerReport", trigger}}}});
}

void Server::onReportUpload(const httplib::Request& req, httplib::Response& res) {
  if (applyFault(Endpoint::ReportUpload, res)) return;
  const Account* acc = authorize(Endpoint::ReportUpload, req, res);
  if (!acc) return;
  auto parts = ParseMultipart(ContentType(req), req.body);
  if (!parts) return SendText(res, 400, "expected a multipart/form-data body");
  // The part must have a file name as well; a plain field called "file" does not count.
  auto it = std::find_if(parts->begin(), parts->end(), [](const FormPart& p) { return p.name == "file" && p.fileName; });
  if (it == parts->end()) return SendText(res, 400, "expected a file part named \"file\"");
  fs::path dir = fs::path(opt_.dataDir) / "reports" / SafeFileName(acc->email);
  std::error_code ec;
  fs::create_directories(dir, ec);
  std::lock_guard lk(mu_);
  // The number in front keeps reports of the same name apart: the third one received starts with
  // "3-". This works because reports_ is pushed without a cap; with one, the size would stop
  // growing and numbers would repeat.
  fs::path target = dir / (std::to_string(reports_.size() + 1) + "-" + SafeFileName(*it->fileName));
  std::ofstream(target, std::ios::binary).write(it->content.data(), static_cast<std::streamsize>(it->content.size()));
  json lines = json::array();
  std::istringstream in(it->content);
  // Only the first 200 lines go into the entry shown by State; the stored file has the full
  // content.
  for (std::string line; std::getline(in, line) && lines.size() < 200;) lines.push_back(line);
  Push(reports_, {{"time", NowText()}, {"account", acc->email}, {"fileName", *it->fileName},
                  {"contentType", it->contentType}, {"size", it->content.size()}, {"storedAs", target.string()},
                  {"lines", lines}, {"parts", parts->size()}},
       SIZE_MAX);
  SendJSON(res, 201, {{"Status", {{"code", 201}, {"message", "relatório recebido"}}}});
}

void Server::onLogs(const httplib::Request& req, httplib::Response& res) {
  if (applyFault(Endpoint::Logs, res)) return;
  std::string auth = req.get_header_value("Authorization");
  bool ok = false;
  if (auth.rfind("Basic ", 0) == 0) {
    auto creds = DecodeBase64Std(auth.substr(6));
    // The decoded text is compared as a whole with "user:password", so a colon inside the password
    // needs no special care. A failed decode leaves ok false.
    ok = creds && SameText(*creds, opt_.logUser + ":" + opt_.logPassword);
  }
  if (!ok) {
    reject(Endpoint::Logs, 401, auth.empty() ? "log batch without basic authentication" : "log batch with wrong credentials");
    res.set_header("WWW-Authenticate", "Basic realm=\"logs\"");
    return SendText(res, 401, "unauthorized");
  }
  json body = json::parse(req.body, nullptr, false);
  if (!body.is_array()) return SendText(res, 400, "expected a JSON array");
  std::lock_guard lk(mu_);
  ++logBatches_;
  for (auto& rec : body) {
    ++logRecords_;
    // The list keeps the latest 1000 records, while the two counters run on: after a single batch
    // of 1200, logRecords_ is 1200 and the first 200 records are gone.
    Push(logs_, {{"received", NowText()}, {"batch", logBatches_}, {"record", rec}}, 1000);
  }
  SendText(res, 200, "ok");
}

// Returns true when the request was refused and the 403 is already set. The Host check applies to
// reads and changes alike, the extra header to changes only.
bool Server::adminRefused(const httplib::Request& req, httplib::Response& res, bool changes) {
  if (!IsLocalHostHeader(req.get_header_value("Host"), opt_.host)) {
    SendText(res, 403, "the Host header must name this machine (localhost or a loopback address)");
    return true;
  }
  // A page on another site can post a form or a plain-text body here
  // without asking; a header of its own needs the browser's preflight,
  // which this server never grants.
  if (changes && req.get_header_value(kAdminHeader).empty()) {
    SendText(res, 403, std::string("admin changes need the header ") + kAdminHeader + ": 1");
    return true;
  }
  return false;
}

void Server::onAdmin(const httplib::Request& req, httplib::Response& res) {
  // An empty body stands for an empty object, so the caller hears which field is missing instead
  // of getting a parse error. For config it clears the settings.
  json body = json::parse(req.body.empty() ? "{}" : req.body, nullptr, false);
  if (!body.is_object()) return SendText(res, 400, "expected a JSON object");
  auto str = [&](const char* k) { return body.contains(k) && body[k].is_string() ? body[k].get<std::string>() : std::string(); };
  if (req.path == "/admin/queue") {
    std::string name = SafeFileName(str("filename"));
    std::string content = str("content");
    if (content.empty()) return SendText(res, 400, "\"content\" is required");
    // An empty e-mail selects the first account, so the 404 below arises only for an address that
    // is given but not listed.
    std::string key = Enqueue(str("email"), str("documentType"), str("folder"), name, content);
    if (key.empty()) return SendText(res, 404, "unknown account");
    return SendJSON(res, 201, {{"Key", key}});
  }
  if (req.path == "/admin/fault") {
    Fault f;
    // Leaving out the mode switches the fault off. A count or delay that is absent or not an
    // integer keeps the default from Fault.
    f.mode = str("mode").empty() ? "off" : str("mode");
    if (f.mode != "off" && f.mode != "500" && f.mode != "slow" && f.mode != "drop" && f.mode != "401" && f.mode != "403")
      return SendText(res, 400, "mode: one of off, 500, slow, drop, 401, 403");
    if (body.contains("count") && body["count"].is_number_integer()) f.remaining = body["count"].get<int>();
    if (body.contains("delayMs") && body["delayMs"].is_number_integer()) f.delayMs = body["delayMs"].get<int>();
    std::string ep = str("endpoint");
    if (ep == "all") {
      for (size_t i = 0; i < static_cast<size_t>(Endpoint::Count); ++i) SetFault(static_cast<Endpoint>(i), f);
    } else if (auto e = ParseEndpoint(ep)) {
      SetFault(*e, f);
    } else {
      return SendText(res, 400, "endpoint: all, or one of authenticate, config, health, statistics, upload, download, remove, report, report-upload, logs");
    }
    // State locks mu_ itself; each SetFault has released it by now, so the answer shows the faults
    // as they stand after the change.
    return SendJSON(res, 200, State()["faults"]);
  }
  if (req.path == "/admin/report") {
    if (!body.contains("triggerReport") || !body["triggerReport"].is_boolean())
      return SendText(res, 400, "\"triggerReport\" (boolean) is required");
    SetTriggerReport(body["triggerReport"].get<bool>());
    return SendJSON(res, 200, {{"triggerReport", body["triggerReport"]}});
  }
  // Replaces the remote settings as a whole; keys from an earlier call are not merged in. onConfig
  // adds ClientDetailLink if it is missing.
  SetRemoteConfig(body);
  SendJSON(res, 200, {{"Data", body}});
}

// Builds the full snapshot under one lock, so that lists and counters belong to the same moment.
// Queued documents are listed by size without their content.
json Server::State() const {
  std::lock_guard lk(mu_);
  json queued = json::object();
  for (const auto& [email, q] : queue_) {
    json list = json::array();
    for (const auto& d : q)
      list.push_back({{"Key", d.key}, {"DocumentType", d.type}, {"Folder", d.folder}, {"Filename", d.fileName},
                      {"size", d.content.size()}, {"offered", d.offered}});
    queued[email] = list;
  }
  json faults = json::object();
  // Uses the position as an index into the endpoint names too, so faults_ may not have more
  // entries than kEndpointNames.
  for (size_t i = 0; i < faults_.size(); ++i)
    faults[kEndpointNames[i]] = {{"mode", faults_[i].mode}, {"remaining", faults_[i].remaining},
                                 {"delayMs", faults_[i].delayMs}, {"hits", faultHits_[i]}};
  return {{"url", URL("/")},
          {"logins", logins_},
          {"uploads", uploads_},
          {"uploadBatches", uploadBatches_},
          {"queued", queued},
          {"fetches", fetches_},
          {"confirmed", confirmed_},
          {"statistics", statistics_},
          {"health", health_},
          {"configRequests", configRequests_},
          {"reportStatus", reportStatus_},
          {"triggerReport", opt_.triggerReport},
          {"reports", reports_},
          {"logs", logs_},
          {"logRecords", logRecords_},
          {"logBatches", logBatches_},
          {"refused", refused_},
          {"faults", faults}};
}

}  // namespace dorvane::tools::devserver

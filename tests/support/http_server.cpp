/*
 * Runs a loopback HTTP server that records requests and plays back scripted answers, and a bare
 * TCP listener that resets or holds its connections. Requests to TestServer pass through one route
 * lambda, which copies them into a RecordedRequest, lets handle() store it and find the answer,
 * and then writes that answer out. Server threads and the test share routes_, requests_ and
 * released_ under mu_, while cv_ announces new requests and the end of delays. Both servers own a
 * thread that their destructor has to stop before joining it.
 */
#include "support/http_server.hpp"

#include <algorithm>
#include <cctype>
#include <limits>
#include <stdexcept>

#include <httplib.h>

#include "support/sockets.hpp"

namespace dorvane::testing {

namespace {

bool IEquals(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values, so the characters go through unsigned char
           // first.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string URLDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The value of a parameter (name="x") in a header value; nullopt when absent.
std::optional<std::string> Param(const std::string& value, const std::string& name) {
  std::string key = name + "=\"";
  size_t pos = 0;
  while ((pos = value.find(key, pos)) != std::string::npos) {
    // The name must start the value or follow a space or semicolon; otherwise a search for name="
    // would match inside filename=".
    if (pos == 0 || value[pos - 1] == ' ' || value[pos - 1] == ';') break;
    pos += key.size();
  }
  if (pos == std::string::npos) return std::nullopt;
  std::string out;
  for (size_t i = pos + key.size(); i < value.size(); ++i) {
    // A backslash makes the next character literal, so an escaped quote does not end the value.
    if (value[i] == '\\' && i + 1 < value.size()) {
      out += value[++i];
    } else if (value[i] == '"') {
      return out;
    } else {
      out += value[i];
    }
  }
  // The closing quote never came, which counts as absent.
  return std::nullopt;
}

// Carries the real Content-Type from the pre-routing handler to the route lambda, which removes it
// from the record again.
constexpr const char* kStashedType = "X-Test-Original-Content-Type";

}  // namespace

std::string RecordedRequest::Header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (IEquals(k, name)) return v;
  return {};
}

// Tells a missing header from an empty one, for which Header returns the same empty string.
bool RecordedRequest::HasHeader(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return IEquals(h.first, name); });
}

std::vector<std::pair<std::string, std::string>> RecordedRequest::Form() const {
  std::vector<std::pair<std::string, std::string>> out;
  size_t start = 0;
  // An empty body gives no fields, but a trailing '&' gives one more with empty name and value.
  while (start <= body.size() && !body.empty()) {
    size_t amp = body.find('&', start);
    std::string pair = body.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    // Splits at the first '=' and decodes only afterwards, so "a=b%26c=d" yields "a" and "b&c=d".
    size_t eq = pair.find('=');
    if (eq == std::string::npos)
      out.emplace_back(URLDecode(pair), "");
    else
      out.emplace_back(URLDecode(pair.substr(0, eq)), URLDecode(pair.substr(eq + 1)));
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return out;
}

std::vector<Part> ParseMultipart(const std::string& contentType, const std::string& body) {
  std::string ct = contentType;
  size_t b = ct.find("boundary=");
  if (ct.rfind("multipart/form-data", 0) != 0 || b == std::string::npos) return {};
  // Without quotes the boundary runs to the end of the header, so it has to be the last parameter
  // there.
  std::string boundary = ct.substr(b + 9);
  if (!boundary.empty() && boundary.front() == '"') boundary = boundary.substr(1, boundary.find('"', 1) - 1);
  const std::string delim = "--" + boundary;
  std::vector<Part> parts;
  // The body must open with the delimiter; text ahead of it makes the result empty.
  if (body.compare(0, delim.size() + 2, delim + "\r\n") != 0) return {};
  size_t pos = delim.size() + 2;
  for (;;) {
    size_t headersEnd = body.find("\r\n\r\n", pos);
    if (headersEnd == std::string::npos) return {};
    Part p;
    std::string head = body.substr(pos, headersEnd - pos);
    size_t hs = 0;
    while (hs < head.size()) {
      // The last header line has no line break within head, so npos marks the end of the list.
      size_t le = head.find("\r\n", hs);
      std::string line = head.substr(hs, le == std::string::npos ? std::string::npos : le - hs);
      size_t colon = line.find(':');
      if (colon == std::string::npos) return {};
      std::string k = line.substr(0, colon), v = line.substr(colon + 1);
      while (!v.empty() && v.front() == ' ') v.erase(0, 1);
      p.headers.emplace_back(k, v);
      if (IEquals(k, "Content-Disposition")) {
        p.name = Param(v, "name").value_or("");
        // Stays nullopt when there is no filename parameter, which tells a plain field from a file
        // part.
        p.fileName = Param(v, "filename");
      } else if (IEquals(k, "Content-Type")) {
        p.contentType = v;
      }
      if (le == std::string::npos) break;
      hs = le + 2;
    }
    size_t contentStart = headersEnd + 4;
    // The line break before a delimiter belongs to the delimiter, so content that itself ends in
    // "\r\n" keeps those two bytes.
    size_t next = body.find("\r\n" + delim, contentStart);
    if (next == std::string::npos) return {};
    p.content = body.substr(contentStart, next - contentStart);
    parts.push_back(std::move(p));
    pos = next + 2 + delim.size();
    // The only exit that returns parts: the closing delimiter has to end the body exactly, so
    // trailing bytes or a cut-off body give an empty list.
    if (body.compare(pos, 4, "--\r\n") == 0 && pos + 4 == body.size()) return parts;
    if (body.compare(pos, 2, "\r\n") != 0) return {};
    pos += 2;
  }
}

TestServer::TestServer() : srv_(std::make_unique<httplib::Server>()) {
  // The reader is set for POST, PUT and PATCH and null for GET and DELETE, where httplib has
  // already filled req.body.
  auto route = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader) {
    RecordedRequest rec;
    rec.method = req.method;
    rec.path = req.path;
    size_t q = req.target.find('?');
    if (q != std::string::npos) rec.query = req.target.substr(q + 1);
    for (const auto& [k, v] : req.headers) {
      if (k == kStashedType) continue;
      // Puts the client's own Content-Type back, which ParseMultipart below depends on for the
      // boundary.
      rec.headers.emplace_back(k, k == "Content-Type" && req.has_header(kStashedType) ? req.get_header_value(kStashedType) : v);
    }
    if (reader) {
      (*reader)([&](const char* data, size_t len) {
        rec.body.append(data, len);
        return true;
      });
    } else {
      rec.body = req.body;
    }
    rec.parts = ParseMultipart(rec.Header("Content-Type"), rec.body);
    Answer a;
    handle(rec, a);
    if (a.drop) {
      // Status and headers announce a body that never comes.
      res.status = 200;
      // The provider returns false when first asked, so httplib breaks off with none of the
      // announced 1000 bytes written.
      res.set_content_provider(
          1000, "application/octet-stream", [](size_t, size_t, httplib::DataSink&) { return false; });
      return;
    }
    res.status = a.status;
    for (const auto& [k, v] : a.headers) res.set_header(k, v);
    // An empty 204 gets no content call and so no Content-Type; other statuses get one even with
    // an empty body.
    if (!a.body.empty() || a.status != 204) res.set_content(a.body, a.contentType);
  };
  // Copies route, because the handlers outlive this constructor's locals.
  auto withReader = [route](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& rd) {
    route(req, res, &rd);
  };
  auto plain = [route](const httplib::Request& req, httplib::Response& res) { route(req, res, nullptr); };
  // The library would parse a multipart body itself and drop the raw bytes;
  // hide its type until the handler has read them.
  srv_->set_pre_routing_handler([](const httplib::Request& creq, httplib::Response&) {
    // httplib hands over a const request, and the headers have to change before it decides how to
    // read the body.
    auto& req = const_cast<httplib::Request&>(creq);
    std::string ct = req.get_header_value("Content-Type");
    if (ct.rfind("multipart/form-data", 0) == 0) {
      req.headers.erase("Content-Type");
      req.headers.emplace("Content-Type", "application/x-test-multipart");
      req.headers.emplace(kStashedType, ct);
    }
    // Unhandled lets normal routing go on with the altered headers.
    return httplib::Server::HandlerResponse::Unhandled;
  });
  srv_->Get(".*", plain);
  srv_->Delete(".*", plain);
  srv_->Post(".*", withReader);
  srv_->Put(".*", withReader);
  srv_->Patch(".*", withReader);
  srv_->set_payload_max_length(std::numeric_limits<std::size_t>::max());
  // Binding before the thread starts makes port_ final before anyone can read it, and a failure
  // throws while there is no thread to join.
  port_ = srv_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test server: cannot bind 127.0.0.1");
  // The constructor then waits for the loop to run, so a stop() soon afterwards finds a running
  // server.
  thread_ = std::thread([this] { srv_->listen_after_bind(); });
  while (!srv_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestServer::~TestServer() {
  // Comes first, since a handler still sleeping out its delay would hold up the join below.
  ReleaseDelays();
  srv_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string TestServer::URL(const std::string& pathAndQuery) const {
  return "http://127.0.0.1:" + std::to_string(port_) + pathAndQuery;
}

void TestServer::On(const std::string& method, const std::string& path, Answer answer) {
  On(method, path, [answer](const RecordedRequest&) { return answer; });
}

void TestServer::On(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lk(mu_);
  // Registering the same method and path again replaces the earlier handler.
  routes_[{method, path}] = std::move(handler);
}

void TestServer::handle(const RecordedRequest& rec, Answer& out) {
  Handler h;
  {
    std::lock_guard lk(mu_);
    // Recorded before the route lookup, so requests answered with 404 are listed too.
    requests_.push_back(rec);
    auto it = routes_.find({rec.method, rec.path});
    // Copies the handler so that it runs without mu_; it may then call On or Requests itself
    // without a deadlock.
    if (it != routes_.end()) h = it->second;
  }
  // Wakes WaitForRequests before the handler runs, so a test can act while the answer is still
  // delayed.
  cv_.notify_all();
  if (!h) {
    out = Answer{};
    out.status = 404;
    out.body = "not found";
    out.contentType = "text/plain";
    return;
  }
  out = h(rec);
  if (out.delay.count() > 0) {
    std::unique_lock lk(mu_);
    // Ends at the delay or at ReleaseDelays, whichever is first. released_ is never reset, so
    // later delays end at once.
    cv_.wait_for(lk, out.delay, [&] { return released_; });
  }
}

std::vector<RecordedRequest> TestServer::Requests() const {
  std::lock_guard lk(mu_);
  // Returns a copy made under the lock, which later requests do not change.
  return requests_;
}

std::vector<RecordedRequest> TestServer::Requests(const std::string& method, const std::string& path) const {
  std::lock_guard lk(mu_);
  std::vector<RecordedRequest> out;
  for (const auto& r : requests_)
    if (r.method == method && r.path == path) out.push_back(r);
  return out;
}

bool TestServer::WaitForRequests(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, timeout, [&] { return requests_.size() >= n; });
}

void TestServer::ReleaseDelays() {
  {
    std::lock_guard lk(mu_);
    released_ = true;
  }
  cv_.notify_all();
}

namespace {
sock::Socket ListenLoopback(int& port) {
  sock::Socket fd = sock::OpenTCP();
  if (fd == sock::kNone) throw std::runtime_error("socket");
  port = sock::ListenLoopback(fd, 16);
  if (port == 0) {
    // Nothing owns the descriptor yet, so it must be closed before the throw.
    sock::Close(fd);
    throw std::runtime_error("bind/listen");
  }
  return fd;
}
}  // namespace

RawServer::RawServer(Mode mode) : mode_(mode) {
  const sock::Socket fd = ListenLoopback(port_);
  fd_ = static_cast<std::intptr_t>(fd);
  // The loop looks at the stop flag between short waits, so nothing has to
  // wake it (Winsock's poll watches sockets only: no pipe for that).
  thread_ = std::thread([this, fd] {
    // Accepted sockets stay open here, so in Hang mode the client sees a connection without an
    // answer until the server stops.
    std::vector<sock::Socket> held;
    while (!stopping_) {
      if (!sock::WaitReadable(fd, 20)) continue;
      sock::Socket c = ::accept(fd, nullptr, nullptr);
      if (c == sock::kNone) continue;
      if (mode_ == Mode::Reset) {
        // Read what the client sent, then reset the connection.
        char buf[4096];
        if (sock::WaitReadable(c, 1000)) (void)sock::Recv(c, buf, sizeof buf);
        sock::Reset(c);
      } else {
        held.push_back(c);
      }
    }
    // Closed by the thread that accepted them, once the loop has ended.
    for (sock::Socket c : held) sock::Close(c);
  });
}

RawServer::~RawServer() {
  stopping_ = true;
  // The join precedes the close because the loop uses the listening socket until it sees the flag.
  if (thread_.joinable()) thread_.join();
  sock::Close(static_cast<sock::Socket>(fd_));
}

std::string RawServer::URL(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

int ClosedPort() {
  int port = 0;
  // The system picked this port as free, and after the close nothing reserves it, so use it soon.
  sock::Close(ListenLoopback(port));
  return port;
}

}  // namespace dorvane::testing

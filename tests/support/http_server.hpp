// A real HTTP server on 127.0.0.1 for client tests: scripted answers per
// method and path, and a record of every request it received.
//
//   testing::TestServer srv;
//   srv.On("POST", "/api/v1/client/authenticate", {200, R"({"success":true})"});
//   client.Send(srv.URL("/api/v1/client/authenticate"));
//   auto reqs = srv.Requests();          // method, path, query, headers, body, parts
//
// A handler may also compute its answer from the request, answer slowly
// (delay) or drop the connection without an answer.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace dorvane::testing {

struct Part {
  std::string name{};
  std::optional<std::string> fileName{};
  std::string contentType{};
  std::string content{};
  std::vector<std::pair<std::string, std::string>> headers{};  // in the order received
};

struct RecordedRequest {
  std::string method{};
  std::string path{};   // without the query
  std::string query{};  // after '?', raw; empty when none
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};         // raw bytes as received (de-chunked)
  std::vector<Part> parts{};  // when the body is multipart/form-data, in order

  // First header of that name, compared without regard to case; empty when
  // missing.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
  // Fields of an application/x-www-form-urlencoded body, in order, decoded.
  std::vector<std::pair<std::string, std::string>> Form() const;
};

struct Answer {
  int status = 200;
  std::string body{};
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers{};
  std::chrono::milliseconds delay{0};  // wait before answering
  bool drop = false;                   // close the connection without an answer
};

class TestServer {
 public:
  using Handler = std::function<Answer(const RecordedRequest&)>;

  TestServer();  // listens on 127.0.0.1, a free port
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int Port() const { return port_; }
  std::string URL(const std::string& pathAndQuery = "") const;

  // Answer for a method and path (without query); unknown routes get 404.
  void On(const std::string& method, const std::string& path, Answer answer);
  void On(const std::string& method, const std::string& path, Handler handler);

  std::vector<RecordedRequest> Requests() const;
  std::vector<RecordedRequest> Requests(const std::string& method, const std::string& path) const;
  // Waits until at least n requests arrived in all; false on time-out.
  bool WaitForRequests(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Ends every delayed answer early (the destructor does this too).
  void ReleaseDelays();

 private:
  void handle(const RecordedRequest& rec, Answer& out);

  std::unique_ptr<httplib::Server> srv_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool released_ = false;
  std::map<std::pair<std::string, std::string>, Handler> routes_;
  std::vector<RecordedRequest> requests_;
};

// Parses a multipart/form-data body with the boundary of `contentType`;
// written independently of the product's writer so a shared fault cannot
// hide. Empty when the body is not well formed.
std::vector<Part> ParseMultipart(const std::string& contentType, const std::string& body);

// A bare TCP listener on 127.0.0.1 for transport faults: each connection is
// either reset at once or held open without a byte of answer.
class RawServer {
 public:
  enum class Mode { Reset, Hang };
  explicit RawServer(Mode mode);
  ~RawServer();
  int Port() const { return port_; }
  std::string URL(const std::string& path = "/") const;

 private:
  Mode mode_;
  std::intptr_t fd_ = -1;  // the listening socket (a descriptor, or a Winsock handle)
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// A port on 127.0.0.1 that nothing listens on (bound and closed again).
int ClosedPort();

}  // namespace dorvane::testing

// A local stand-in for the remote document service and the log collector:
// every exchange the two programs make, on one loopback port, with a record
// of what arrived (GET /admin/state as JSON, GET / as a page), a queue of
// documents to download per account, and a fault switch per endpoint.
//
//   devserver::Options opt; opt.dataDir = dir; opt.accounts = {{"a@b.example", "pw"}};
//   devserver::Server srv(opt);
//   if (auto err = srv.Start(); !err.empty()) ...
//   srv.URL("/api/v1/client/authenticate");
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace dorvane::tools::devserver {

// The header every admin change (POST /admin/...) must carry, so that a web
// page on another site cannot make one.
inline constexpr const char* kAdminHeader = "X-Dorvane-Admin";

struct Account {
  std::string email{};
  std::string password{};
  bool canUpload = true;
  bool canDownload = true;
  std::optional<int64_t> accountId{};
  std::optional<int64_t> accountantId{};
  bool isNewPlansPackaging = false;
};

struct Options {
  std::string host = "127.0.0.1";  // loopback only: every address it resolves to
  int port = 0;                    // 0: a free port
  std::vector<Account> accounts{};
  std::string dataDir{};     // received uploads and reports are stored below it
  std::string samplesDir{};  // documents queued for every account at start; may be empty
  nlohmann::json remoteConfig = nullptr;  // "Data" of the configuration answer; null: none
  bool triggerReport = false;
  std::string tokenKey{};     // HS256 key of the login tokens; empty: the build's key
  std::string logUser = "daemon-client";
  std::string logPassword{};  // empty: the build's log collector password
  size_t maxDownloadBatch = 50;
};

// The endpoints a fault can be switched on for.
enum class Endpoint { Authenticate, Config, Health, Statistics, Upload, Download, Remove, ReportStatus, ReportUpload, Logs, Count };
const char* EndpointName(Endpoint e);
std::optional<Endpoint> ParseEndpoint(const std::string& name);

struct Fault {
  // "off", "500", "slow", "drop", "401", "403"
  std::string mode = "off";
  int remaining = -1;  // requests it still applies to; -1: until switched off
  int delayMs = 3000;  // for "slow"
};

// Reads an accounts file: {"accounts":[{"email":..,"password":..,"canUpload":..,
// "canDownload":..,"accountId":..,"accountantId":..}]}. Empty text on success.
std::string LoadAccounts(const std::string& path, std::vector<Account>& out);

class Server {
 public:
  explicit Server(Options opt);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and starts serving in a thread of its own; an error text on failure.
  std::string Start();
  void Stop();
  int Port() const { return port_; }
  std::string URL(const std::string& path = "") const;

  // Queues a document for an account (empty email: the first account);
  // returns its key, or empty when the account is unknown.
  std::string Enqueue(const std::string& email, const std::string& type, const std::string& folder,
                      const std::string& fileName, const std::string& content);
  void SetFault(Endpoint e, Fault f);
  void SetTriggerReport(bool on);
  void SetRemoteConfig(nlohmann::json data);

  // Everything received so far, as served by GET /admin/state.
  nlohmann::json State() const;
  // The page served at "/".
  std::string Page() const;

  // Credentials the stand-in hands out for an account logged in from `mac`.
  std::string HashFor(const std::string& email, const std::string& mac) const;
  std::string PairingFor(const std::string& email, const std::string& mac) const;

 private:
  struct Queued {
    std::string key, type, folder, fileName, content;
    int offered = 0;
  };

  void routes();
  // True when a fault answered the request (the handler must stop).
  bool applyFault(Endpoint e, httplib::Response& res);
  // The account of a valid "Authorization-Token", or nullptr (the answer
  // is then set to 401).
  const Account* authorize(Endpoint e, const httplib::Request& req, httplib::Response& res);
  const Account* findAccount(const std::string& email) const;
  void reject(Endpoint e, int status, const std::string& why);
  void loadSamples();
  bool sleepFor(int ms);

  void onAuthenticate(const httplib::Request& req, httplib::Response& res);
  void onConfig(const httplib::Request& req, httplib::Response& res);
  void onHealth(const httplib::Request& req, httplib::Response& res);
  void onStatistics(const httplib::Request& req, httplib::Response& res);
  void onUpload(const httplib::Request& req, httplib::Response& res);
  void onDownload(const httplib::Request& req, httplib::Response& res);
  void onRemove(const httplib::Request& req, httplib::Response& res);
  void onReportStatus(const httplib::Request& req, httplib::Response& res);
  void onReportUpload(const httplib::Request& req, httplib::Response& res);
  void onLogs(const httplib::Request& req, httplib::Response& res);
  void onAdmin(const httplib::Request& req, httplib::Response& res);
  // True when an admin request is refused (the answer is set): a Host that
  // is not this machine's loopback name, or a change without kAdminHeader.
  bool adminRefused(const httplib::Request& req, httplib::Response& res, bool changes);

  Options opt_;
  std::unique_ptr<httplib::Server> srv_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mu_;
  std::condition_variable stopCv_;
  bool stopping_ = false;
  uint64_t nextKey_ = 1;
  uint64_t uploadRequests_ = 0;
  std::map<std::string, std::deque<Queued>> queue_;  // by account e-mail
  std::array<Fault, static_cast<size_t>(Endpoint::Count)> faults_{};
  std::array<uint64_t, static_cast<size_t>(Endpoint::Count)> faultHits_{};
  nlohmann::json logins_ = nlohmann::json::array();
  nlohmann::json uploads_ = nlohmann::json::array();       // one entry per stored file
  nlohmann::json uploadBatches_ = nlohmann::json::array(); // one entry per request
  nlohmann::json confirmed_ = nlohmann::json::array();
  nlohmann::json fetches_ = nlohmann::json::array();
  nlohmann::json statistics_ = nlohmann::json::array();
  nlohmann::json health_ = nlohmann::json::array();
  nlohmann::json configRequests_ = nlohmann::json::array();
  nlohmann::json reportStatus_ = nlohmann::json::array();
  nlohmann::json reports_ = nlohmann::json::array();
  nlohmann::json logs_ = nlohmann::json::array();
  uint64_t logRecords_ = 0;
  uint64_t logBatches_ = 0;
  nlohmann::json refused_ = nlohmann::json::array();
};

}  // namespace dorvane::tools::devserver

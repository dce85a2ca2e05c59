// Document transfer against a loopback stand-in of the remote service:
//  - upload: one batch holding a 50 MB ZIP, with the peak growth of the
//    process's resident memory while it is sent (the body streams from the
//    file, so the growth stays far below the file's size);
//  - download: passes of the downloader routine, each fetching a batch of
//    documents, writing them and confirming them; documents per second.
//    A pass's documents are flushed to disk together before they are
//    renamed into place, so the disk's flush time weighs on this figure.
//
//   bench_transfer [zip-megabytes] [download-passes] [documents-per-pass]
//   (defaults 50, 5 and 100; the files go under TMPDIR, which should be on
//   a disk rather than tmpfs for the flushes to mean anything)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cmd/program/migrate_database.hpp"
#include "impl/clients/http/http.hpp"
#include "impl/clients/sqlite3/sqlite3.hpp"
#include "impl/logging/logger.hpp"
#include "impl/services/download/download.hpp"
#include "impl/services/download/filesystem_client.hpp"
#include "impl/services/upload/upload.hpp"
#include "impl/storage/config/sqlite_client.hpp"
#include "routines/downloader/downloader.hpp"
// The same gzip and base64 encoding the download tests use.
#include "../tests/support/download_wire.hpp"

namespace {

namespace fs = std::filesystem;
using namespace dorvane;
using Clock = std::chrono::steady_clock;

// Kilobytes of a line of /proc/self/status ("VmRSS", "VmHWM").
long statusKB(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(line.find(':') + 1));
  return -1;
}

// Starts a new peak at the current resident size.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A bare HTTP/1.1 listener that reads each request's body (sized or
// chunked) without keeping it and answers by method and path.
class StandIn {
 public:
  explicit StandIn(std::string fetchAnswer) : fetch_(std::move(fetchAnswer)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { loop(); });
  }
  ~StandIn() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string URL(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  long long bodyBytes() const { return bodyBytes_; }

 private:
  // Buffered reads from one connection.
  struct conn {
    explicit conn(int f) : fd(f) {}
    int fd;
    char buf[64 * 1024] = {};
    size_t pos = 0, len = 0;
    bool fill() {
      pos = 0;
      ssize_t n = ::read(fd, buf, sizeof buf);
      len = n > 0 ? static_cast<size_t>(n) : 0;
      return n > 0;
    }
    bool line(std::string& out) {
      out.clear();
      for (;;) {
        if (pos == len && !fill()) return false;
        char c = buf[pos++];
        if (c == '\n') {
          if (!out.empty() && out.back() == '\r') out.pop_back();
          return true;
        }
        out += c;
      }
    }
    bool skip(long long n, long long& counted) {
      while (n > 0) {
        if (pos == len && !fill()) return false;
        size_t k = std::min<long long>(n, static_cast<long long>(len - pos));
        pos += k;
        n -= static_cast<long long>(k);
        counted += static_cast<long long>(k);
      }
      return true;
    }
  };

  void loop() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      serve(c);
      ::close(c);
    }
  }

  void serve(int fd) {
    conn in(fd);
    std::string requestLine, h;
    if (!in.line(requestLine)) return;
    long long length = -1;
    bool chunked = false;
    while (in.line(h) && !h.empty()) {
      std::string lower = h;
      for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (lower.rfind("content-length:", 0) == 0) length = std::stoll(h.substr(15));
      if (lower.rfind("transfer-encoding:", 0) == 0 && lower.find("chunked") != std::string::npos) chunked = true;
    }
    long long counted = 0;
    if (chunked) {
      std::string sizeLine;
      while (in.line(sizeLine)) {
        long long n = std::stoll(sizeLine, nullptr, 16);
        if (n == 0) {
          in.line(sizeLine);  // the empty line after the last chunk
          break;
        }
        if (!in.skip(n, counted) || !in.line(sizeLine)) return;
      }
    } else if (length > 0) {
      in.skip(length, counted);
    }
    bodyBytes_ += counted;

    std::string status = "200 OK", body;
    if (requestLine.rfind("POST /upload", 0) == 0) body = R"({"Success":true,"Code":200})";
    if (requestLine.rfind("GET /fetch", 0) == 0) body = fetch_;
    if (requestLine.rfind("POST /remove", 0) == 0) status = "204 No Content";
    std::string out = "HTTP/1.1 " + status + "\r\nConnection: close\r\nContent-Type: application/json\r\n";
    if (status[0] != '2' || status != "204 No Content") out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "\r\n" + body;
    for (size_t off = 0; off < out.size();) {
      ssize_t n = ::write(fd, out.data() + off, out.size() - off);
      if (n <= 0) return;
      off += static_cast<size_t>(n);
    }
  }

  std::string fetch_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<long long> bodyBytes_{0};
  std::thread thread_;
};

// A fetch answer with n invoices of about 12 KB each.
std::string fetchAnswer(int n) {
  std::string list;
  for (int i = 0; i < n; ++i) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><nfeProc><NFe><infNFe Id=\"NFe" + std::to_string(i) + "\">";
    for (int k = 0; k < 60; ++k)
      xml += "<det nItem=\"" + std::to_string(k) + "\"><prod><cProd>" + std::to_string(i * 100 + k) +
             "</cProd><xProd>Produto de teste</xProd><vProd>10.00</vProd></prod></det>";
    xml += "</infNFe></NFe></nfeProc>";
    if (!list.empty()) list += ',';
    list += R"({"Key":"k)" + std::to_string(i) + R"(","DocumentType":"NFE","Folder":"nfe/2024","Filename":"nota)" +
            std::to_string(i) + R"(.xml","Content":")" + dorvane::testing::Base64(dorvane::testing::Gzip(xml)) + R"("})";
  }
  return R"({"Data":{"Total":)" + std::to_string(n) + R"(,"Documents":[)" + list + "]}}";
}

}  // namespace

int main(int argc, char** argv) {
  const int zipMB = argc > 1 ? std::atoi(argv[1]) : 50;
  const int passes = argc > 2 ? std::atoi(argv[2]) : 5;
  const int kDocs = argc > 3 ? std::atoi(argv[3]) : 100;
  impl::clients::http::GlobalInit();
  impl::logging::StandardLogger()->SetLevel(impl::logging::Level::Warning);

  std::string tmpl = (fs::temp_directory_path() / "dorvane-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;
  setenv("DORVANE_ROOT", dir.c_str(), 1);

  StandIn server(fetchAnswer(kDocs));

  // ---- upload ----
  const std::string zip = (dir / "lote.zip").string();
  {
    std::ofstream out(zip, std::ios::binary);
    std::string block(1 << 20, '\0');
    uint32_t x = 2463534242u;
    for (int m = 0; m < zipMB; ++m) {
      for (auto& c : block) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
      }
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  auto [uploader, uerr] = impl::services::upload::NewClient(
      std::make_shared<impl::clients::http::Client>(std::chrono::seconds(300)), server.URL("/upload"));
  if (uerr) return 1;
  storage::config::Auth auth{.Mac = "00:11:22:33:44:55", .Hash = "hash", .PairingToken = "token", .AuthToken = {}};
  // A small warm-up batch, so that the measured one does not count the
  // first use of the HTTP layer.
  std::ofstream(dir / "warm.xml") << "<NFe/>";
  (void)uploader->UploadMany({{"t", (dir / "warm.xml").string()}}, auth);

  const long rssBefore = statusKB("VmRSS");
  resetPeak();
  const auto u0 = Clock::now();
  const long long bytesBefore = server.bodyBytes();
  error err = uploader->UploadMany({{"t", zip}}, auth);
  const double upSecs = std::chrono::duration<double>(Clock::now() - u0).count();
  const long peak = statusKB("VmHWM");
  if (err) std::fprintf(stderr, "upload: %s\n", err.Error().c_str());
  std::printf("upload: %d MB ZIP, body %lld bytes in %.2f s (%.0f MB/s)\n", zipMB, server.bodyBytes() - bytesBefore,
              upSecs, zipMB / upSecs);
  std::printf("upload: peak RSS growth %ld KB (RSS before %ld KB, peak %ld KB; goal below 4096 KB)\n",
              peak - rssBefore, rssBefore, peak);

  // Control: the same measurement around reading the file whole, to show
  // that it sees a body held in memory.
  {
    const long before = statusKB("VmRSS");
    resetPeak();
    std::ifstream in(zip, std::ios::binary);
    std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::printf("control: reading the ZIP whole grows the peak RSS by %ld KB\n", statusKB("VmHWM") - before);
  }

  // ---- download ----
  auto db = impl::clients::sqlite3::NewClient((dir / "db").string()).value;
  if (auto merr = cmd::program::migrateDatabase(db, [] { return error{}; })) {
    std::fprintf(stderr, "%s\n", merr.Error().c_str());
    return 1;
  }
  auto configStorage = impl::storage::config::NewSqlite3Storage(db);
  auto cfg = storage::config::NewConfig();
  cfg.Authenticated = true;
  cfg.Download.CanDownload = true;
  cfg.Download.Folder = (dir / "download").string();
  (void)configStorage->Write(cfg);
  auto [downloader, derr] = impl::services::download::NewClient(
      configStorage,
      std::make_shared<impl::clients::http::Client>(std::chrono::seconds(300), std::chrono::seconds(300),
                                                    impl::services::download::kMaxFetchAnswer),
      server.URL("/fetch"), server.URL("/remove"));
  if (derr) return 1;
  auto silent = impl::logging::Logger::New();
  silent->SetLevel(impl::logging::Level::Warning);
  auto routine = routines::downloader::NewRoutine(downloader, configStorage,
                                                  impl::services::download::NewFilesystemClient(), silent->Base());
  const auto d0 = Clock::now();
  for (int p = 0; p < passes; ++p) {
    if (auto e = routine->start(cfg)) std::fprintf(stderr, "download pass: %s\n", e.Error().c_str());
  }
  const double downSecs = std::chrono::duration<double>(Clock::now() - d0).count();
  std::printf("download: %d passes of %d documents in %.2f s: %.0f documents/s\n", passes, kDocs, downSecs,
              passes * kDocs / downSecs);

  db->Close();
  fs::remove_all(dir);
  return 0;
}

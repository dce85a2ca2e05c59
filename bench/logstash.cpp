// Log shipping: records per second through the logger with the shipping
// output attached (collector on loopback answering 200), and the memory the
// shipper holds while the collector is down for a minute at 1,000 records a
// second (refusing connections, and accepting them without ever answering).
//
//   bench_logstash [--outage_seconds=60] [benchmark flags]
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "impl/clients/http/http.hpp"
#include "impl/logging/logger.hpp"
#include "impl/logging/logstash/hook.hpp"

namespace logging = dorvane::impl::logging;
namespace logstash = dorvane::impl::logging::logstash;
using namespace std::chrono_literals;

namespace {

// The port is bound before the thread starts, so `port` is already set when that thread begins
// listening. The constructor returns only once the server reports that it is running, so the first
// record shipped does not meet a collector that is still starting.
struct Collector {
  httplib::Server srv;
  std::thread thread;
  int port = 0;
  Collector() {
    srv.Post("/logs", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
    port = srv.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { srv.listen_after_bind(); });
    while (!srv.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~Collector() {
    // The thread sits inside listen_after_bind until the server is stopped; joining first would
    // wait forever.
    srv.stop();
    thread.join();
  }
};

// A bound socket: listening (connections complete and are never answered)
// or closed again (connections are refused).
struct DeadCollector {
  int fd = -1;
  int port = 0;
  explicit DeadCollector(bool listening) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The address is zeroed, so the port asked for is 0 and the system picks a free one.
    // getsockname then reads the chosen number back.
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
    if (listening) {
      // Nothing ever calls accept: the kernel completes the handshakes itself, up to the backlog,
      // and the client is left waiting for an answer.
      listen(fd, 1024);
    } else {
      // Only the number in `port` is kept. The -1 tells the destructor that there is nothing left
      // to close.
      close(fd);
      fd = -1;
    }
  }
  ~DeadCollector() {
    if (fd >= 0) close(fd);
  }
};

logstash::Options options(int port) {
  return {{"http_batch_size", int64_t{100}},
          {"logstash_endpoint", "http://127.0.0.1:" + std::to_string(port) + "/logs"},
          {"logstash_username", std::string("daemon-client")},
          {"logstash_password", std::string("bench-pass")}};
}

logging::Fields serviceFields() {
  return {{"hostname", "WORKSTATION-01"}, {"mac", "00:1a:2b:3c:4d:5e"}, {"version", "1.4.2"},
          {"architecture", "unknown"},    {"os", "Windows 10 Pro"},     {"email", "fiscal@empresa.com.br"}};
}

struct Shipping {
  std::shared_ptr<logstash::Loop> loop;
  std::shared_ptr<logging::Logger> logger;
  logging::Entry base;
  explicit Shipping(int port, logstash::Printer print = logstash::StdoutPrinter()) {
    auto transport = std::make_shared<logstash::transportHTTP>(options(port), nullptr, print);
    transport->Init();
    loop = std::make_shared<logstash::Loop>(transport, logstash::Loop::Settings{.print = print, .spool = nullptr});
    logger = logging::Logger::New();
    logger->SetOutput(logging::DiscardWriter());
    logger->SetLevel(logging::Level::Debug);
    // Debug is not among the hook's levels, so only records at Info and above are given to it;
    // both measurements log at Info.
    logger->AddHook(std::make_shared<logstash::Hook>(
        loop, std::vector<logging::Level>{logging::Level::Panic, logging::Level::Fatal, logging::Level::Error,
                                          logging::Level::Warning, logging::Level::Info}));
    base = logger->WithFields(serviceFields());
  }
};

// The statics are built once and shared by all the benchmark's threads and repeated runs. They are
// destroyed in reverse order, so the collector outlives what ships to it.
void BM_LogShipped(benchmark::State& state) {
  static Collector collector;
  static Shipping shipping(collector.port, [](std::string_view) {});
  int64_t n = 0;
  for (auto _ : state) {
    shipping.base.WithFields({{"took", 0.000731}, {"folder", "C:\\Notas\\2024"}}).Info("Folder was changed");
    ++n;
  }
  state.SetItemsProcessed(n);
  // The library adds up a counter over the threads, so only one may set it: with four, the total
  // would come out four times too large. It covers all runs so far, as the loop is never replaced.
  if (state.thread_index() == 0) state.counters["dropped_total"] = static_cast<double>(shipping.loop->Dropped());
}
BENCHMARK(BM_LogShipped)->Threads(1)->Threads(4)->UseRealTime();

struct Heap {
  size_t inUse = 0;  // bytes handed out by malloc
  size_t rss = 0;    // resident bytes
};
Heap heapNow() {
  Heap h;
  h.inUse = mallinfo2().uordblks;
  std::ifstream statm("/proc/self/statm");
  size_t size = 0, resident = 0;
  statm >> size >> resident;
  // statm counts pages, not bytes: 2,000 resident pages of 4,096 bytes give 8,192,000.
  h.rss = resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return h;
}

void outage(const char* name, bool listening, int seconds) {
  dorvane::impl::clients::http::ResetCancel();
  DeadCollector dead(listening);
  size_t lines = 0;
  // `dead` and `lines` are declared before `shipping`, so they are destroyed after it and the
  // printer's reference to `lines` stays valid.
  Shipping shipping(dead.port, [&](std::string_view) { ++lines; });
  // Gives free heap pages back to the system first. Left resident from earlier work, they could be
  // reused during the outage and hide part of the RSS growth.
  malloc_trim(0);
  const Heap before = heapNow();
  Heap peak = before;
  size_t peakBuffered = 0;
  auto next = std::chrono::steady_clock::now();
  double longest = 0;
  for (int i = 0; i < seconds * 1000; ++i) {
    // The schedule advances by fixed steps, not from the current time, so a slow call does not
    // lower the rate: after one of 5 ms the next sleeps return at once until the loop has caught
    // up.
    next += 1ms;
    std::this_thread::sleep_until(next);
    auto s = std::chrono::steady_clock::now();
    shipping.base.WithFields({{"took", 0.000731}, {"file", "C:\\Notas\\2024\\35240512345678000190550010000012341000012345.xml"}})
        .Info("Folder was changed");
    longest = std::max(longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - s).count());
    // Sampled every 100 records, about ten times a second, to keep the cost of reading the heap
    // low; a shorter spike between samples is not seen.
    if (i % 100 == 0) {
      Heap h = heapNow();
      peak.inUse = std::max(peak.inUse, h.inUse);
      peak.rss = std::max(peak.rss, h.rss);
      peakBuffered = std::max(peakBuffered, shipping.loop->Buffered());
    }
  }
  std::printf(
      "outage %-9s %ds at 1000 records/s: heap held +%.1f MB at peak, RSS +%.1f MB at peak, "
      "buffered at most %zu, dropped %llu, longest logging call %.3f ms, [LOGSTASH] lines %zu\n",
      name, seconds, (static_cast<double>(peak.inUse) - before.inUse) / 1e6,
      (static_cast<double>(peak.rss) - before.rss) / 1e6, peakBuffered,
      static_cast<unsigned long long>(shipping.loop->Dropped()), longest * 1e3, lines);
  std::fflush(stdout);
  // A stop waits for an exchange in flight: end the hanging one now.
  dorvane::impl::clients::http::CancelAll();
}

}  // namespace

int main(int argc, char** argv) {
  dorvane::impl::clients::http::GlobalInit();
  int seconds = 60;
  int out = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--outage_seconds=", 17) == 0) {
      seconds = std::atoi(argv[i] + 17);
    } else {
      // Other arguments move down over the removed flag, for the benchmark library to parse. With
      // `--outage_seconds=5 --benchmark_filter=X`, the filter lands in argv[1] and argc becomes 2.
      argv[out++] = argv[i];
    }
  }
  argc = out;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // `--outage_seconds=0` skips both outages, as does a value that is not a number, which atoi
  // turns into 0.
  if (seconds > 0) {
    outage("refusing", false, seconds);
    outage("hanging", true, seconds);
  }
  return 0;
}

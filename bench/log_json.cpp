// Records per second written to the JSON log file through the logger, from
// one and from four threads. The standard error line is switched off so that
// only the file output is measured.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <mutex>

#include "impl/logging/logger.hpp"
#include "impl/logging/setup.hpp"

namespace fs = std::filesystem;
namespace logging = dorvane::impl::logging;

namespace {

fs::path benchDir() { return fs::temp_directory_path() / "dorvane-bench-log-json"; }

const logging::Entry& baseContext() {
  static const logging::Entry base = [] {
    fs::remove_all(benchDir());
    auto logger = logging::Logger::New();
    logger->SetOutput(logging::DiscardWriter());
    logger->SetLevel(logging::Level::Debug);
    // The service's defaults: 10 MB files, 7 backups, one day.
    (void)logging::SetupFileHook({(benchDir() / "logs" / "backend.log").string(), 10, 1, 7}, logger);
    return logger->WithFields({{"hostname", "WORKSTATION-01"},
                               {"mac", "00:1a:2b:3c:4d:5e"},
                               {"version", "1.4.2"},
                               {"architecture", "unknown"},
                               {"os", "Windows 10 Pro"},
                               {"email", "fiscal@empresa.com.br"}});
  }();
  return base;
}

void BM_LogJSONFile(benchmark::State& state) {
  const logging::Entry& log = baseContext();
  int64_t i = 0;
  for (auto _ : state) {
    log.WithFields({{"took", 0.000731}, {"file", "C:\\Notas\\2024\\35240512345678000190550010000012341000012345.xml"}})
        .Debug("File successfully indexed");
    ++i;
  }
  state.SetItemsProcessed(i);
}
BENCHMARK(BM_LogJSONFile)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(benchDir());
  return 0;
}

// Indexing throughput: a fresh tree of small XML documents indexed through
// the indexer routine's pass (folder watcher, indexer, real stores on a
// migrated database), then the same unchanged tree again, against a bare loop
// that only reads each file, hashes it with MD5 and writes its marker.
//
//   bench_index [files]   (default 20000; the files live in a temporary
//                          folder that is removed afterwards)
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cmd/program/migrate_database.hpp"
#include "impl/clients/sqlite3/sqlite3.hpp"
#include "impl/filesystem/checksum/checksum.hpp"
#include "impl/filesystem/file/file.hpp"
#include "impl/filesystem/metadata/metadata.hpp"
#include "impl/logging/logger.hpp"
#include "impl/services/indexer/indexer.hpp"
#include "impl/services/indexer/instrumenting.hpp"
#include "impl/services/watcher/instrumenting.hpp"
#include "impl/services/watcher/watcher.hpp"
#include "impl/storage/file/sqlite_client.hpp"
#include "impl/storage/file/statistics_middleware.hpp"
#include "impl/storage/folder/sqlite_client.hpp"
#include "impl/storage/report/sqlite_client.hpp"
#include "impl/storage/statistic/sqlite_client.hpp"
#include "internal/pkg/executor/executor.hpp"
#include "routines/indexer/indexer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace dorvane;
using Clock = std::chrono::steady_clock;

constexpr int kFolders = 20;

std::string document(int i) {
  std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\">";
  s += "<NFe><infNFe Id=\"NFe3524" + std::to_string(1000000 + i) + "\">";
  for (int k = 0; k < 12; ++k) s += "<det nItem=\"" + std::to_string(k) + "\"><prod><xProd>Item</xProd></prod></det>";
  return s + "</infNFe></NFe></nfeProc>";
}

// Writes n documents spread over kFolders folders below root; returns the paths.
std::vector<std::string> makeTree(const fs::path& root, int n) {
  std::vector<std::string> paths;
  for (int i = 0; i < n; ++i) {
    fs::path dir = root / ("pasta" + std::to_string(i % kFolders));
    if (i < kFolders) fs::create_directories(dir);
    auto p = (dir / ("nota" + std::to_string(i) + ".xml")).string();
    std::ofstream(p, std::ios::binary) << document(i);
    paths.push_back(p);
  }
  return paths;
}

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 20000;
  char tmpl[] = "/tmp/dorvane-bench-index-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const fs::path dir = tmpl;

  auto db = impl::clients::sqlite3::NewClient((dir / "db").string()).value;
  if (auto err = cmd::program::migrateDatabase(db, [] { return error{}; })) {
    std::fprintf(stderr, "%s\n", err.Error().c_str());
    return 1;
  }
  // Records go nowhere: the figure is the indexing, not the log outputs.
  auto logger = impl::logging::Logger::New();
  logger->SetOutput(impl::logging::DiscardWriter());
  auto log = logger->Base();
  auto folders = impl::storage::folder::NewSqlite3Storage(db);
  auto statistics = impl::storage::statistic::NewSqlite3Storage(db);
  auto files = impl::storage::file::NewStatisticsMiddleware(impl::storage::file::NewSqlite3Storage(db), statistics);
  auto reports = impl::storage::report::NewSqlite3Storage(db);
  auto ix = impl::services::indexer::WrapLogger(
      impl::services::indexer::NewService(files, folders, statistics, reports, 2, 50), log);
  auto watcher = impl::services::watcher::WrapLogger(impl::services::watcher::NewService(ix, folders, log), log);
  auto pass = routines::indexer::NewRoutine(folders, watcher, nullptr, log);

  const fs::path tree = dir / "indexer";
  makeTree(tree, n);
  auto seed = [&] {
    for (int f = 0; f < kFolders; ++f) {
      (void)folders->Write({"0001-01-01T00:00:00Z", (tree / ("pasta" + std::to_string(f))).string()});
    }
  };
  auto run = [&] {
    seed();
    auto start = Clock::now();
    if (auto err = pass->start()) std::fprintf(stderr, "pass: %s\n", err.Error().c_str());
    internal::pkg::executor::Background().Wait();
    return seconds(start);
  };
  const double fresh = run();
  const double unchanged = run();  // every file skipped by its marker

  const fs::path bareTree = dir / "bare";
  auto barePaths = makeTree(bareTree, n);
  auto start = Clock::now();
  for (const auto& p : barePaths) {
    auto [content, rerr] = impl::filesystem::file::ReadFile(p);
    auto [sum, cerr] = impl::filesystem::checksum::Generate(p);
    auto merr = impl::filesystem::metadata::New(p, sum);
    if (rerr || cerr || merr || content.empty()) std::fprintf(stderr, "bare loop failed on %s\n", p.c_str());
  }
  const double bare = seconds(start);

  long recorded = -1;
  {
    auto rows = db->Query(impl::clients::sqlite3::kNoDeadline, "SELECT COUNT(*) FROM file");
    if (rows.Next()) recorded = static_cast<long>(rows.Int64(0));
  }
  db->Close();
  fs::remove_all(dir);

  std::printf("files: %d in %d folders, recorded: %ld\n", n, kFolders, recorded);
  std::printf("indexer, fresh tree:     %8.0f files/s (%.2f s)\n", n / fresh, fresh);
  std::printf("indexer, unchanged tree: %8.0f files/s (%.2f s)\n", n / unchanged, unchanged);
  std::printf("bare read+MD5+marker:    %8.0f files/s (%.2f s)\n", n / bare, bare);
  std::printf("fresh indexer / bare:     %.2f\n", (n / fresh) / (n / bare));
  return 0;
}

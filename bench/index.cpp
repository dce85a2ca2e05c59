// Indexing costs, through the indexer routine's pass (folder watcher,
// indexer, real stores on a migrated database):
//  - a fresh tree of small XML documents, against a bare loop that only
//    reads each file, hashes it with MD5 and writes its marker;
//  - the same tree walked again, every file skipped as unchanged since it
//    was handled (its size, times and identity as recorded), with the bytes
//    the pass read against the tree's;
//  - a pass over unchanged folders (modification time not after the stamp),
//    per folder;
//  - the peak resident memory that indexing one large document adds.
//
//   bench_index [files] [large-MB]   (defaults 20000 and 200; everything
//                                     lives in a temporary folder that is
//                                     removed afterwards)
//
//   bench_index --scale [files]      (default 100000) the indexer's CPU
//                                     seconds against the bare loop's on the
//                                     same tree, with the files in one folder
//                                     and in 1,000; then the bytes read by the
//                                     pass after one file is added to the one
//                                     folder, and whether the rescan finds a
//                                     file rewritten in place.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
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
#include "impl/storage/seen/sqlite_client.hpp"
#include "impl/storage/statistic/sqlite_client.hpp"
#include "internal/pkg/executor/executor.hpp"
#include "routines/indexer/indexer.hpp"
#include "util/timestamp.hpp"

namespace {

namespace fs = std::filesystem;
using namespace dorvane;
using Clock = std::chrono::steady_clock;

constexpr int kFolders = 20;
constexpr int kUnchangedPasses = 50;

std::string document(int i) {
  std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\">";
  s += "<NFe><infNFe Id=\"NFe3524" + std::to_string(1000000 + i) + "\">";
  for (int k = 0; k < 12; ++k) s += "<det nItem=\"" + std::to_string(k) + "\"><prod><xProd>Item</xProd></prod></det>";
  return s + "</infNFe></NFe></nfeProc>";
}

// Writes n documents spread over `folders` folders below root; returns the paths.
std::vector<std::string> makeTree(const fs::path& root, int n, int folders = kFolders) {
  std::vector<std::string> paths;
  for (int f = 0; f < folders; ++f) fs::create_directories(root / ("pasta" + std::to_string(f)));
  for (int i = 0; i < n; ++i) {
    fs::path dir = root / ("pasta" + std::to_string(i % folders));
    auto p = (dir / ("nota" + std::to_string(i) + ".xml")).string();
    std::ofstream(p, std::ios::binary) << document(i);
    paths.push_back(p);
  }
  return paths;
}

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double cpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(ru.ru_utime) + s(ru.ru_stime);
}

long peakRSSKiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

}  // namespace

// Bytes this process read through system calls so far (rchar).
static int64_t bytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  int64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

namespace {

// The indexing side of the service on a migrated database in a temporary
// folder, wired as the service wires it.
struct stack {
  fs::path dir;
  std::shared_ptr<impl::clients::sqlite3::DB> db;
  std::shared_ptr<storage::folder::Storage> folders;
  std::shared_ptr<storage::file::Storage> files;
  std::shared_ptr<services::indexer::Indexer> ix;
  std::shared_ptr<services::watcher::Watcher> watcher;
  std::shared_ptr<routines::indexer::routine> pass;
};

std::optional<stack> newStack(const char* name) {
  std::string tmpl = std::string("/tmp/dorvane-bench-") + name + "-XXXXXX";
  if (!mkdtemp(tmpl.data())) return std::nullopt;
  stack s;
  s.dir = tmpl;
  s.db = impl::clients::sqlite3::NewClient((s.dir / "db").string()).value;
  if (auto err = cmd::program::migrateDatabase(s.db, [] { return error{}; })) {
    std::fprintf(stderr, "%s\n", err.Error().c_str());
    return std::nullopt;
  }
  // Records go nowhere: the figure is the indexing, not the log outputs.
  static auto logger = impl::logging::Logger::New();
  logger->SetOutput(impl::logging::DiscardWriter());
  auto log = logger->Base();
  // As in the service: queued background writes share a commit.
  internal::pkg::executor::Background().SetGroupRunner(impl::clients::sqlite3::BatchRunner(s.db, nullptr));
  s.folders = impl::storage::folder::NewSqlite3Storage(s.db);
  auto statistics = impl::storage::statistic::NewSqlite3Storage(s.db);
  s.files = impl::storage::file::NewStatisticsMiddleware(impl::storage::file::NewSqlite3Storage(s.db), statistics);
  auto reports = impl::storage::report::NewSqlite3Storage(s.db);
  s.ix = impl::services::indexer::WrapLogger(
      impl::services::indexer::NewService(s.files, s.folders, statistics, reports, 2, 50, util::Duration::zero(),
                                          impl::storage::seen::NewSqlite3Storage(s.db), 256),
      log);
  s.watcher = impl::services::watcher::WrapLogger(impl::services::watcher::NewService(s.ix, s.folders, log), log);
  s.pass = routines::indexer::NewRoutine(s.folders, s.watcher, nullptr, log);
  return s;
}

struct took {
  double wall, cpu;
};

// Reads, hashes and marks every file, as the indexer's work at its barest.
took bareLoop(const std::vector<std::string>& paths) {
  const auto start = Clock::now();
  const double cpu0 = cpuSeconds();
  for (const auto& p : paths) {
    auto [content, rerr] = impl::filesystem::file::ReadFile(p);
    auto [sum, cerr] = impl::filesystem::checksum::Generate(p);
    auto merr = impl::filesystem::metadata::New(p, sum);
    if (rerr || cerr || merr || content.empty()) std::fprintf(stderr, "bare loop failed on %s\n", p.c_str());
  }
  return {seconds(start), cpuSeconds() - cpu0};
}

int scale(int n) {
  auto st = newStack("scale");
  if (!st) return 1;
  const fs::path& dir = st->dir;
  auto& db = st->db;
  auto& folders = st->folders;
  auto& pass = st->pass;
  // Passes until every folder was walked once (a pass takes 50).
  auto passes = [&](int count) {
    const double cpu0 = cpuSeconds();
    for (int i = 0; i < (count + 49) / 50; ++i) {
      if (auto err = pass->start()) std::fprintf(stderr, "pass: %s\n", err.Error().c_str());
    }
    internal::pkg::executor::Background().Wait();
    return cpuSeconds() - cpu0;
  };

  fs::path one;
  for (int layout : {1, 1000}) {
    const fs::path tree = dir / ("tree" + std::to_string(layout));
    auto paths = makeTree(tree, n, layout);
    const double bare = bareLoop(paths).cpu;
    for (const auto& p : paths) (void)impl::filesystem::metadata::Remove(p);
    (void)db->Exec(impl::clients::sqlite3::kNoDeadline, "DELETE FROM folder");
    for (int f = 0; f < layout; ++f) (void)folders->Write({"0001-01-01T00:00:00Z", (tree / ("pasta" + std::to_string(f))).string()});
    const double indexer = passes(layout);
    std::printf("%d files in %4d folder(s): indexer cpu %.2f s, bare loop cpu %.2f s, ratio %.2f\n", n, layout,
                indexer, bare, indexer / bare);
    if (layout == 1) {
      one = tree / "pasta0";
    } else {
      fs::remove_all(tree);
    }
  }

  (void)db->Exec(impl::clients::sqlite3::kNoDeadline, "DELETE FROM folder");
  (void)folders->Write({"0001-01-01T00:00:00Z", one.string()});
  (void)passes(1);  // settles the stamp after the markers' own changes
  int64_t folderBytes = 0;
  for (const auto& e : fs::directory_iterator(one)) {
    if (e.is_regular_file()) folderBytes += static_cast<int64_t>(e.file_size());
  }
  const fs::path added = one / "nova.xml";
  std::ofstream(added, std::ios::binary) << document(n + 1);
  (void)folders->Write({util::FormatRFC3339Nano(util::Now().Add(std::chrono::seconds(-30))), one.string()});
  const int64_t read0 = bytesRead();
  (void)passes(1);
  const int64_t addRead = bytesRead() - read0;
  std::printf("one file added to the folder of %d: the pass read %ld bytes, %.3f %% of the folder's %ld\n", n,
              static_cast<long>(addRead), 100.0 * static_cast<double>(addRead) / static_cast<double>(folderBytes),
              static_cast<long>(folderBytes));

  // Rewritten in place, same size: the folder's time does not move.
  const std::string edited = (one / "nota7.xml").string();
  (void)db->Exec(impl::clients::sqlite3::kNoDeadline, "DELETE FROM file");
  {
    std::string doc = document(7);
    doc[doc.find("Item")] = 'J';
    std::fstream(edited, std::ios::binary | std::ios::in | std::ios::out) << doc;
  }
  (void)folders->Write({util::FormatRFC3339Nano(util::Now().Add(std::chrono::hours(1))), one.string()});
  (void)passes(1);
  auto recorded = [&] {
    auto rows = db->Query(impl::clients::sqlite3::kNoDeadline, "SELECT COUNT(*) FROM file WHERE path = ?", edited);
    return rows.Next() && rows.Int64(0) == 1;
  };
  const bool byPass = recorded();
  pass->rescanIfDue(std::chrono::nanoseconds(1));
  (void)passes(1);
  std::printf("file rewritten in place: found by an ordinary pass: %s, by the rescan: %s\n", byPass ? "yes" : "no",
              recorded() ? "yes" : "no");
  db->Close();
  fs::remove_all(dir);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--scale") return scale(argc > 2 ? std::atoi(argv[2]) : 100000);
  const int n = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int largeMB = argc > 2 ? std::atoi(argv[2]) : 200;
  auto st = newStack("index");
  if (!st) return 1;
  const fs::path& dir = st->dir;
  auto& db = st->db;
  auto& folders = st->folders;
  auto& ix = st->ix;
  auto& watcher = st->watcher;
  auto& pass = st->pass;

  // Large document first, while the process is still small: the peak RSS
  // it adds is the figure. A sparse file: the size is real, the disk is not
  // written.
  long largeKiB = -1;
  if (largeMB > 0) {
    const std::string large = (dir / "grande.xml").string();
    {
      std::ofstream(large, std::ios::binary) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><NFe><infNFe>";
    }
    fs::resize_file(large, static_cast<uintmax_t>(largeMB) * 1048576);
    // One small document first, so the stores' own first-use memory is not counted.
    const std::string small = (dir / "pequena.xml").string();
    std::ofstream(small, std::ios::binary) << document(0);
    (void)ix->IndexFile(small);
    internal::pkg::executor::Background().Wait();
    const long before = peakRSSKiB();
    if (auto err = ix->IndexFile(large)) std::fprintf(stderr, "large: %s\n", err.Error().c_str());
    internal::pkg::executor::Background().Wait();
    largeKiB = peakRSSKiB() - before;
    fs::remove(large);
  }

  const fs::path tree = dir / "indexer";
  makeTree(tree, n);
  auto stamp = [&](const std::string& lastIndexed) {
    for (int f = 0; f < kFolders; ++f) (void)folders->Write({lastIndexed, (tree / ("pasta" + std::to_string(f))).string()});
  };
  auto run = [&] {
    auto start = Clock::now();
    double cpu = cpuSeconds();
    if (auto err = pass->start()) std::fprintf(stderr, "pass: %s\n", err.Error().c_str());
    internal::pkg::executor::Background().Wait();
    return took{seconds(start), cpuSeconds() - cpu};
  };
  stamp("0001-01-01T00:00:00Z");
  const took fresh = run();
  stamp("0001-01-01T00:00:00Z");
  const int64_t read0 = bytesRead();
  const took rewalk = run();  // every file skipped as unchanged
  const int64_t rewalkRead = bytesRead() - read0;
  int64_t treeBytes = 0;
  for (const auto& e : fs::recursive_directory_iterator(tree)) {
    if (e.is_regular_file()) treeBytes += static_cast<int64_t>(e.file_size());
  }

  // Stamped well after every modification: each pass only looks at the folders.
  const std::string later = util::FormatRFC3339Nano(util::Now().Add(std::chrono::hours(1)));
  double unchanged = 0;
  for (int i = 0; i < kUnchangedPasses; ++i) {
    stamp(later);
    // The folder store hands out folders last indexed before now; the pass
    // is timed through the watcher, as the routine's threads call it.
    auto start = Clock::now();
    for (int f = 0; f < kFolders; ++f) {
      if (auto err = watcher->Watch({later, (tree / ("pasta" + std::to_string(f))).string()}))
        std::fprintf(stderr, "unchanged: %s\n", err.Error().c_str());
    }
    unchanged += seconds(start);
  }
  const double perFolder = unchanged / (kUnchangedPasses * kFolders);

  const fs::path bareTree = dir / "bare";
  const took bare = bareLoop(makeTree(bareTree, n));

  long recorded = -1;
  {
    auto rows = db->Query(impl::clients::sqlite3::kNoDeadline, "SELECT COUNT(*) FROM file");
    if (rows.Next()) recorded = static_cast<long>(rows.Int64(0));
  }
  db->Close();
  fs::remove_all(dir);

  std::printf("files: %d in %d folders, recorded: %ld\n", n, kFolders, recorded);
  std::printf("indexer, fresh tree:     %8.0f files/s (%.2f s, cpu %.2f s)\n", n / fresh.wall, fresh.wall, fresh.cpu);
  std::printf("indexer, walked again:   %8.0f files/s (%.2f s, cpu %.2f s)\n", n / rewalk.wall, rewalk.wall, rewalk.cpu);
  std::printf("walked again, read:       %ld bytes, %.2f %% of the tree's %ld\n", static_cast<long>(rewalkRead),
              100.0 * static_cast<double>(rewalkRead) / static_cast<double>(treeBytes), static_cast<long>(treeBytes));
  std::printf("bare read+MD5+marker:    %8.0f files/s (%.2f s, cpu %.2f s)\n", n / bare.wall, bare.wall, bare.cpu);
  std::printf("fresh indexer / bare:     %.2f\n", bare.wall / fresh.wall);
  std::printf("unchanged folder:         %.1f us per folder and pass\n", perFolder * 1e6);
  if (largeKiB >= 0) std::printf("large document (%d MB):   peak RSS +%ld KiB\n", largeMB, largeKiB);
  return 0;
}

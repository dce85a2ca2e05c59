// What a transaction per file costs: the file store's Write (one transaction
// per file, as the indexer records files) against the same rows inserted in
// one transaction. Runs on a real file with the service's connection settings
// and schema; items_per_second is files written per second of wall-clock
// time (commits wait on the file system, not on the processor).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "cmd/program/migrate_database.hpp"
#include "impl/clients/sqlite3/sqlite3.hpp"
#include "impl/storage/file/sqlite_client.hpp"

namespace {

namespace fs = std::filesystem;
namespace sqlite3 = dorvane::impl::clients::sqlite3;
using dorvane::error;

constexpr int kRows = 500;

struct TempDB {
  fs::path dir;
  std::shared_ptr<sqlite3::DB> db;
  TempDB() {
    char tmpl[] = "/tmp/dorvane-bench-XXXXXX";
    dir = mkdtemp(tmpl);
    db = sqlite3::NewClient((dir / "db").string()).value;
    if (auto err = dorvane::cmd::program::migrateDatabase(db, {}); err) std::abort();
  }
  ~TempDB() {
    db->Close();
    fs::remove_all(dir);
  }
};

const char* const kInsert = "INSERT OR REPLACE INTO file (path, lastIndexed) VALUES (?, ?)";

std::string pathOf(int64_t round, int i) {
  return "C:\\Notas\\2024\\" + std::to_string(round) + "\\NFe3524" + std::to_string(i) + ".xml";
}

// Through the real store: every Write begins, prepares, runs and commits.
void BM_FileStoreWrite(benchmark::State& state) {
  TempDB t;
  auto store = dorvane::impl::storage::file::NewSqlite3Storage(t.db);
  const auto lastIndexed = dorvane::util::FormatRFC3339Nano(dorvane::util::Now());
  int64_t round = 0;
  for (auto _ : state) {
    for (int i = 0; i < kRows; ++i) {
      if (auto err = store->Write({lastIndexed, pathOf(round, i)}); err) state.SkipWithError(err.Error().c_str());
    }
    ++round;
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// The same rows, one prepared statement in one transaction.
void BM_BatchedRows(benchmark::State& state) {
  TempDB t;
  const auto lastIndexed = dorvane::util::FormatRFC3339Nano(dorvane::util::Now());
  int64_t round = 0;
  for (auto _ : state) {
    auto dl = sqlite3::DeadlineIn(sqlite3::kStatementTimeout);
    auto [tx, err] = t.db->Begin();
    {
      auto [st, perr] = tx.Prepare(dl, kInsert);
      if (!err) err = perr;
      for (int i = 0; i < kRows && !err; ++i) err = st.Exec(pathOf(round, i), lastIndexed);
    }
    if (!err) err = tx.Commit();
    if (err) state.SkipWithError(err.Error().c_str());
    ++round;
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_FileStoreWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BatchedRows)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

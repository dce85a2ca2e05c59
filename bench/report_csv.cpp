// One error report of the default size (10000 rows): the CSV file alone
// (written, flushed to disk and renamed into place), and the routine's whole
// generation on a real database (read the oldest rows, write the file,
// remove the rows). items_per_second is rows per second of wall-clock time.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>

#include "cmd/program/migrate_database.hpp"
#include "impl/clients/sqlite3/sqlite3.hpp"
#include "impl/logging/logger.hpp"
#include "impl/services/report/generator/generator.hpp"
#include "impl/storage/report/sqlite_client.hpp"
#include "routines/report/report.hpp"

namespace {

namespace fs = std::filesystem;
namespace sqlite3 = dorvane::impl::clients::sqlite3;
using dorvane::storage::report::Report;

constexpr int kRows = 10000;

struct TempDir {
  fs::path dir;
  TempDir() {
    char tmpl[] = "/tmp/dorvane-bench-XXXXXX";
    // mkdtemp replaces the X's in the buffer itself, which is why the template is a writable array
    // and not a pointer to a literal.
    dir = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(dir); }
};

std::vector<Report> rows() {
  std::vector<Report> out;
  dorvane::util::Time t = dorvane::util::Now();
  for (int i = 0; i < kRows; ++i) {
    out.push_back({t, "C:\\Users\\Fiscal\\Documentos\\Notas 2024\\nota-" + std::to_string(i) + ".xml",
                   "O tamanho do arquivo XML excedeu o limite previsto (2MB)"});
  }
  return out;
}

// The rows and the generator are made outside the timed loop. Each iteration writes to the same
// path, so from the second one on a report is already there.
void BM_WriteCSV(benchmark::State& state) {
  TempDir tmp;
  auto gen = dorvane::impl::services::report::generator::NewCSVGenerator((tmp.dir / "report.csv").string());
  const auto reports = rows();
  for (auto _ : state) {
    if (gen->Write(reports)) state.SkipWithError("write failed");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_WriteCSV)->Unit(benchmark::kMillisecond)->UseRealTime();

// Not wanted: the upload. The service answers for nothing here.
class noUpload final : public dorvane::services::report::Service {
 public:
  // True with an empty error: generation is never held back by this service.
  dorvane::errors::Result<bool> ShouldGenerate() override { return {true, {}}; }
  dorvane::error UploadReport() override { return {}; }
};

// Generating removes the rows it reports, so the table is filled again before each iteration.
// Without that, later iterations would find nothing to write.
void BM_GenerateReport(benchmark::State& state) {
  TempDir tmp;
  auto db = sqlite3::NewClient((tmp.dir / "db").string()).value;
  if (dorvane::cmd::program::migrateDatabase(db, {})) std::abort();
  auto store = dorvane::impl::storage::report::NewSqlite3Storage(db);
  auto gen = dorvane::impl::services::report::generator::NewCSVGenerator((tmp.dir / "report.csv").string());
  auto logger = dorvane::impl::logging::Logger::New();
  logger->SetOutput(dorvane::impl::logging::DiscardWriter());
  // kRows is also the number of rows seeded.
  auto r = dorvane::routines::report::NewRoutine(store, nullptr, gen, std::make_shared<noUpload>(), kRows,
                                                 logger->Base());
  // The recursive query counts i from 1 to kRows and derives a time of day from it: i = 3661 gives
  // 01:01:01, and the last, 10000, gives 02:46:40. The times therefore rise with i and are all
  // distinct, which holds as long as kRows stays below 86,400, one day's seconds.
  const std::string seed =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kRows) +
      ") INSERT INTO error_report(datetime, path, reason) SELECT printf('2024-01-01 %02d:%02d:%02d-03:00', "
      "i / 3600, (i / 60) % 60, i % 60), printf('C:\\Notas\\nota-%05d.xml', i), 'O arquivo XML excedeu' FROM n";
  for (auto _ : state) {
    // Seeding costs a large insert of its own, so the clock is stopped for it and only the
    // generation counts.
    state.PauseTiming();
    if (db->ExecScript(sqlite3::kNoDeadline, seed)) std::abort();
    state.ResumeTiming();
    if (r->generateReport()) state.SkipWithError("generation failed");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  // Closed while the folder still exists: `tmp` was declared first, so its destructor removes the
  // database file last.
  db->Close();
}
BENCHMARK(BM_GenerateReport)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

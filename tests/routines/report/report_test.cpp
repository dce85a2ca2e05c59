/*
 * Exercises single passes of the report routine against a SQLite store, a CSV file on disk and a
 * scripted HTTP server. A GET on kPath says whether a report is wanted; a pass then moves stored
 * rows into the file and POSTs it to the same path. A file left by a refused upload goes out first
 * on a later pass, ahead of rows still in the store. Tests seed rows, build the routine, call
 * start() and compare the store, the file and the accepted uploads.
 */
#include "routines/report/report.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "impl/services/report/generator/generator.hpp"
#include "impl/services/report/generator/instrumenting.hpp"
#include "impl/services/report/report.hpp"
#include "support/reporting_fixture.hpp"

namespace dorvane::routines::report {
namespace {

using testing::Answer;
using testing::RecordedRequest;
namespace http = impl::clients::http;

const char* kPath = "/api/v1/client/report";

class ReportRoutineTest : public ::testing::Test, protected testing::ReportingFixture {
 protected:
  void SetUp() override {
    Update([](auto& c) { c.Authenticated = true; });
    wantReport(true);
    // The server answers each upload with the next status of the script
    // (201 once the script is used up) and keeps the files it accepted.
    srv.On("POST", kPath, [this](const RecordedRequest& r) {
      // The lock covers both the pop from script and the push to accepted, the state shared with
      // the test body. With {500, 500} the first two uploads get 500 and the third gets 201.
      std::lock_guard lock(mu);
      int status = script.empty() ? 201 : script.front();
      if (!script.empty()) script.erase(script.begin());
      if (status == 201 && r.parts.size() == 1) accepted.push_back(r.parts[0].content);
      return Answer{status, status == 201 ? "" : "try later"};
    });
  }
  // A test that calls this after SetUp relies on the later registration replacing the earlier
  // answer.
  void wantReport(bool want) {
    srv.On("GET", kPath, Answer{200, std::string(R"({"Data":{"triggerReport":)") + (want ? "true" : "false") + "}}"});
  }
  // Reads file at the time of the call and hands the same path to generator and client, so a test
  // that wants another path must change file first.
  std::shared_ptr<routine> newRoutine(int maxRows = 10000) {
    auto gen = impl::services::report::generator::WrapLogger(impl::services::report::generator::NewCSVGenerator(file),
                                                             log.logger->Base());
    auto [client, err] = impl::services::report::NewClient(
        configs, std::make_shared<http::Client>(std::chrono::seconds(5)), srv.URL(kPath), file);
    // ASSERT_FALSE would not compile here, as it returns void from a function that returns a
    // value.
    EXPECT_FALSE(err) << err.Error();
    return NewRoutine(reports, configs, gen, client, maxRows, log.logger->Base());
  }
  // n rows with rising times, paths "<prefix>00001.xml" ...
  void seed(int n, const std::string& prefix, int hour = 10) {
    // Row i is stamped i seconds after the given hour: i = 3661 with hour 10 gives 11:01:01. Zero
    // padding keeps text order equal to time order. The recursion starts from 1 unconditionally,
    // so n = 0 would still insert one row.
    std::ostringstream sql;
    sql << "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " << n << ") "
        << "INSERT INTO error_report(datetime, path, reason) SELECT "
        << "printf('2024-01-01 %02d:%02d:%02d-03:00', " << hour << " + i / 3600, (i / 60) % 60, i % 60), "
        << "printf('" << prefix << "%05d.xml', i), 'Motivo n\u00e3o aceito' FROM n";
    auto err = db->ExecScript(impl::clients::sqlite3::kNoDeadline, sql.str());
    ASSERT_FALSE(err) << err.Error();
  }
  size_t storedRows() const { return Column("SELECT path FROM error_report").size(); }
  std::vector<std::string> acceptedFiles() {
    std::lock_guard lock(mu);
    return accepted;
  }
  // Paths of every accepted record, counted.
  std::map<std::string, int> acceptedPaths() {
    // A data line starts with a ten-character date and a comma, so the path begins at index 11 and
    // runs to the next comma. This split holds only for paths without commas. Counting instead of
    // collecting a set exposes rows sent twice.
    std::map<std::string, int> out;
    for (const auto& f : acceptedFiles()) {
      std::istringstream in(f);
      std::string line;
      std::getline(in, line);
      EXPECT_EQ(line, "Data de envio,Caminho do arquivo,Motivo");
      while (std::getline(in, line)) out[line.substr(11, line.find(',', 11) - 11)]++;
    }
    return out;
  }

  std::string file = tmp.Join("report.csv");
  std::mutex mu;
  std::vector<int> script;
  std::vector<std::string> accepted;
};

TEST_F(ReportRoutineTest, ReportNotWantedTouchesNeitherStoreNorFile) {
  seed(3, "/docs/a");
  tmp.Write("report.csv", "leftover");
  wantReport(false);
  EXPECT_FALSE(newRoutine()->start());
  EXPECT_EQ(storedRows(), 3u);
  EXPECT_EQ(testing::ReadAll(file), "leftover");
  EXPECT_TRUE(srv.Requests("POST", kPath).empty());
}

TEST_F(ReportRoutineTest, OnePassSendsAllRowsUnderTheLimit) {
  seed(250, "/docs/a");
  EXPECT_FALSE(newRoutine()->start());
  auto files = acceptedFiles();
  ASSERT_EQ(files.size(), 1u);
  // 250 rows plus the header line, each ending in a newline.
  EXPECT_EQ(std::count(files[0].begin(), files[0].end(), '\n'), 251);
  EXPECT_EQ(storedRows(), 0u);
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(ReportRoutineTest, RowLimitTakesWholeBatchesOldestFirst) {
  seed(10050, "/docs/a");
  // 10000 rows are 100 full batches of 100; the 50 newest stay in the store for a later pass.
  EXPECT_FALSE(newRoutine(10000)->start());
  auto paths = acceptedPaths();
  EXPECT_EQ(paths.size(), 10000u);
  EXPECT_EQ(paths.count("/docs/a00001.xml"), 1u);
  EXPECT_EQ(paths.count("/docs/a10001.xml"), 0u);
  EXPECT_EQ(storedRows(), 50u);
  // A limit inside a batch still takes the whole batch.
  EXPECT_EQ(RowsPerReport(150), 200);
  EXPECT_EQ(RowsPerReport(0), 100);
}

TEST_F(ReportRoutineTest, EmptyStoreWithoutLeftoverSendsNothing) {
  EXPECT_FALSE(newRoutine()->start());
  EXPECT_TRUE(srv.Requests("POST", kPath).empty());
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(ReportRoutineTest, ReportThatCannotBeWrittenLeavesEveryRowInTheStore) {
  seed(120, "/docs/a");
  // A plain file where the report's folder should be: no user and no system
  // can create the report there.
  file = tmp.Write("root", "") + "/report.csv";
  auto r = newRoutine();
  error err = r->start();
  ASSERT_TRUE(err);
  // Only the prefix is compared, since the text after it depends on the cause reported for the
  // failed write.
  EXPECT_EQ(err.Error().rfind("reportRoutine.start: reportRoutine.generateReport: reportGenerator.Write: ", 0), 0u)
      << err.Error();
  EXPECT_EQ(storedRows(), 120u);
  EXPECT_TRUE(srv.Requests("POST", kPath).empty());
}

TEST_F(ReportRoutineTest, RefusedUploadsWhileRowsArriveLoseAndRepeatNothing) {
  // Refuses the first two passes; the third finds the script empty and gets 201.
  script = {500, 500};
  auto r = newRoutine();
  seed(130, "/docs/a");
  auto err = r->start();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Error(),
            "reportRoutine.start: report.UploadReport: upload report file request returned a HTTP status code error: "
            "500 and content: try later");
  seed(40, "/docs/b", 12);  // arrive while the first report waits
  const std::string leftover = testing::ReadAll(file);
  ASSERT_TRUE(r->start());  // the leftover is refused again and kept whole
  EXPECT_EQ(testing::ReadAll(file), leftover);
  // The 130 rows of the first report already left the store when its file was written, so only the
  // new 40 remain. Mixing them into the leftover would change the file compared above.
  EXPECT_EQ(storedRows(), 40u);

  ASSERT_FALSE(r->start());
  auto paths = acceptedPaths();
  EXPECT_EQ(paths.size(), 170u);
  for (const auto& [path, n] : paths) EXPECT_EQ(n, 1) << path;
  // One pass sends two reports: the leftover with 130 rows, then a fresh one with 40.
  EXPECT_EQ(acceptedFiles().size(), 2u);
  EXPECT_EQ(storedRows(), 0u);
  EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace dorvane::routines::report

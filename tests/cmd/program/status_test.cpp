/*
 * Checks the status command's JSON and text reports and its exit codes. run calls statusCommand
 * inside this process with temporary files as its output streams, and runJSON parses what lands in
 * the first of them. The tests fill the migrated database, write config.json and either hold the
 * root's lock file or leave it free, then compare the report with that state. The environment and
 * the working directory belong to the whole process, so TearDown has to undo what a test changed.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "cmd/program/program.hpp"
#include "platform/file.hpp"
#include "platform/platform.hpp"
#include "storage/config/loader.hpp"
#include "support/stores.hpp"
#include "util/timestamp.hpp"

namespace dorvane::cmd::program {
namespace {

namespace fs = std::filesystem;

// A root with a migrated database; DORVANE_ROOT names it and the working
// directory is restored afterwards.
class StatusTest : public ::testing::Test, protected testing::MigratedDatabase {
 protected:
  void SetUp() override {
    previous = fs::current_path();
    dorvane::platform::SetEnv("DORVANE_ROOT", tmp.Path().c_str());
  }
  void TearDown() override {
    fs::current_path(previous);
    dorvane::platform::SetEnv("DORVANE_ROOT", std::nullopt);
    storage::config::SetProcessArgs({});
  }

  void writeConfig(bool authenticated) {
    // The inner braces around the upload path make a one-element array, while Download.Folder
    // stays a plain string; the report is expected to show the same two shapes.
    nlohmann::json cfg = {{"Upload", {{"Folders", {tmp.Join("up")}}}},
                          {"Download", {{"Folder", tmp.Join("down")}}},
                          {"Client", {{"UserEmail", "contador@example.com"}}},
                          {"Authenticated", authenticated}};
    std::ofstream(testing::U8Path(tmp.Join("config.json"))) << cfg.dump();
  }

  struct result {
    int rc;
    std::string out, err;
  };
  result run(std::vector<std::string> args) {
    // statusCommand expects its own name as the first argument, so callers of run pass only the
    // options.
    args.insert(args.begin(), "status");
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const int rc = statusCommand(args, out, err);
    // Reads a stream from its start and closes it, so it may be called once for each stream. c is
    // an int to keep EOF apart from a 0xFF byte.
    auto slurp = [](std::FILE* f) {
      std::string s;
      std::rewind(f);
      for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
      std::fclose(f);
      return s;
    };
    return {rc, slurp(out), slurp(err)};
  }
  // A wrong exit code is recorded and the test goes on; output that is not JSON makes parse throw,
  // which fails the test.
  nlohmann::json runJSON(int wantRc) {
    auto r = run({"--json"});
    EXPECT_EQ(r.rc, wantRc) << r.out << r.err;
    return nlohmann::json::parse(r.out);
  }

  fs::path previous;
};

std::string dbTime(std::chrono::hours ago) {
  return util::FormatDBTime(util::Now().Add(-ago).Local());
}

// Everything the report shows, read from a real database beside a service
// that holds the root's lock.
TEST_F(StatusTest, ReportsTheQueueTheDayAndTheErrorReportOfARunningService) {
  writeConfig(true);
  // Only the file that is 30 hours old gives a problem: once its row is deleted below, the new one
  // still waits and the exit code is 0.
  exec("INSERT INTO file (path, lastIndexed) VALUES ('/d/old.xml', '" +
       dbTime(std::chrono::hours(30)) + "'), ('/d/new.xml', '" + dbTime(std::chrono::hours(0)) +
       "')");
  // An UPDATE, so it relies on the row the migrated database already has. No download time is set,
  // which is why lastDownload is null and the text says "nunca".
  exec(
      "UPDATE statistic SET last_refresh_at = DATE('now'), total_sent = 7, total_indexed_failed = "
      "2, "
      "total_downloaded = 3, last_sent_at = DATETIME('now'), upload_processing_status = "
      "'STATUS_PROCESSING', "
      "download_processing_status = 'STATUS_ERROR_CONNECTION'");
  // A higher number is a later time: row 1 is 9 hours old and row 7 is 3 hours old, so bad7 has to
  // head the list.
  for (int i = 1; i <= 7; ++i) {
    exec("INSERT INTO error_report (path, datetime, reason) VALUES ('/d/bad" + std::to_string(i) +
         ".xml', '" + dbTime(std::chrono::hours(10 - i)) + "', 'motivo " + std::to_string(i) +
         "')");
  }
  // lock stays in scope to the end of the test, so the JSON and the text report both see a running
  // service.
  auto [lock, lerr] = dorvane::platform::FileLock::Acquire(tmp.Join("dorvane.lock"));
  ASSERT_FALSE(lerr) << lerr.Error();

  auto j = runJSON(1);
  ASSERT_EQ(j["problems"].size(), 1u) << j.dump(2);
  // The message goes on with a time, so only its beginning is compared.
  EXPECT_EQ(j["problems"][0].get<std::string>().rfind("há arquivos aguardando envio desde ", 0),
            0u);
  EXPECT_EQ(j["ok"], false);
  EXPECT_EQ(j["service"]["running"], true);
  EXPECT_EQ(j["account"],
            nlohmann::json({{"email", "contador@example.com"}, {"authenticated", true}}));
  EXPECT_EQ(j["folders"]["upload"], nlohmann::json::array({tmp.Join("up")}));
  EXPECT_EQ(j["folders"]["download"], tmp.Join("down"));
  EXPECT_EQ(j["queue"]["waiting"], 2);
  EXPECT_FALSE(j["queue"]["oldestWaitingSince"].is_null());
  EXPECT_EQ(j["today"], nlohmann::json({{"sent", 7}, {"failed", 2}, {"downloaded", 3}}));
  EXPECT_FALSE(j["lastUpload"].is_null());
  EXPECT_TRUE(j["lastDownload"].is_null());
  EXPECT_EQ(j["processing"], nlohmann::json({{"upload", "STATUS_PROCESSING"},
                                             {"download", "STATUS_ERROR_CONNECTION"}}));
  EXPECT_EQ(j["errorReport"]["rows"], 7);
  // The row count covers the whole table, but the list stops at five entries, here bad7 down to
  // bad3.
  ASSERT_EQ(j["errorReport"]["last"].size(), 5u);
  EXPECT_EQ(j["errorReport"]["last"][0]["path"], "/d/bad7.xml");  // the newest first
  EXPECT_EQ(j["errorReport"]["last"][0]["reason"], "motivo 7");

  // Once the old file has gone, all is well; the text says the same.
  exec("DELETE FROM file WHERE path = '/d/old.xml'");
  auto text = run({});
  EXPECT_EQ(text.rc, 0) << text.out;
  for (const char* want :
       {"Serviço:", "em execução", "contador@example.com", "1 arquivo(s) aguardando envio",
        "7 enviado(s), 2 recusado(s), 3 baixado(s)", "Último download:      nunca",
        "Relatório de erros:   7 linha(s)", "motivo 7", "Situação: OK"}) {
    EXPECT_NE(text.out.find(want), std::string::npos) << want << "\n" << text.out;
  }
  // Read-only: nothing of the service's changed.
  EXPECT_EQ(one("SELECT COUNT(*) FROM file"), "1");
}

TEST_F(StatusTest, NamesEachReasonForAFailure) {
  struct Case {
    const char* name;
    int config;  // -1 none, 0 not authenticated, 1 authenticated
    std::vector<std::string> want;
  };
  // The whole list is compared, order included. A missing config.json is reported without a second
  // problem about authentication, and nobody holds the lock here, so the stopped service comes
  // last each time.
  const Case cases[] = {
      {"no config.json",
       -1,
       {"config.json não encontrado em " + tmp.Path() + ": execute o dorvane-setup",
        "o serviço não está em execução"}},
      {"not authenticated",
       0,
       {"o cliente não está autenticado: execute o dorvane-setup",
        "o serviço não está em execução"}},
      {"stopped", 1, {"o serviço não está em execução"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove(testing::U8Path(tmp.Join("config.json")), ec);
    // With -1 the file removed above is not written again, so the command finds none.
    if (c.config >= 0) writeConfig(c.config == 1);
    auto j = runJSON(1);
    EXPECT_EQ(j["problems"].get<std::vector<std::string>>(), c.want);
    EXPECT_EQ(j["service"]["running"], false);
  }
  auto bad = run({"--yaml"});
  // Status 2 marks a usage error, apart from the 1 for problems found; the usage text goes to the
  // error stream.
  EXPECT_EQ(bad.rc, 2);
  EXPECT_NE(bad.err.find("usage: dorvane status [--json]"), std::string::npos) << bad.err;
}

}  // namespace
}  // namespace dorvane::cmd::program

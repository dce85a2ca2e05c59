/*
 * Attaches the log file hook to a logger, logs through it and reads the file back as one JSON
 * object per line. SetupFileHookTest provides the logger, a folder that does not exist until the
 * hook makes it, and lines() to parse the result. The tests check which file name the settings may
 * choose, which levels the file takes, that lines stay whole under many threads, and that a fatal
 * record is the last thing written before the process ends.
 */
#include "impl/logging/setup.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace dorvane::impl::logging {
namespace {

class SetupFileHookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logger_ = Logger::New();
    logger_->SetOutput(DiscardWriter());
  }

  std::vector<nlohmann::json> lines() const {
    std::ifstream in(dir_ / "logs" / "backend.log");
    std::vector<nlohmann::json> out;
    std::string line;
    while (std::getline(in, line)) {
      // With exceptions turned off, a torn line gives a discarded value, so the test reports its
      // text and goes on to the next line.
      auto j = nlohmann::json::parse(line, nullptr, false);
      EXPECT_FALSE(j.is_discarded()) << line;
      out.push_back(j);
    }
    return out;
  }
  FileOptions options() const { return {(dir_ / "logs" / "backend.log").string(), 10, 1, 7}; }

  testing::TempDir tmp_;
  // Initialised from tmp_, so it must stay declared after it.
  fs::path dir_ = fs::path(tmp_.Path()) / "root";  // made by the hook
  std::shared_ptr<Logger> logger_;
};

// Local settings (config.json, variables, flags) may name any path: the log
// goes to a plain file of logs/ that is none of the service's own files.
TEST(HookOptionsTest, LogFileIsAPlainNameInTheLogsFolder) {
  // A plain .log name is placed in logs/, as servico.log shows. A name without that ending, one of
  // the reserved bootstrap.log and database.log, a path that leaves the folder or an empty name
  // falls back to logs/backend.log.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"logs/backend.log", "logs/backend.log"}, {"servico.log", "logs/servico.log"},
      {"logs/outro.log", "logs/outro.log"},     {"config.json", "logs/backend.log"},
      {"db", "logs/backend.log"},               {"db-wal", "logs/backend.log"},
      {"client.bin", "logs/backend.log"},       {"report.csv", "logs/backend.log"},
      {"logs", "logs/backend.log"},             {".", "logs/backend.log"},
      {"logs/bootstrap.log", "logs/backend.log"}, {"logs/database.log", "logs/backend.log"},
      {"../x.log", "logs/backend.log"},         {"/etc/cron.d/x", "logs/backend.log"},
      {"logs/../db", "logs/backend.log"},       {"", "logs/backend.log"},
  };
  for (const auto& c : cases) {
    storage::config::Config cfg = storage::config::NewConfig();
    cfg.Logging.File.Filename = c.in;
    EXPECT_EQ(HookOptionsFrom(cfg).File.Filename, c.want) << c.in;
  }
}

TEST_F(SetupFileHookTest, FileTakesDebugButNotTrace) {
  // The logger lets Trace through, so it is the file hook's own choice of levels that keeps the
  // first record out.
  logger_->SetLevel(Level::Trace);
  ASSERT_FALSE(SetupHooks(HookOptions{options(), {}}, logger_));
  auto log = logger_->WithField("hostname", "pc1");
  log.Trace("trace record");
  log.Debug("debug record");
  log.WithError(errors::New("x")).Error("error record");

  auto got = lines();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["msg"], "debug record");
  EXPECT_EQ(got[0]["level"], "debug");
  EXPECT_EQ(got[0]["hostname"], "pc1");
  EXPECT_EQ(got[1]["level"], "error");
  EXPECT_EQ(got[1]["error"], "x");
}

TEST_F(SetupFileHookTest, ManyThreadsGiveWholeLines) {
  logger_->SetLevel(Level::Debug);
  ASSERT_FALSE(SetupFileHook(options(), logger_));
  constexpr int kThreads = 8, kEach = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // The padding makes each line over 200 characters long, so writes that mix would be likely
      // to show as broken JSON.
      auto log = logger_->WithFields({{"thread", t}, {"pad", std::string(200, 'p')}});
      for (int i = 0; i < kEach; ++i) log.WithField("i", i).Info("record");
    });
  }
  for (auto& th : threads) th.join();

  auto got = lines();
  ASSERT_EQ(got.size(), static_cast<size_t>(kThreads * kEach));
  // Holds the next number expected from each thread. Lines of different threads may alternate
  // freely, but each thread's own must run from 0 to 299.
  std::vector<int> next(kThreads, 0);
  for (const auto& j : got) {
    int t = j["thread"].get<int>();
    EXPECT_EQ(j["i"].get<int>(), next[t]++) << "records of one thread stay in order";
  }
}

}  // namespace
}  // namespace dorvane::impl::logging

namespace dorvane::impl::logging {
namespace {

TEST_F(SetupFileHookTest, FatalRecordIsTheLastLineOfTheFileAndEndsTheProcess) {
  const std::string db = (dir_ / "logs" / "database.log").string();
  auto run = [&] {
    // EXPECT_EXIT matches the child's standard error, so the output discarded in SetUp has to be
    // switched on here.
    logger_->SetOutput(StderrWriter());
    logger_->SetLevel(Level::Debug);
    (void)SetupFileHook(FileOptions{db}, logger_);
    auto log = logger_->WithField("hostname", "pc1");
    log.Info("before");
    log.WithError(errors::New("no such table")).Fatal("An error occurred while migrating the database");
    // Reached only if Fatal returned; its line would then be the last in the file and fail the
    // checks below.
    log.Info("never written");
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), "level=fatal msg=\"An error occurred while migrating the database\"");

  std::ifstream in(db);
  std::string line, last;
  while (std::getline(in, line)) last = line;
  auto j = nlohmann::json::parse(last);
  EXPECT_EQ(j["msg"], "An error occurred while migrating the database");
  EXPECT_EQ(j["level"], "fatal");
  EXPECT_EQ(j["error"], "no such table");
}

}  // namespace
}  // namespace dorvane::impl::logging

/*
 * Runs the whole service in this process, from Start through its background work to Stop, and
 * judges it by what it leaves behind: log records, files, database rows and exit status. Start
 * reports only early refusals such as a missing config.json; later failures happen in a start-up
 * task, so the tests poll for a record or an exit status before they call Stop. The fixture
 * chooses the root through DORVANE_ROOT and captures the records in memory. One test forks a
 * second process to contend for the same root, and two small ones check the wiring and the control
 * verbs.
 */
#include "cmd/program/program.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <csignal>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "impl/clients/sqlite3/sqlite3.hpp"
#include "impl/filesystem/metadata/metadata.hpp"
#include "impl/logging/memory_hook.hpp"
#include "storage/config/loader.hpp"
#include "platform/platform.hpp"
#include "support/temp_dir.hpp"
#ifndef _WIN32
#include "support/unprivileged.hpp"
#endif

namespace dorvane::cmd::program {
namespace {

namespace fs = std::filesystem;
namespace logging = impl::logging;
namespace sqlite3 = impl::clients::sqlite3;
using dorvane::testing::ReadAll;
using dorvane::testing::TempDir;

const std::string kNFe =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe/></NFe>";

// Polls every 10 ms until the condition holds or the limit passes. The condition is tried before
// the clock, so one that already holds succeeds at once, and it must bear being called many times.
bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

#ifndef _WIN32
// Returns the permission bits only, or 0 when the path cannot be read, so a missing file fails a
// mode check instead of passing it.
unsigned modeOf(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}
#endif

// A root directory chosen by DORVANE_ROOT; the working directory, the
// variable and the flags are restored afterwards.
class ServiceRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous = fs::current_path();
    // The path is made canonical because the tests compare it with current_path and with message
    // texts. A temporary folder reached through a link would otherwise give two spellings.
    root = testing::U8Text(fs::canonical(testing::U8Path(tmp.Path())));
    dorvane::platform::SetEnv("DORVANE_ROOT", root.c_str());
  }
  void TearDown() override {
    // The service's log outputs stay on the logger after a stop; backend.log
    // must be closed before the folder goes (Windows keeps an open file's
    // name, and removing its folder then never ends).
    cap.logger->ClearHooks();
    // Start moves the process into the root, so the old folder is restored before tmp is
    // destroyed.
    fs::current_path(previous);
    dorvane::platform::SetEnv("DORVANE_ROOT", std::nullopt);
    storage::config::SetProcessArgs({});
  }

  // A path below the root as the service writes it in its messages.
  std::string at(const std::string& name) const {
#ifdef _WIN32
    return root + "\\" + name;
#else
    return root + "/" + name;
#endif
  }
  // config.json by hand: one upload folder, authenticated, a short indexing
  // interval.
  void writeConfig() {
    std::string folder = at("upload");
    // A JSON string: a Windows path's backslashes are escaped.
    for (size_t i = 0; (i = folder.find('\\', i)) != std::string::npos; i += 2) folder.insert(i, 1, '\\');
    // The folder goes into the JSON as text, so it must already be escaped here. The email and
    // account number come back as base log fields in the first test.
    tmp.Write("config.json", R"({"Upload": {"Folders": [")" + folder +
                                 R"("]}, "Authenticated": true, "Indexing": {"Interval": 5000000},
        "Client": {"UserEmail": "ana@example.com"}, "Authentication": {"AccountID": 42}})");
  }
  // Writes n small documents, perFolder to a folder, and returns their paths. With 4 and 2, nota0
  // and nota1 go to lote0, and nota2 and nota3 to lote1.
  std::vector<std::string> putDocs(int n, int perFolder) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
      std::string dir = at("upload/lote" + std::to_string(i / perFolder));
      fs::create_directories(dir);
      out.push_back(dir + "/nota" + std::to_string(i) + ".xml");
      std::ofstream(out.back()) << kNFe;
    }
    return out;
  }
  // Reads the recorded paths through a client of its own, so it works after the service has closed
  // its database. A set is used because the order of recording does not matter.
  std::set<std::string> fileRows() {
    auto db = sqlite3::NewClient(at("db")).value;
    std::set<std::string> out;
    auto rows = db->Query(sqlite3::kNoDeadline, "SELECT path FROM file");
    while (rows.Next()) out.insert(rows.Text(0));
    EXPECT_FALSE(rows.Err()) << rows.Err().Error();
    // The result set is let go before the client closes, so that no statement is still open on the
    // database.
    rows = {};
    db->Close();
    return out;
  }
  bool logged(const std::string& msg) {
    for (auto& r : cap.hook->Records()) {
      if (r.Message == msg) return true;
    }
    return false;
  }
  // The returned pointer refers into keep, which the caller owns. It stays valid until keep is
  // changed, for instance by another find with the same vector.
  const logging::Record* find(const std::string& msg, std::vector<logging::Record>& keep) {
    keep = cap.hook->Records();
    for (auto& r : keep) {
      if (r.Message == msg) return &r;
    }
    return nullptr;
  }

  TempDir tmp;
  std::string root;
  fs::path previous;
  logging::CapturingLogger cap = logging::NewCapturingLogger();
};

TEST_F(ServiceRunTest, RecordsDocumentsLogsBaseFieldsAndStopsInOrder) {
  writeConfig();
  auto docs = putDocs(4, 2);
  program p(programOptions{.logger = cap.logger});
  ASSERT_FALSE(p.Start());
  EXPECT_EQ(testing::U8Text(fs::current_path()), root);
  // A marker on each document is the sign that the indexer has handled it. Stopping earlier could
  // leave some unrecorded, and the full comparison below would fail.
  ASSERT_TRUE(eventually([&] {
    return std::all_of(docs.begin(), docs.end(),
                       [](auto& d) { return impl::filesystem::metadata::Exists(d); });
  }));
  // Stop must return before the checks below, since they read the database file and the final log
  // records.
  ASSERT_FALSE(p.Stop());
  EXPECT_TRUE(p.stoppedCleanly());

  EXPECT_EQ(fileRows(), std::set<std::string>(docs.begin(), docs.end()));
  std::vector<logging::Record> keep;
  const logging::Record* started = find("Service started successfully", keep);
  ASSERT_NE(started, nullptr);
  for (auto [key, want] : {std::pair<std::string, std::string>{"architecture", "unknown"},
                           {"email", "ana@example.com"},
                           {"accountId", "42"},
                           {"version", "1.1.5"}}) {
    ASSERT_NE(started->Field(key), nullptr) << key;
    // Values are compared as text, so the numeric account number 42 matches as "42".
    EXPECT_EQ(started->Field(key)->String(), want) << key;
  }
  for (const char* key : {"hostname", "mac", "os"}) EXPECT_NE(started->Field(key), nullptr) << key;
  // The config sets no accountant, and the field is then left out altogether and not logged as
  // empty.
  EXPECT_EQ(started->Field("accountantId"), nullptr);
  // keep was filled after Stop returned, so its last entry is the last thing the service logged.
  EXPECT_EQ(keep.back().Message, "Service stopped");

  // The outputs and files a user meets.
  const std::string backend = ReadAll(at("logs/backend.log"));
  EXPECT_NE(backend.find(R"("architecture":"unknown")"), std::string::npos);
  EXPECT_NE(backend.find(R"("msg":"Service started successfully")"), std::string::npos);
  const std::string boot = ReadAll(at("logs/bootstrap.log"));
  EXPECT_NE(boot.find("msg=service.start"), std::string::npos);
  EXPECT_NE(boot.find("msg=startup.begin"), std::string::npos);
#ifndef _WIN32  // mode bits
  // The database is for its owner alone, while the folders may be read by others.
  EXPECT_EQ(modeOf(at("db")), 0600u);
  for (const char* d : {"logs", "upload", "download"}) EXPECT_EQ(modeOf(at(d)), 0755u) << d;
#endif
  EXPECT_TRUE(fs::exists(at("client.bin")));

  // The database is closed: a late store call fails instead of crashing.
  auto [paths, err] = p.wiring.deps.folderStorage->FindPaths();
  // The root cause is compared, because the store wraps the driver's error in its own context.
  EXPECT_EQ(errors::GetRootError(err), sqlite3::ErrClosed);
}

TEST_F(ServiceRunTest, StopWhileIndexingLosesNothing) {
  writeConfig();
  // 600 documents in six folders make the pass long enough for Stop to land in the middle of it.
  auto docs = putDocs(600, 100);
  program p(programOptions{.logger = cap.logger});
  ASSERT_FALSE(p.Start());
  // Well into the pass: rows, markers and counters are being written.
  ASSERT_TRUE(eventually([&] {
    // Fifty markers prove that work is under way. More may appear before Stop takes effect, so the
    // test does not rely on an exact number.
    return std::count_if(docs.begin(), docs.end(), [](auto& d) { return impl::filesystem::metadata::Exists(d); }) >= 50;
  }));
  ASSERT_FALSE(p.Stop());
  EXPECT_TRUE(p.stoppedCleanly());

  // Every file with a marker counts as handled, so it must be recorded.
  std::set<std::string> marked;
  for (auto& d : docs) {
    if (impl::filesystem::metadata::Exists(d)) marked.insert(d);
  }
  // Equality works in both directions: a marker without a row would be a lost document, and a row
  // without a marker would be work left half done.
  EXPECT_EQ(fileRows(), marked);
}

TEST_F(ServiceRunTest, StartRefusals) {
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::function<std::string()> error;
  } cases[] = {
      {"no config.json", [] {},
       [&] { return "missing required bootstrap file: " + at("config.json") + ". Run dorvane-setup first"; }},
      {"upload is a file",
       [&] {
         writeConfig();
         tmp.Write("upload", "");
       },
       [&] { return "failed to create directory " + at("upload") + ": mkdir " + at("upload") + ": Not a directory"; }},
  };
  for (const auto& c : cases) {
    // Removing the logs gives each case a fresh bootstrap.log, which the line count below needs.
    fs::remove_all(at("logs"));
    fs::remove(at("config.json"));
    c.prepare();
    program p(programOptions{.logger = cap.logger});
    error err = p.Start();
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err.Error(), c.error()) << c.name;
    // A refused start must leave no trace besides the log: neither the download folder nor
    // client.bin may have been created.
    EXPECT_FALSE(fs::exists(at("download"))) << c.name;
    EXPECT_FALSE(fs::exists(at("client.bin"))) << c.name;

    const std::string boot = ReadAll(at("logs/bootstrap.log"));
    // The three lines are the start, the working directory and the validation error, which are
    // checked one by one below.
    EXPECT_EQ(std::count(boot.begin(), boot.end(), '\n'), 3) << boot;
    EXPECT_NE(boot.find("level=info msg=service.start\n"), std::string::npos) << boot;
    std::string quotedRoot;  // the bootstrap log escapes backslashes
    for (char ch : root) quotedRoot += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
    EXPECT_NE(boot.find("msg=\"service.workdir: " + quotedRoot + "\""), std::string::npos) << boot;
    EXPECT_NE(boot.find("level=error msg=service.validateStartupFiles error="), std::string::npos) << boot;
    // Stop must also succeed when Start was refused and there is nothing running.
    ASSERT_FALSE(p.Stop());
  }

  dorvane::platform::SetEnv("DORVANE_ROOT", at("missing").c_str());
  program p(programOptions{.logger = cap.logger});
  error err = p.Start();
  ASSERT_TRUE(err);
  // Only the beginning is compared, because the rest is the operating system's own wording.
  EXPECT_EQ(err.Error().rfind("cannot change working directory to " + at("missing") + ": ", 0), 0u) << err.Error();
}

TEST_F(ServiceRunTest, StopAfterAFailedStartUpUsesTheProcessLogger) {
  writeConfig();
  // A folder under the name of the state file makes writing it fail on every platform, whatever
  // rights the test runs with.
  fs::create_directory(at("client.bin"));  // cannot be written
  program p(programOptions{.logger = cap.logger});
  // Start still succeeds, since the client state is set up later in the start-up task. The failure
  // is visible only in the log.
  ASSERT_FALSE(p.Start());
  ASSERT_TRUE(eventually([&] { return logged("Cannot bootstrap client state"); }));
  ASSERT_FALSE(p.Stop());
  EXPECT_TRUE(logged("Service is stopping..."));
  EXPECT_TRUE(logged("Service stopped"));
  // The start-up ended before the database was opened, so no file may have been created for it.
  EXPECT_FALSE(fs::exists(at("db")));
  EXPECT_NE(ReadAll(at("logs/bootstrap.log")).find("msg=startup.setupClient"), std::string::npos);
}

TEST_F(ServiceRunTest, UnreadableConfigurationEndsWithOneFatalLine) {
  std::atomic<int> exitStatus{-1};
  // A fatal record would normally end the process. The replacement stores the status instead, and
  // -1 marks that no exit has been asked for yet.
  cap.logger->SetExitFunc([&](int code) { exitStatus = code; });
  struct Case {
    std::string name;
    std::string config;
    std::vector<std::string> args;
    const char* env;
    std::string names;
  } cases[] = {
      {"config.json not JSON", "{\"Upload\": ", {}, nullptr, "config file " + at("config.json") + ": "},
      {"variable", "{}", {}, "UPLOAD_INTERVAL", "environment variable UPLOAD_INTERVAL: "},
      {"flag", "{}", {"-indexing-interval", "abc"}, nullptr, "invalid value \"abc\" for flag -indexing-interval: "},
  };
  for (const auto& c : cases) {
    tmp.Write("config.json", c.config);
    storage::config::SetProcessArgs(c.args);
    if (c.env) dorvane::platform::SetEnv(c.env, "abc");
    // The status and the records are cleared before each start, or the previous case's result
    // would satisfy the wait at once.
    exitStatus = -1;
    cap.hook->Reset();
    program p(programOptions{.logger = cap.logger});
    ASSERT_FALSE(p.Start()) << c.name;
    ASSERT_TRUE(eventually([&] { return exitStatus != -1; })) << c.name;
    ASSERT_FALSE(p.Stop());
    if (c.env) dorvane::platform::SetEnv(c.env, std::nullopt);
    // The failed service has moved into the root, so the next case starts again from the original
    // folder.
    fs::current_path(previous);

    EXPECT_EQ(exitStatus, 1) << c.name;
    std::vector<logging::Record> fatal;
    for (auto& r : cap.hook->Records()) {
      if (r.Level == logging::Level::Fatal) fatal.push_back(r);
    }
    // Exactly one fatal record is allowed, so the failure must not be reported again by an outer
    // layer.
    ASSERT_EQ(fatal.size(), 1u) << c.name;
    EXPECT_EQ(fatal[0].Message, "Failed to setup config") << c.name;
    EXPECT_EQ(fatal[0].Field("error")->String().rfind(c.names, 0), 0u) << fatal[0].Field("error")->String();
    // After the fatal record the start-up must not go on to the indexer, even though the replaced
    // exit function returns.
    EXPECT_FALSE(logged("Starting indexer routine...")) << c.name;
  }
  const std::string boot = ReadAll(at("logs/bootstrap.log"));
  size_t n = 0;
  // Each search resumes one character after the last hit. The log is appended to across the three
  // cases, so three hits mean one line per case.
  for (size_t at = boot.find("msg=startup.setupConfig"); at != std::string::npos;
       at = boot.find("msg=startup.setupConfig", at + 1)) {
    ++n;
  }
  EXPECT_EQ(n, 3u) << boot;
}

// A second service process on the same root stops before writing anything
// and the program ends with status 1; the first one runs on.
#ifndef _WIN32  // the second process is this one forked
TEST_F(ServiceRunTest, ASecondServiceOnTheSameRootIsRefused) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer does not follow threads started after a fork";
#endif
  writeConfig();
  // ready lets the parent tell the child when to start, and out carries the child's stderr back.
  int ready[2], out[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(out), 0);
  // Forked before the first service starts its threads: the second process
  // is a whole program of its own.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child closes its copy of the writing end of ready. If the parent goes away without
  // writing, read then returns 0 and the child ends with 3 instead of waiting for ever. The root
  // reaches it through the inherited environment variable.
  if (pid == 0) {
    ::close(ready[1]);
    ::close(out[0]);
    ::dup2(out[1], 2);
    char go = 0;
    if (::read(ready[0], &go, 1) != 1) ::_exit(3);
    char name[] = "dorvane";
    // argv ends with a null pointer as for a real main. The child leaves through _exit, so it does
    // not run the test program's exit handlers or flush its copied buffers.
    char* argv[] = {name, nullptr};
    ::_exit(Main(1, argv) == 0 ? 0 : 2);
  }
  ::close(ready[0]);
  ::close(out[1]);

  program p(programOptions{.logger = cap.logger});
  ASSERT_FALSE(p.Start());
  // The child is released only once the first service is fully up, so there is no race over which
  // of them gets the root.
  ASSERT_TRUE(eventually([&] { return logged("Service started successfully"); }));
  ASSERT_EQ(::write(ready[1], "g", 1), 1);
  ::close(ready[1]);

  int status = 0;
  // WNOHANG keeps the wait bounded. The call gives the pid once, when the child is reaped, and
  // polling stops there.
  bool ended = eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(30));
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  std::string stderrText;
  char buf[4096];
  // Reads until end of file, which comes because the parent closed its writing end and the child
  // is gone by now. A blocking read before that could hang.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) stderrText.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  ASSERT_TRUE(ended) << "the second service kept running";
  // A return from Main would give 0 or 2 and a failed read 3, so status 1 can only come from an
  // exit inside Main.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << stderrText;
  EXPECT_NE(stderrText.find("another service is already running with the root directory " + root), std::string::npos)
      << stderrText;
  // Nothing of the second start reached the root's files.
  const std::string boot = ReadAll(at("logs/bootstrap.log"));
  // The first and the last hit are the same position, so the line occurs once at most and the
  // second process did not add its own.
  EXPECT_EQ(boot.find("msg=service.start"), boot.rfind("msg=service.start")) << boot;

  ASSERT_FALSE(p.Stop());
  // Stopped, the root is free for the next service.
  program next(programOptions{.logger = cap.logger});
  // Runs in the same process, which shows that Stop releases the root and does not leave that to
  // the end of the process.
  ASSERT_FALSE(next.Start());
  ASSERT_FALSE(next.Stop());
}
#endif

// A database the service may not write ends the start-up with a fatal record
// instead of a service that silently saves nothing.
TEST_F(ServiceRunTest, ADatabaseThatCannotBeWrittenEndsTheStartUp) {
  writeConfig();
  {
    // Creates a real database before the start and closes it, so that the service meets an
    // existing file that it can read but not write.
    auto db = sqlite3::NewClient(at("db")).value;
    ASSERT_FALSE(db->Exec(sqlite3::kNoDeadline, "CREATE TABLE t (v INTEGER)"));
    db->Close();
  }
  // Mode bits alone do not stop root, so the privileges are dropped below as well.
  fs::permissions(at("db"), fs::perms(0444));
  std::atomic<int> exitStatus{-1};
  cap.logger->SetExitFunc([&](int code) { exitStatus = code; });
  program p(programOptions{.logger = cap.logger});
  {
#ifndef _WIN32
    // Lasts for this block only. The start-up task is begun inside it and keeps the reduced
    // rights, while the test gets its own back for the checks.
    testing::FilePermissionsBind unprivileged;  // the start-up task inherits it
    if (!unprivileged.Active()) GTEST_SKIP() << "cannot drop file capabilities";
#endif
    ASSERT_FALSE(p.Start());
  }
  ASSERT_TRUE(eventually([&] { return exitStatus != -1; }));
  ASSERT_FALSE(p.Stop());
  EXPECT_EQ(exitStatus, 1);
  std::vector<logging::Record> keep;
  const logging::Record* fatal = find("An error occurred while migrating the database", keep);
  ASSERT_NE(fatal, nullptr);
  EXPECT_NE(fatal->Field("error")->String().find("the database db cannot be written"), std::string::npos)
      << fatal->Field("error")->String();
  // SQLite creates these side files in write-ahead mode, so their absence shows that the start-up
  // ended before switching the database to it.
  EXPECT_FALSE(fs::exists(at("db-wal")));
  EXPECT_FALSE(fs::exists(at("db-shm")));
}

TEST(ResourcesTest, ARefusedEndpointFailsTheWiring) {
  resources r;
  r.cfg = storage::config::NewConfig();
  // The default config must wire without error first, so that the failure below is due to the
  // emptied endpoint alone.
  EXPECT_FALSE(r.initServices());
  r.cfg.HealthChecker.Endpoint = "";
  error err = r.initServices();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Error(), "empty base URL");
}

// Matching is exact: other cases, a trailing space, the empty string and ordinary flags are not
// verbs.
TEST(ControlVerbTest, OnlyTheFiveVerbsInTheirCase) {
  for (const char* v : {"install", "uninstall", "start", "stop", "restart"}) EXPECT_TRUE(isControlVerb(v)) << v;
  for (const char* v : {"Install", "STOP", "", "run", "-indexing-interval", "start "}) {
    EXPECT_FALSE(isControlVerb(v)) << v;
  }
}

}  // namespace
}  // namespace dorvane::cmd::program

// The service program: its entry with the control verbs, and the object that
// the service manager layer starts and stops.
//
//   int main(int argc, char** argv) { return cmd::program::Main(argc, argv); }
//
// Start changes into the root directory, checks the bootstrap file, creates
// the working folders and runs the start-up (run) in a thread of its own;
// Stop ends it in order: the routines' waits end, their threads and the
// background writes get a bounded time to finish, and only then the database
// closes.
//
// One concern a file:
//   entry.cpp          Main and the service's name for the service manager
//   control_verbs.cpp  install, uninstall, start, stop, restart
//   status.cpp         status: the agent's state, read-only
//   program.cpp        the service object: Start and Stop
//   startup.cpp        the start-up task: wiring, migrations, the routines
//   startup_files.cpp  config.json present, the working folders made
//   sync_config.cpp    config.json into the database, the folder seeding
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "cmd/program/resources.hpp"
#include "errors/errors.hpp"
#include "impl/logging/logger.hpp"
#include "platform/file.hpp"
#include "platform/service.hpp"
#include "util/duration.hpp"

namespace dorvane::cmd::program {

// The service as the service manager knows it.
platform::ServiceConfig serviceConfig(const std::string& rootDir);

struct programOptions {
  // The process-wide logger (tests give one of their own).
  std::shared_ptr<logging::Logger> logger = logging::StandardLogger();
  // How long Stop waits for the routine and folder threads, and then for
  // the background writes.
  util::Duration tasksWait = std::chrono::seconds(5);
  util::Duration drainWait = std::chrono::seconds(3);
};

class program final : public platform::ServiceProgram {
 public:
  explicit program(programOptions opts = {});
  ~program() override;
  program(const program&) = delete;
  program& operator=(const program&) = delete;

  error Start() override;
  // Always succeeds; failures on the way are logged.
  error Stop() override;

  void setServiceLogger(std::shared_ptr<platform::ServiceLogger> l) { svcLogger = std::move(l); }
  // After Stop: whether every thread of the service and every background
  // write ended within the bounded waits.
  bool stoppedCleanly() const { return clean_; }

  // The bootstrap file sync and the folder seeding of the start-up.
  error syncConfigFromFile(const std::string& path);
  errors::Result<bool> folderTableOutdated(const std::vector<std::string>& folders);
  error seedFoldersFromConfig();

  // The stores, service clients, database and logger of the service;
  // filled by run, read by Stop once run has ended.
  resources wiring;

 private:
  void run();
  void runSteps();
  // The service logger once run has made it, the process-wide logger before.
  logging::Entry currentLogger() const;
  void publishLogger(const logging::Entry& l);

  // Fired by Stop (and by the destructor of a started service): ends the
  // start-up task and the routines.
  std::stop_source serviceStop{std::nostopstate};
  std::shared_ptr<platform::ServiceLogger> svcLogger;

  programOptions opts_;
  std::string root_;
  // Held from Start to Stop: one service per root directory.
  platform::FileLock rootLock_;
  // The start-up task; Stop joins it before anything it made is torn down.
  std::thread task_;
  mutable std::mutex loggerMu_;
  std::optional<logging::Entry> published_;
  bool clean_ = true;
};

// Checks that config.json is in root and creates the folders "logs",
// "upload" and "download" below it; progress goes to log.
error validateStartupFiles(const std::string& root, const logging::Entry& log = logging::Entry());

// The program's entry: a control verb as the first argument acts and returns
// the exit status; anything else runs the service until it stops.
int Main(int argc, char** argv);

// Performs the control verb through the service; prints its outcome on out
// and returns the exit status.
int controlVerb(platform::Service& svc, platform::ServiceLogger& log, const std::string& verb, std::FILE* out);
bool isControlVerb(const std::string& arg);
// `status [--json]`: the agent's state for an administrator or a monitoring
// tool. Exit status 0 when all is well, 1 with the reasons, 2 on bad usage.
bool isStatusCommand(const std::vector<std::string>& args);
int statusCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* errOut);

}  // namespace dorvane::cmd::program

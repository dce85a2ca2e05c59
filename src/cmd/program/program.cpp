// The service object: Start makes the root directory ready and starts the
// start-up task, Stop ends what it started, in order.
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "cmd/program/bootstrap_logger.hpp"
#include "cmd/program/program.hpp"
#include "impl/clients/http/http.hpp"
#include "impl/logging/setup.hpp"
#include "internal/pkg/executor/executor.hpp"
#include "internal/pkg/servicepaths/servicepaths.hpp"
#include "platform/file.hpp"
#include "storage/config/files.hpp"
#include "util/u8path.hpp"

namespace dorvane::cmd::program {

namespace fs = std::filesystem;

namespace {

// Uses the overload that reports through ec instead of throwing. An unknown directory gives an
// empty string, for which Start leaves out its confirmation lines.
std::string currentDir() {
  std::error_code ec;
  auto p = fs::current_path(ec);
  return ec ? std::string() : util::U8String(p);
}

}  // namespace

program::program(programOptions opts) : opts_(std::move(opts)) { wiring.base = opts_.logger; }

// Destroying a std::thread that is still joinable terminates the process, so a task that Stop has
// not joined is asked to end and waited for here.
program::~program() {
  if (task_.joinable()) {
    serviceStop.request_stop();
    task_.join();
  }
}

// Returns a copy made under the lock, so the caller logs without holding it. Until publishLogger
// has been called, the logger from the options serves.
logging::Entry program::currentLogger() const {
  std::lock_guard lock(loggerMu_);
  return published_ ? *published_ : logging::Entry(opts_.logger);
}

void program::publishLogger(const logging::Entry& l) {
  std::lock_guard lock(loggerMu_);
  published_ = l;
}

// Runs the checks that must pass before any work and returns as soon as the task is launched; run
// continues on task_. The lock is taken before the bootstrap log is opened, and the failures after
// that point release it again, so a later attempt can take it.
error program::Start() {
  const logging::Entry log(opts_.logger);
  // A thread stays joinable until it is joined, even when run has already returned, so a second
  // Start needs a Stop in between.
  if (task_.joinable()) return errors::New("the service is already started");
  // Counterpart of CancelAll in Stop, needed when the same object is started again.
  impl::clients::http::ResetCancel();
  root_ = internal::pkg::servicepaths::RootDir();
  // Read before the change of directory, since the log line below reports both.
  const std::string previous = currentDir();

  std::error_code ec;
  fs::current_path(util::U8Path(root_), ec);
  if (ec) {
    error cause = errors::Errorf("chdir %s: %s", root_, ec.message());
    log.WithField("error", cause).Errorf("Failed to change working directory to %s", root_);
    if (svcLogger) svcLogger->Errorf("Failed to change working directory to %s: %v", root_, cause);
    return errors::Errorf("cannot change working directory to %s: %v", root_, cause);
  }
  log.Infof("Service starting with root directory: %s", root_);
  log.Infof("Changed working directory from %s to %s", previous, root_);
  const std::string now = currentDir();
  if (!now.empty()) log.Infof("Current working directory confirmed: %s", now);

  // Before anything is written: a second service on the same root would
  // upload the same batches again, or meet the database mid-migration.
  if (!rootLock_.Held()) {
    auto [lock, lerr] = platform::FileLock::Acquire(util::U8String(util::U8Path(root_) / storage::config::kLockFileName));
    if (lerr) {
      // EWOULDBLOCK means that another holder has the lock; any other code, such as a missing
      // permission, is reported as a failure to lock.
      const int code = platform::ErrnoOf(lerr);
      error err = code == EWOULDBLOCK
                      ? errors::Errorf("another service is already running with the root directory %s", root_)
                      : errors::Errorf("cannot lock the root directory %s: %v", root_, lerr);
      log.WithField("error", err).Error("Cannot start the service");
      if (svcLogger) svcLogger->Errorf("Cannot start the service: %v", err);
      return err;
    }
    rootLock_ = std::move(lock);
  }

  auto [boot, berr] = newBootstrapLogger(root_);
  // Not fatal: boot is then a logger without a file, so the calls on it below do nothing and the
  // start goes on.
  if (berr) {
    log.WithField("error", berr).Error("Failed to create bootstrap logger");
    if (svcLogger) svcLogger->Errorf("Failed to create bootstrap logger: %v", berr);
  } else {
    boot.Info("service.start");
    if (!now.empty()) boot.Info(util::Sprintf("service.workdir: %s", now));
  }

  if (auto verr = validateStartupFiles(root_, log); verr) {
    boot.Error("service.validateStartupFiles", verr);
    if (svcLogger) svcLogger->Errorf("Startup validation failed: %v", verr);
    (void)boot.Close();
    rootLock_.Unlock();
    return verr;
  }

  // A stop request cannot be withdrawn, so each start needs a fresh source. The token is stored
  // before the thread exists, so run cannot see the one from an earlier start.
  serviceStop = std::stop_source();
  wiring.stop = serviceStop.get_token();
  try {
    task_ = std::thread([this] { run(); });
  } catch (...) {
    (void)boot.Close();
    rootLock_.Unlock();
    return errors::New("cannot start the start-up task");
  }
  (void)boot.Close();
  return {};
}

// The order matters: the stop request and the cancelled exchanges let the start-up task end, the
// join makes its results final, and only then are tasks and background writes waited for. The
// database closes after its possible users had their time, and the root lock goes last, so another
// service cannot enter while this one is still closing down.
error program::Stop() {
  logging::Entry log = currentLogger();
  log.Info("Service is stopping...");
  serviceStop.request_stop();
  // Exchanges in flight end now instead of at their time-outs.
  impl::clients::http::CancelAll();
  if (task_.joinable()) task_.join();
  // run has ended: its logger is final now.
  log = currentLogger();

  bool clean = true;
  // The wait is bounded by tasksWait. Running out of time is only noted in clean, and the
  // remaining steps still run.
  if (!wiring.tasks->WaitFor(opts_.tasksWait)) {
    clean = false;
    log.WithField("running", wiring.tasks->Running()).Warn("Some tasks did not end in time");
  }
  // Comes after the wait for the tasks, so writes that they queue while ending are waited for too.
  if (!internal::pkg::executor::Background().WaitFor(opts_.drainWait)) {
    clean = false;
    log.Warn("Background writes did not finish in time");
  }
  // The pointer is null when no database was opened, and a failed close is logged without stopping
  // the shutdown.
  if (wiring.database) {
    if (auto err = wiring.database->Close(); err) log.WithField("error", err).Error("Error closing database");
  }
  // True only when both waits ended in time; an error from closing the database does not count.
  clean_ = clean;
  log.Info("Service stopped");
  // What the collector has not had yet is sent first at the next start.
  impl::logging::PersistShipping();
  rootLock_.Unlock();
  return {};
}

}  // namespace dorvane::cmd::program

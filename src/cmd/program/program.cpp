#include "cmd/program/program.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "cmd/program/bootstrap_logger.hpp"
#include "cmd/program/migrate_database.hpp"
#include "cmd/program/setup_client.hpp"
#include "platform/file.hpp"
#include "impl/clients/http/http.hpp"
#include "impl/logging/setup.hpp"
#include "impl/storage/client/db_client.hpp"
#include "impl/storage/config/sqlite_client.hpp"
#include "internal/pkg/executor/executor.hpp"
#include "internal/pkg/servicepaths/servicepaths.hpp"
#include "storage/config/files.hpp"
#include "storage/config/loader.hpp"

namespace dorvane::cmd::program {

namespace fs = std::filesystem;
namespace servicepaths = internal::pkg::servicepaths;

platform::ServiceConfig serviceConfig(const std::string& rootDir) {
  return platform::ServiceConfig{"PeloraDorvane",
                                 "Pelora Dorvane",
                                 "Pelora Dorvane service for file synchronization and processing",
                                 {{"WorkingDirectory", rootDir}}};
}

// ---- waitGroup ----

void waitGroup::Add(int n) {
  std::lock_guard lock(mu_);
  n_ += n;
  if (n_ <= 0) cv_.notify_all();
}

void waitGroup::Wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return n_ <= 0; });
}

// ---- start-up checks ----

namespace {

std::string joinPath(const std::string& root, const std::string& name) { return (fs::path(root) / name).string(); }

std::string currentDir() {
  std::error_code ec;
  auto p = fs::current_path(ec);
  return ec ? std::string() : p.string();
}

}  // namespace

error validateStartupFiles(const std::string& root, const logging::Entry& log) {
  log.Infof("Validating startup files in root: %s", root);
  const std::string path = joinPath(root, "config.json");
  log.Infof("Checking for config file: %s", path);
  if (auto [st, serr] = platform::Stat(path); serr) {
    if (platform::ErrnoOf(serr) == ENOENT) {
      return errors::Errorf("missing required bootstrap file: %s. Run dorvane-setup first", path);
    }
    return errors::Errorf("cannot access config file %s: %v", path, serr);
  }
  log.Info("Config file found successfully");

  for (const char* name : {"logs", "upload", "download"}) {
    const std::string dir = joinPath(root, name);
    log.Infof("Creating directory if needed: %s", dir);
    // Walked from the root without following a link planted below it.
    if (auto err = platform::MkdirAll(dir, 0755, root); err) {
      return errors::Errorf("failed to create directory %s: %v", dir, err);
    }
  }
  log.Info("All startup validations passed");
  return {};
}

// ---- program ----

program::program(programOptions opts) : opts_(std::move(opts)) { r.base = opts_.logger; }

program::~program() {
  if (task_.joinable()) {
    ctx.request_stop();
    task_.join();
  }
}

logging::Entry program::currentLogger() const {
  std::lock_guard lock(loggerMu_);
  return published_ ? *published_ : logging::Entry(opts_.logger);
}

void program::publishLogger(const logging::Entry& l) {
  std::lock_guard lock(loggerMu_);
  published_ = l;
}

error program::Start() {
  const logging::Entry log(opts_.logger);
  if (task_.joinable()) return errors::New("the service is already started");
  impl::clients::http::ResetCancel();
  root_ = servicepaths::RootDir();
  const std::string previous = currentDir();

  std::error_code ec;
  fs::current_path(root_, ec);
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
    auto [lock, lerr] = platform::FileLock::Acquire(joinPath(root_, storage::config::kLockFileName));
    if (lerr) {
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

  ctx = std::stop_source();
  r.stop = ctx.get_token();
  wg.Add(1);
  try {
    task_ = std::thread([this] { run(); });
  } catch (...) {
    wg.Done();
    (void)boot.Close();
    rootLock_.Unlock();
    return errors::New("cannot start the start-up task");
  }
  (void)boot.Close();
  return {};
}

error program::Stop() {
  logging::Entry log = currentLogger();
  log.Info("Service is stopping...");
  ctx.request_stop();
  // Exchanges in flight end now instead of at their time-outs.
  impl::clients::http::CancelAll();
  wg.Wait();
  if (task_.joinable()) task_.join();
  // run has ended: its logger is final now.
  log = currentLogger();

  bool clean = true;
  if (!r.tasks->WaitFor(opts_.tasksWait)) {
    clean = false;
    log.WithField("running", r.tasks->Running()).Warn("Some tasks did not end in time");
  }
  if (!internal::pkg::executor::Background().WaitFor(opts_.drainWait)) {
    clean = false;
    log.Warn("Background writes did not finish in time");
  }
  if (r.database) {
    if (auto err = r.database->Close(); err) log.WithField("error", err).Error("Error closing database");
  }
  clean_ = clean;
  rootLock_.Unlock();
  log.Info("Service stopped");
  return {};
}

void program::run() {
  // Whatever escapes the start-up is logged; the service then stays idle
  // until it is stopped, as after any failed step.
  internal::pkg::taskgroup::RunGuarded("startup", [this] { runSteps(); }, logging::ReportTaskFailure);
  wg.Done();
}

void program::runSteps() {
  auto [boot, berr] = newBootstrapLogger(root_);
  struct closer {
    bootstrapLogger& b;
    ~closer() { (void)b.Close(); }
  } closeBoot{boot};
  if (!berr) boot.Info("startup.begin");

  const std::string root = root_;
  impl::storage::client::dbClient clientStore;
  auto [identity, cerr] = setupClient(clientStore, root);
  if (cerr) {
    boot.Error("startup.setupClient", cerr);
    logging::Entry(opts_.logger).WithField("error", cerr).Error("Cannot bootstrap client state");
    return;
  }
  r.macAddress = identity.macAddress;
  r.version = identity.version;

  r.initLogger();
  publishLogger(r.logger);
  r.initDatabase();
  if (r.database) {
    // The pending documents live in that file: once it is gone, going on
    // would lose them without a word.
    r.database->OnFileLost([log = r.logger](const error& err) {
      log.WithField("error", err).Fatal("The database file was removed or replaced; the service stops");
    });
  }
  r.initDependencies();

  // The configuration read after the migrations would otherwise fail deep
  // inside the store: say which file, variable or flag is wrong, once.
  {
    storage::config::Config probe;
    if (auto lerr = impl::storage::config::setupConfig(probe, impl::storage::config::BootstrapFile()); lerr) {
      boot.Error("startup.setupConfig", lerr);
      r.logger.WithField("error", lerr).Fatal("Failed to setup config");
      return;
    }
  }
  if (auto merr = migrateDatabase(r.database, r.deps.configStorage, r.cfg); merr) {
    (void)logging::SetupFileHook(logging::FileOptions{.Filename = "logs/database.log"}, r.base);
    r.logger.WithField("error", merr).Fatal("An error occurred while migrating the database");
    return;
  }
  if (auto herr = logging::SetupHooks(r.cfg, r.base); herr) {
    r.logger.WithField("error", herr).Error("Failed to set up the log outputs");
  }

  if (auto serr = syncConfigFromFile(impl::storage::config::BootstrapFile()); serr) {
    r.logger.WithField("error", serr).Error("Failed to sync config.json into the database");
  }
  if (auto seerr = seedFoldersFromConfig(); seerr) {
    r.logger.WithField("error", seerr).Error("Failed to seed folders from config");
    return;
  }
  r.addAccountFields();
  publishLogger(r.logger);

  // A stop that came while wiring: no routine starts.
  if (r.stop.stop_requested()) return;
  if (auto ierr = r.initServices(); ierr) {
    // No routine can work without its client: the refusal's text, and the
    // end of the process. Other threads run: no static destructors under
    // their feet.
    std::fprintf(stderr, "%s\n", ierr.Error().c_str());
    std::fflush(nullptr);
    std::_Exit(1);
  }
  if (r.stop.stop_requested()) return;
  r.startRoutines();
  r.logger.Info("Service started successfully");

  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait(lock, r.stop, [] { return false; });
}

// ---- entry ----

namespace {

struct verbAction {
  const char* name;
  error (platform::Service::*act)();
  const char* success;
  const char* failure;
};

const verbAction kVerbs[] = {
    {"install", &platform::Service::Install, "Service installed successfully", "Failed to install service: %v"},
    {"uninstall", &platform::Service::Uninstall, "Service uninstalled successfully",
     "Failed to uninstall service: %v"},
    {"start", &platform::Service::Start, "Service started successfully", "Failed to start service: %v"},
    {"stop", &platform::Service::Stop, "Service stopped successfully", "Failed to stop service: %v"},
    {"restart", &platform::Service::Restart, "Service restarted successfully", "Failed to restart service: %v"},
};

}  // namespace

bool isControlVerb(const std::string& arg) {
  for (const auto& v : kVerbs) {
    if (arg == v.name) return true;
  }
  return false;
}

int controlVerb(platform::Service& svc, platform::ServiceLogger& log, const std::string& verb, std::FILE* out) {
  for (const auto& v : kVerbs) {
    if (verb != v.name) continue;
    if (auto err = (svc.*v.act)(); err) {
      const std::string text = util::Sprintf(v.failure, err);
      (void)log.Error(text);
      std::fprintf(out, "%s\n", text.c_str());
      std::fflush(out);
      return 1;
    }
    (void)log.Info(v.success);
    std::fprintf(out, "%s\n", v.success);
    std::fflush(out);
    return 0;
  }
  return 1;
}

int Main(int argc, char** argv) {
  // Before any thread starts.
  impl::clients::http::GlobalInit();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  // Every configuration read takes the flags given to the program.
  storage::config::SetProcessArgs(args);

  const bool verb = !args.empty() && isControlVerb(args[0]);
  if (!verb) {
    storage::config::Config probe;
    storage::config::LoaderOptions help{std::nullopt, args, [](const std::string&) { return std::nullopt; }, &std::cout};
    if (storage::config::Load(probe, help) == storage::config::ErrHelp) return 0;
  }

  // Lives until the process ends: the service object and the logger error
  // drain refer to it.
  static program* prg = new program();
  auto [svc, err] = platform::NewService(*prg, serviceConfig(servicepaths::RootDir()));
  if (err) {
    logging::WithField("error", err).Fatal("Cannot create service");
    return 1;
  }
  auto errs = std::make_shared<platform::ErrorQueue>(5);
  auto [svcLog, lerr] = svc->Logger(errs);
  if (lerr) {
    logging::WithField("error", lerr).Fatal("Cannot create service logger");
    return 1;
  }
  prg->setServiceLogger(svcLog);
  std::thread([errs] {
    internal::pkg::taskgroup::RunGuarded("service logger errors", [&] {
      for (;;) {
        error e = errs->Receive();
        if (e) logging::Error(e.Error());
      }
    }, logging::ReportTaskFailure);
  }).detach();

  if (verb) return controlVerb(*svc, *svcLog, args[0], stdout);

  if (auto rerr = svc->Run(); rerr) {
    (void)svcLog->Errorf("Service failed: %v", rerr);
    logging::WithField("error", rerr).Fatal("Service failed");
    return 1;
  }
  if (!prg->stoppedCleanly()) {
    // Threads still run: no static destructors under their feet.
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return 0;
}

}  // namespace dorvane::cmd::program

// The start-up task: the client state, the logger, the database and its
// migrations, the stores and service clients, and at last the routines; then
// it waits for the service's stop.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "cmd/program/bootstrap_logger.hpp"
#include "cmd/program/migrate_database.hpp"
#include "cmd/program/program.hpp"
#include "cmd/program/setup_client.hpp"
#include "impl/logging/setup.hpp"
#include "impl/storage/client/db_client.hpp"
#include "impl/storage/config/sqlite_client.hpp"
#include "internal/pkg/taskgroup/taskgroup.hpp"

namespace dorvane::cmd::program {

void program::run() {
  // Whatever escapes the start-up is logged; the service then stays idle
  // until it is stopped, as after any failed step.
  internal::pkg::taskgroup::RunGuarded("startup", [this] { runSteps(); }, logging::ReportTaskFailure);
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
  wiring.macAddress = identity.macAddress;
  wiring.version = identity.version;

  wiring.initLogger();
  publishLogger(wiring.logger);
  wiring.initDatabase();
  if (wiring.database) {
    // The pending documents live in that file: once it is gone, going on
    // would lose them without a word.
    wiring.database->OnFileLost([log = wiring.logger](const error& err) {
      log.WithField("error", err).Fatal("The database file was removed or replaced; the service stops");
    });
  }
  wiring.initDependencies();

  // The configuration read after the migrations would otherwise fail deep
  // inside the store: say which file, variable or flag is wrong, once.
  {
    storage::config::Config probe;
    if (auto lerr = impl::storage::config::setupConfig(probe, impl::storage::config::BootstrapFile()); lerr) {
      boot.Error("startup.setupConfig", lerr);
      wiring.logger.WithField("error", lerr).Fatal("Failed to setup config");
      return;
    }
  }
  if (auto merr = migrateDatabase(wiring.database, wiring.deps.configStorage, wiring.cfg); merr) {
    (void)logging::SetupFileHook(logging::FileOptions{.Filename = "logs/database.log"}, wiring.base);
    wiring.logger.WithField("error", merr).Fatal("An error occurred while migrating the database");
    return;
  }
  if (auto herr = logging::SetupHooks(wiring.cfg, wiring.base); herr) {
    wiring.logger.WithField("error", herr).Error("Failed to set up the log outputs");
  }

  if (auto serr = syncConfigFromFile(impl::storage::config::BootstrapFile()); serr) {
    wiring.logger.WithField("error", serr).Error("Failed to sync config.json into the database");
  }
  if (auto seerr = seedFoldersFromConfig(); seerr) {
    wiring.logger.WithField("error", seerr).Error("Failed to seed folders from config");
    return;
  }
  wiring.addAccountFields();
  publishLogger(wiring.logger);

  // A stop that came while wiring: no routine starts.
  if (wiring.stop.stop_requested()) return;
  if (auto ierr = wiring.initServices(); ierr) {
    // No routine can work without its client: the refusal's text, and the
    // end of the process. Other threads run: no static destructors under
    // their feet.
    std::fprintf(stderr, "%s\n", ierr.Error().c_str());
    std::fflush(nullptr);
    std::_Exit(1);
  }
  if (wiring.stop.stop_requested()) return;
  wiring.startRoutines();
  wiring.logger.Info("Service started successfully");

  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait(lock, wiring.stop, [] { return false; });
}

}  // namespace dorvane::cmd::program

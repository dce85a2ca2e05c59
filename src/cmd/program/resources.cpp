#include "cmd/program/resources.hpp"

#include <cstdio>
#include <cstdlib>

#include "cmd/program/routine.hpp"
#include "impl/opsystem/opsystem.hpp"
#include "impl/services/indexer/indexer.hpp"
#include "impl/services/indexer/instrumenting.hpp"
#include "impl/services/watcher/instrumenting.hpp"
#include "impl/services/watcher/watcher.hpp"
#include "impl/storage/config/instrumenting_middleware.hpp"
#include "impl/storage/config/sqlite_client.hpp"
#include "impl/storage/file/instrumenting_middleware.hpp"
#include "impl/storage/file/sqlite_client.hpp"
#include "impl/storage/file/statistics_middleware.hpp"
#include "impl/storage/folder/instrumenting_middleware.hpp"
#include "impl/storage/folder/sqlite_client.hpp"
#include "impl/storage/report/instrumenting_middleware.hpp"
#include "impl/storage/report/sqlite_client.hpp"
#include "impl/storage/statistic/instrumenting_middleware.hpp"
#include "impl/storage/statistic/sqlite_client.hpp"
#include "platform/platform.hpp"
#include "routines/indexer/indexer.hpp"

namespace dorvane::cmd::program {

const error ErrStopping = errors::New("the service is stopping");

namespace {

using dorvane::services::indexer::Indexer;

// Once the service is stopping, a folder walk in progress ends at its next
// file instead of running to its end: every call is refused before it
// starts, so a file is either handled whole (marker and row) or not at all.
class stoppingIndexer final : public Indexer {
 public:
  stoppingIndexer(std::shared_ptr<Indexer> next, std::stop_token stop)
      : next_(std::move(next)), stop_(std::move(stop)) {}

  error IndexFile(const std::string& path) override {
    if (stop_.stop_requested()) return ErrStopping;
    return next_->IndexFile(path);
  }
  error IndexFolder(const std::string& path) override {
    if (stop_.stop_requested()) return ErrStopping;
    return next_->IndexFolder(path);
  }
  errors::Result<bool> WasChanged(const storage::folder::Folder& f) override {
    if (stop_.stop_requested()) return {false, ErrStopping};
    return next_->WasChanged(f);
  }

 private:
  std::shared_ptr<Indexer> next_;
  std::stop_token stop_;
};

}  // namespace

void resources::initLogger() {
  auto [host, herr] = platform::Hostname();
  if (herr) host.clear();
  logger = logging::Entry(base).WithFields({{"hostname", host},
                                            {"mac", macAddress},
                                            {"version", version},
                                            {"architecture", "unknown"},
                                            {"os", impl::opsystem::GetOSVersion()}});
  base->SetLevel(logging::Level::Debug);
}

void resources::initDatabase() {
  auto [db, err] = impl::clients::sqlite3::NewClient("db");
  if (err) {
    logger.Fatalf("Fatal error to open Database: %v", err);
    return;
  }
  database = std::move(db);
}

void resources::initDependencies() {
  namespace st = impl::storage;
  deps.statisticStorage = st::statistic::WrapLogger(st::statistic::NewSqlite3Storage(database), logger);
  deps.folderStorage = st::folder::WrapLogger(st::folder::NewSqlite3Storage(database, "folders"), logger);
  deps.fileStorage = st::file::WrapLogger(
      st::file::NewStatisticsMiddleware(st::file::NewSqlite3Storage(database), deps.statisticStorage), logger);
  deps.reportStorage = st::report::WrapLogger(st::report::NewSqlite3Storage(database), logger);
  deps.configStorage = st::config::WrapLogger(st::config::NewSqlite3Storage(database), logger);
}

void resources::initServices() {
  namespace is = impl::services;
  std::shared_ptr<Indexer> indexerService =
      is::indexer::WrapLogger(is::indexer::NewService(deps.fileStorage, deps.folderStorage, deps.statisticStorage,
                                                      deps.reportStorage, cfg.Indexing.XMLMaxSizeInMb,
                                                      cfg.Indexing.ZIPMaxSizeInMb),
                              logger);
  indexerService = std::make_shared<stoppingIndexer>(std::move(indexerService), stop);
  svcs.watcherService =
      is::watcher::WrapLogger(is::watcher::NewService(indexerService, deps.folderStorage, logger), logger);
  // The remote service clients join here, in this order: upload,
  // authentication, report generator, report, health, statistics, download,
  // download permission; each through mustBuild.
}

void resources::startRoutines() {
  LoopOptions loop;
  loop.stop = stop;
  loop.tasks = tasks;
  RoutineRegistry registry;
  // In this order: remote configuration, health, uploader, indexer, error
  // report, statistics, downloader. Each is of its own kind, so registering
  // cannot fail.
  (void)registry.RegisterRoutine(routines::indexer::NewRoutine(deps.folderStorage, svcs.watcherService,
                                                                deps.configStorage, logger, loop));
  registry.StartAll(tasks);
}

void resources::addAccountFields() {
  logging::Fields f{{"email", cfg.Client.UserEmail}};
  if (cfg.Authentication.AccountID) f["accountId"] = *cfg.Authentication.AccountID;
  if (cfg.Authentication.AccountantID) f["accountantId"] = *cfg.Authentication.AccountantID;
  logger = logger.WithFields(f);
}

void resources::refuse(const error& err) {
  std::fprintf(stderr, "%s\n", err.Error().c_str());
  std::fflush(nullptr);
  if (exit) {
    exit(1);
    return;
  }
  // Other threads run: no static destructors under their feet.
  std::_Exit(1);
}

}  // namespace dorvane::cmd::program

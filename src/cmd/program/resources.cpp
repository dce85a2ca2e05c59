/*
 * Builds what the service runs on, each step working from what the one before left in the record:
 * the logger, the database handle, the stores over it, the service clients over the stores, and at
 * last the routines. The order is a precondition, since each step hands its pointers on as they
 * are at that moment. cfg must hold the loaded configuration before initServices, which reads
 * endpoints, time-outs and size limits from it. The stop token goes both to the indexer's wrapper
 * and to the routines' loop options, so one request reaches folder walks and waits alike.
 */
#include "cmd/program/resources.hpp"

#include <cstdio>
#include <cstdlib>

#include "routines/loop/routine.hpp"
#include "impl/opsystem/opsystem.hpp"
#include "impl/clients/http/http.hpp"
#include "impl/services/auth/auth.hpp"
#include "impl/services/customcfg/customcfg.hpp"
#include "impl/services/download/download.hpp"
#include "impl/services/download/filesystem_client.hpp"
#include "impl/services/download/statistics_middleware.hpp"
#include "impl/services/downloadpermission/downloadpermission.hpp"
#include "impl/services/health/health.hpp"
#include "impl/services/indexer/indexer.hpp"
#include "impl/services/report/generator/generator.hpp"
#include "impl/services/report/generator/instrumenting.hpp"
#include "impl/services/report/report.hpp"
#include "impl/services/statistic/statistic.hpp"
#include "impl/services/upload/statistics_middleware.hpp"
#include "impl/services/upload/upload.hpp"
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
#include "impl/storage/seen/sqlite_client.hpp"
#include "internal/pkg/executor/executor.hpp"
#include "impl/storage/report/instrumenting_middleware.hpp"
#include "impl/storage/report/sqlite_client.hpp"
#include "impl/storage/statistic/instrumenting_middleware.hpp"
#include "impl/storage/statistic/sqlite_client.hpp"
#include "internal/pkg/servicepaths/servicepaths.hpp"
#include "platform/platform.hpp"
#include "routines/customcfg/customcfg.hpp"
#include "routines/downloader/downloader.hpp"
#include "routines/health/health.hpp"
#include "routines/indexer/indexer.hpp"
#include "routines/report/report.hpp"
#include "routines/statistics/statistics.hpp"
#include "routines/uploader/uploader.hpp"

namespace dorvane::cmd::program {

// A const at namespace scope is private to its file by default; the extern declaration in the
// header is what lets other files refer to this one value.
const error ErrStopping = errors::New("the service is stopping");

namespace {

using dorvane::services::indexer::Indexer;

// Once the service is stopping, a folder walk in progress ends at its next
// file instead of running to its end: every call is refused before it
// starts, so a file is either handled whole (marker and row) or not at all.
// Accepted files of a walk recorded in one commit: large enough that the
// commit's flush to disk is shared by many, small enough that a crash costs
// little reading again.
constexpr size_t kIndexBatch = 256;

// A layer around the whole indexer: the three calls that begin work ask the token first, while
// Flush passes unconditionally. The token is asked only on entry, so a call already inside next_
// when the stop comes goes on until next_ returns.
class stoppingIndexer final : public Indexer {
 public:
  stoppingIndexer(std::shared_ptr<Indexer> next, std::stop_token stop)
      : next_(std::move(next)), stop_(std::move(stop)) {}

  // If the stop comes while the third of ten files is being handled, that call finishes; the
  // fourth gets ErrStopping and never reaches next_.
  error IndexFile(const std::string& path) override {
    if (stop_.stop_requested()) return ErrStopping;
    return next_->IndexFile(path);
  }
  error IndexFolder(const std::string& path) override {
    if (stop_.stop_requested()) return ErrStopping;
    return next_->IndexFolder(path);
  }
  // The false beside ErrStopping is only a filler: a caller has to look at the error first, or the
  // folder would pass for unchanged.
  errors::Result<bool> WasChanged(const storage::folder::Folder& f) override {
    if (stop_.stop_requested()) return {false, ErrStopping};
    return next_->WasChanged(f);
  }
  // What a walk already read is still recorded on the way out.
  error Flush() override { return next_->Flush(); }

 private:
  std::shared_ptr<Indexer> next_;
  // A token only observes the stop. One made without a stop source never reports a request, and
  // then the calls simply pass through.
  std::stop_token stop_;
};

}  // namespace

// macAddress and version must be filled before this runs, because their values are read here to
// make the entry's fields.
void resources::initLogger() {
  auto [host, herr] = platform::Hostname();
  // An unreadable host name is no reason to give up the start: the field stays, with an empty
  // value.
  if (herr) host.clear();
  logger = logging::Entry(base).WithFields({{"hostname", host},
                                            {"mac", macAddress},
                                            {"version", version},
                                            {"architecture", "unknown"},
                                            {"os", impl::opsystem::GetOSVersion()}});
  // The level is set on the shared base and not on the entry, so it also applies to whatever else
  // writes through that logger.
  base->SetLevel(logging::Level::Debug);
}

// The name is relative, so the working directory must already be the service's root when this is
// called.
void resources::initDatabase() {
  auto [db, err] = impl::clients::sqlite3::NewClient("db");
  if (err) {
    logger.Fatalf("Fatal error to open Database: %v", err);
    // Should Fatalf come back, database stays null and no group runner is installed over a handle
    // that does not exist.
    return;
  }
  // This has to come before the group runner is made: BatchRunner is given the member, and db is
  // given up by the move.
  database = std::move(db);
  // Statistic increments and report rows come in bursts while indexing;
  // queued together they share one commit instead of one each.
  internal::pkg::executor::Background().SetGroupRunner(
      impl::clients::sqlite3::BatchRunner(database, [log = logger](const error& err) {
        // The callback owns a copy of the entry, as it is called later and logger is replaced in
        // the meantime by addAccountFields. Its records therefore carry the base fields but not
        // the account's.
        log.WithError(err).Error("Failed to write background changes together");
      }));
}

void resources::initDependencies() {
  namespace stores = impl::storage;
  // Made first because the file store's statistics layer below is handed this pointer.
  deps.statisticStorage =
      stores::statistic::WrapLogger(stores::statistic::NewSqlite3Storage(database), logger);
  deps.folderStorage =
      stores::folder::WrapLogger(stores::folder::NewSqlite3Storage(database, "folders"), logger);
  // Three layers from the inside out: SQLite, statistics, logger. A call enters through the
  // logger, so what the statistics layer does lies within the logged call.
  deps.fileStorage = stores::file::WrapLogger(
      stores::file::NewStatisticsMiddleware(stores::file::NewSqlite3Storage(database),
                                            deps.statisticStorage),
      logger);
  deps.reportStorage =
      stores::report::WrapLogger(stores::report::NewSqlite3Storage(database), logger);
  deps.configStorage =
      stores::config::WrapLogger(stores::config::NewSqlite3Storage(database), logger);
  deps.seenStorage = stores::seen::NewSqlite3Storage(database);
}

// Goes on building after a refusal, so svcs is filled in either case and the returned error must
// be looked at before any client is used. If the upload and the report endpoint are both refused,
// the upload's error is returned, since that client is built first.
error resources::initServices() {
  namespace serviceimpl = impl::services;
  // The first refusal is kept; the clients that were built are dropped with
  // the process.
  error refused;
  // Generic because each client comes in a result of its own type. The result is taken by value,
  // so its pointer can be moved out.
  auto mustBuild = [&refused](auto built) {
    if (built.err && !refused) refused = built.err;
    // The explicit move is needed: a member of a local object is not moved by a plain return.
    return std::move(built.value);
  };
  std::shared_ptr<Indexer> indexerService = serviceimpl::indexer::WrapLogger(
      serviceimpl::indexer::NewService(deps.fileStorage, deps.folderStorage, deps.statisticStorage,
                                       deps.reportStorage, cfg.Indexing.XMLMaxSizeInMb,
                                       cfg.Indexing.ZIPMaxSizeInMb, dorvane::services::indexer::kQuietPeriod,
                                       deps.seenStorage, kIndexBatch),
      logger);
  // This layer is the outermost, so a refused call reaches neither the indexer's logger nor the
  // service below it. The watcher has to be given this wrapped pointer; with the inner one its
  // calls would not meet the stop check.
  indexerService = std::make_shared<stoppingIndexer>(std::move(indexerService), stop);
  svcs.watcherService = serviceimpl::watcher::WrapLogger(
      serviceimpl::watcher::NewService(indexerService, deps.folderStorage, logger), logger);

  // Each HTTP client has only its time-out; one of zero or less falls back
  // to the section's default.
  namespace http = impl::clients::http;
  // A fresh configuration, made only to read its default time-outs; cfg itself is left as loaded.
  const storage::config::Config defaults = storage::config::NewConfig();
  // The body limit is the HTTP layer's default unless a caller names another, which only the
  // download service does.
  auto httpClient = [](util::Duration timeout, util::Duration fallback,
                       size_t maxBody = http::kDefaultMaxBody) {
    return std::make_shared<const http::Client>(timeout, fallback, maxBody);
  };

  // mustBuild works inside the wrapper's argument list: the refusal is taken out of the result
  // before the statistics layer receives the bare client.
  svcs.uploadService = serviceimpl::upload::NewStatisticsMiddleware(
      mustBuild(serviceimpl::upload::NewClient(
          httpClient(cfg.Upload.Timeout, defaults.Upload.Timeout), cfg.Upload.Endpoint)),
      deps.statisticStorage, deps.reportStorage, deps.fileStorage);
  svcs.authService = mustBuild(
      serviceimpl::auth::NewClient(cfg.Authentication.Endpoint, cfg.Authentication.Timeout));
  // The generator and the report client agree on one file in the root
  // directory, so what is generated is what is uploaded and deleted.
  const std::string reportFile =
      internal::pkg::servicepaths::RootDir() + "/" +
      dorvane::services::report::ReportFilename(cfg.ErrorReport.Filename);
  // The generator and the statistics client further down are returned directly and not in a
  // result, so they have no refusal to collect.
  svcs.reportGenerator = serviceimpl::report::generator::WrapLogger(
      serviceimpl::report::generator::NewCSVGenerator(reportFile), logger);
  svcs.reportService = mustBuild(serviceimpl::report::NewClient(
      deps.configStorage, httpClient(cfg.ErrorReport.Timeout, defaults.ErrorReport.Timeout),
      cfg.ErrorReport.Endpoint, reportFile));
  svcs.healthService = serviceimpl::health::NewStatisticsMiddleware(
      mustBuild(serviceimpl::health::NewClient(
          deps.configStorage, cfg.HealthChecker.Endpoint,
          httpClient(cfg.HealthChecker.Timeout, defaults.HealthChecker.Timeout))),
      deps.statisticStorage);
  svcs.statisticService = serviceimpl::statistic::NewClient(
      deps.configStorage, version,
      httpClient(cfg.StatisticChecker.Timeout, defaults.StatisticChecker.Timeout));
  svcs.downloadService = serviceimpl::download::NewStatisticsMiddleware(
      mustBuild(serviceimpl::download::NewClient(
          deps.configStorage,
          httpClient(cfg.Download.Timeout, defaults.Download.Timeout,
                     serviceimpl::download::kMaxFetchAnswer),
          cfg.Download.Search.Endpoint, cfg.Download.Remove.Endpoint)),
      deps.statisticStorage);
  svcs.downloadPermissionService = mustBuild(serviceimpl::downloadpermission::NewClient(
      deps.configStorage,
      httpClient(cfg.Download.Permission.Timeout, defaults.Download.Permission.Timeout),
      cfg.Download.Permission.Endpoint));
  // Empty when no client was refused. Otherwise startRoutines must not follow, as the routines
  // would be given refused clients.
  return refused;
}

// Needs the stores and a successful initServices. The registry is a local that ends with this
// call, while the routines' threads belong to tasks, which the record keeps.
void resources::startRoutines() {
  routines::loop::LoopOptions loop;
  // Each routine gets the same token and the same thread group, so one stop ends them all and one
  // wait on the group covers them.
  loop.stop = stop;
  loop.tasks = tasks;
  routines::loop::RoutineRegistry registry;
  // Each is of its own kind, so registering cannot fail.
  (void)registry.RegisterRoutine(routines::customcfg::NewRoutine(
      impl::services::customcfg::NewClient(cfg.ConfigChecker.Timeout, logger), deps.configStorage, logger, loop));
  (void)registry.RegisterRoutine(routines::health::NewRoutine(svcs.healthService, deps.configStorage, logger, loop));
  (void)registry.RegisterRoutine(
      routines::uploader::NewRoutine(svcs.uploadService, deps.fileStorage, deps.configStorage, logger, loop,
                                     deps.folderStorage));
  (void)registry.RegisterRoutine(routines::indexer::NewRoutine(deps.folderStorage, svcs.watcherService,
                                                                deps.configStorage, logger, loop));
  (void)registry.RegisterRoutine(routines::report::NewRoutine(deps.reportStorage, deps.configStorage,
                                                               svcs.reportGenerator, svcs.reportService,
                                                               cfg.ErrorReport.MaxRowsPerReport, logger, loop));
  (void)registry.RegisterRoutine(routines::statistics::NewRoutine(svcs.statisticService, deps.configStorage,
                                                                   deps.statisticStorage, deps.fileStorage, logger,
                                                                   loop));
  (void)registry.RegisterRoutine(routines::downloader::NewRoutine(
      svcs.downloadService, deps.configStorage, impl::services::download::NewFilesystemClient(), logger, loop));
  // Started only after the last registration, so the registry is complete before the first routine
  // runs.
  registry.StartAll(tasks);
}

// Comes after the configuration is loaded. Copies of the entry taken earlier keep their old
// fields, which is why the start-up publishes the logger again afterwards.
void resources::addAccountFields() {
  logging::Fields f{{"email", cfg.Client.UserEmail}};
  // An id that is not set adds no key at all, so a record never shows an empty account id; the
  // e-mail field is there even when empty.
  if (cfg.Authentication.AccountID) f["accountId"] = *cfg.Authentication.AccountID;
  if (cfg.Authentication.AccountantID) f["accountantId"] = *cfg.Authentication.AccountantID;
  logger = logger.WithFields(f);
}

}  // namespace dorvane::cmd::program

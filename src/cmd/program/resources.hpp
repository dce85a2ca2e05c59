// The service's wiring record: the stores, the service clients, the
// configuration in memory, the database handle and the service logger, and
// the steps that fill it at start.
#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "errors/errors.hpp"
#include "impl/clients/sqlite3/sqlite3.hpp"
#include "impl/logging/logger.hpp"
#include "internal/pkg/taskgroup/taskgroup.hpp"
#include "services/auth/auth.hpp"
#include "services/download/download.hpp"
#include "services/downloadpermission/downloadpermission.hpp"
#include "services/health/health.hpp"
#include "services/report/report.hpp"
#include "services/statistic/statistic.hpp"
#include "services/upload/upload.hpp"
#include "services/watcher/watcher.hpp"
#include "storage/config/config.hpp"
#include "storage/file/file.hpp"
#include "storage/folder/folder.hpp"
#include "storage/report/report.hpp"
#include "storage/seen/seen.hpp"
#include "storage/statistic/statistic.hpp"

namespace dorvane::cmd::program {

namespace logging = impl::logging;

// The stores, each only in its decorated form.
struct dependencies {
  std::shared_ptr<storage::folder::Storage> folderStorage;
  std::shared_ptr<storage::file::Storage> fileStorage;
  std::shared_ptr<storage::config::Storage> configStorage;
  std::shared_ptr<storage::statistic::Storage> statisticStorage;
  std::shared_ptr<storage::report::Storage> reportStorage;
  std::shared_ptr<storage::seen::Storage> seenStorage;
};

// The service clients, in the order they are built.
struct services {
  std::shared_ptr<dorvane::services::watcher::Watcher> watcherService;
  std::shared_ptr<dorvane::services::upload::Service> uploadService;
  std::shared_ptr<dorvane::services::auth::Service> authService;
  std::shared_ptr<dorvane::services::report::Generator> reportGenerator;
  std::shared_ptr<dorvane::services::report::Service> reportService;
  std::shared_ptr<dorvane::services::health::Service> healthService;
  std::shared_ptr<dorvane::services::statistic::Service> statisticService;
  std::shared_ptr<dorvane::services::download::Service> downloadService;
  std::shared_ptr<dorvane::services::downloadpermission::Service> downloadPermissionService;
};

// Returned by the services once the service is stopping.
extern const error ErrStopping;

struct resources {
  dependencies deps;
  services svcs;
  storage::config::Config cfg;
  std::shared_ptr<impl::clients::sqlite3::DB> database;
  logging::Entry logger;
  std::string macAddress;
  std::string version;

  // The process-wide logger that initLogger sets up and the log outputs
  // join (tests give one of their own).
  std::shared_ptr<logging::Logger> base = logging::StandardLogger();
  // The service's stop: ends the routines' waits and passes.
  std::stop_token stop;
  // The threads of the routines and of the tasks they start.
  std::shared_ptr<internal::pkg::taskgroup::Group> tasks = std::make_shared<internal::pkg::taskgroup::Group>(logging::ReportTaskFailure);

  // The base fields of every record of the service; the logger at level debug.
  void initLogger();
  // The database handle on the file "db" of the working directory.
  void initDatabase();
  // The stores with their decorators.
  void initDependencies();
  // The service clients, each made once from cfg. Fails with the first
  // refusal of a client (an empty or malformed endpoint): a client without
  // its endpoint could never work, and the start-up ends the process.
  error initServices();
  // A fresh registry with the routines, all started.
  void startRoutines();

  // Adds "email", and "accountId" and "accountantId" when known, to logger.
  void addAccountFields();

};

}  // namespace dorvane::cmd::program

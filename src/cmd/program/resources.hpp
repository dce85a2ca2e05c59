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
#include "services/watcher/watcher.hpp"
#include "storage/config/config.hpp"
#include "storage/file/file.hpp"
#include "storage/folder/folder.hpp"
#include "storage/report/report.hpp"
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
};

// The service clients, in the order they are built.
struct services {
  std::shared_ptr<dorvane::services::watcher::Watcher> watcherService;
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
  std::shared_ptr<internal::pkg::taskgroup::Group> tasks = std::make_shared<internal::pkg::taskgroup::Group>();
  // Ends the process after a refusal in initServices (tests replace it).
  std::function<void(int)> exit;

  // The base fields of every record of the service; the logger at level debug.
  void initLogger();
  // The database handle on the file "db" of the working directory.
  void initDatabase();
  // The stores with their decorators.
  void initDependencies();
  // The service clients, each made once from cfg.
  void initServices();
  // A fresh registry with the routines, all started.
  void startRoutines();

  // Adds "email", and "accountId" and "accountantId" when known, to logger.
  void addAccountFields();

  // The value, or the end of the process with the refusal's text on standard
  // error when a client refused what it was given (an empty or malformed
  // endpoint): a client without its endpoint could never work.
  template <class T>
  T mustBuild(errors::Result<T> built) {
    if (built.err) refuse(built.err);
    return std::move(built.value);
  }

 private:
  void refuse(const error& err);
};

}  // namespace dorvane::cmd::program

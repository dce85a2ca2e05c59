// A migrated database file in a temporary folder with the real stores on
// it, wired as the service wires them, and the configuration store reading
// config.json from that folder: what the store, service and routine tests
// meet in the service.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cmd/program/migrate_database.hpp"
#include "impl/clients/sqlite3/sqlite3.hpp"
#include "impl/logging/memory_hook.hpp"
#include "impl/storage/config/sqlite_client.hpp"
#include "impl/storage/file/sqlite_client.hpp"
#include "impl/storage/file/statistics_middleware.hpp"
#include "impl/storage/folder/sqlite_client.hpp"
#include "impl/storage/report/sqlite_client.hpp"
#include "impl/storage/statistic/sqlite_client.hpp"
#include "internal/pkg/executor/executor.hpp"
#include "storage/config/config.hpp"
#include "support/temp_dir.hpp"
#include "platform/platform.hpp"

namespace dorvane::testing {

// Points DORVANE_ROOT, where the configuration store looks for config.json,
// at a folder for as long as it lives.
class ScopedRoot {
 public:
  explicit ScopedRoot(const std::string& root) {
    if (const char* old = getenv("DORVANE_ROOT")) old_ = old;
    dorvane::platform::SetEnv("DORVANE_ROOT", root.c_str());
  }
  ~ScopedRoot() {
    if (old_) {
      dorvane::platform::SetEnv("DORVANE_ROOT", old_->c_str());
    } else {
      dorvane::platform::SetEnv("DORVANE_ROOT", std::nullopt);
    }
  }
  ScopedRoot(const ScopedRoot&) = delete;
  ScopedRoot& operator=(const ScopedRoot&) = delete;

 private:
  std::optional<std::string> old_;
};

// A migrated database file ("db") in a temporary folder. It is closed when
// it goes, after the background tasks that may still write to it.
struct MigratedDatabase {
  TempDir tmp;
  std::shared_ptr<impl::clients::sqlite3::DB> db;

  MigratedDatabase() {
    db = impl::clients::sqlite3::NewClient(tmp.Join("db")).value;
    EXPECT_FALSE(cmd::program::migrateDatabase(db, {}));
  }
  ~MigratedDatabase() {
    Settle();
    db->Close();
  }
  MigratedDatabase(const MigratedDatabase&) = delete;
  MigratedDatabase& operator=(const MigratedDatabase&) = delete;

  // Lets the background tasks (report rows, counters) finish.
  void Settle() const { internal::pkg::executor::Background().Wait(); }

  void exec(const std::string& sql) const {
    auto err = db->ExecScript(impl::clients::sqlite3::kNoDeadline, sql);
    ASSERT_FALSE(err) << sql << ": " << err.Error();
  }
  // The first row's columns joined by "|", NULL as "NULL".
  std::string one(const std::string& sql) const {
    auto rows = db->Query(impl::clients::sqlite3::kNoDeadline, sql);
    std::string out;
    if (rows.Next()) {
      for (int i = 0; i < rows.Columns(); ++i) {
        if (i) out += "|";
        out += rows.IsNull(i) ? "NULL" : rows.Text(i);
      }
    }
    EXPECT_FALSE(rows.Err()) << sql << ": " << rows.Err().Error();
    return out;
  }
  // The first column of every row, once the background tasks are done.
  std::vector<std::string> Column(const std::string& sql) const {
    Settle();
    std::vector<std::string> out;
    auto rows = db->Query(impl::clients::sqlite3::kNoDeadline, sql);
    while (rows.Next()) out.push_back(rows.Text(0));
    EXPECT_FALSE(rows.Err()) << sql;
    return out;
  }
};

// The base of the tests of one store: they build the store they test on db.
class StoreTest : public ::testing::Test, protected MigratedDatabase {
 protected:
};

// All the stores but the configuration store on the database, and a folder
// for the tests' documents.
struct StoresFixture : MigratedDatabase {
  std::string docs = tmp.Join("docs");
  std::shared_ptr<dorvane::storage::folder::Storage> folders;
  std::shared_ptr<dorvane::storage::file::Storage> files;
  std::shared_ptr<dorvane::storage::statistic::Storage> statistics;
  std::shared_ptr<dorvane::storage::report::Storage> reports;

  StoresFixture() {
    std::filesystem::create_directory(docs);
    folders = impl::storage::folder::NewSqlite3Storage(db);
    statistics = impl::storage::statistic::NewSqlite3Storage(db);
    files = impl::storage::file::NewStatisticsMiddleware(impl::storage::file::NewSqlite3Storage(db), statistics);
    reports = impl::storage::report::NewSqlite3Storage(db);
  }

  std::vector<std::string> FileRows() const { return Column("SELECT path || '|' || lastIndexed FROM file ORDER BY path"); }
  std::vector<std::string> FolderPaths() const { return Column("SELECT path FROM folder ORDER BY path"); }
  std::vector<std::string> Reports() const { return Column("SELECT path || '|' || reason FROM error_report ORDER BY path"); }
  dorvane::storage::statistic::Statistic Stats() const {
    Settle();
    auto [s, err] = statistics->Find();
    EXPECT_FALSE(err) << err.Error();
    return s;
  }

  std::string Doc(const std::string& name) const { return docs + "/" + name; }
  std::string Put(const std::string& name, const std::string& content) const {
    std::filesystem::create_directories(U8Path(Doc(name)).parent_path());
    std::ofstream(U8Path(Doc(name)), std::ios::binary) << content;
    return Doc(name);
  }
};

// The real configuration store on a database, reading config.json from
// rootDir.
struct ConfigStoreFixture {
  ConfigStoreFixture(std::shared_ptr<impl::clients::sqlite3::DB> db, const std::string& rootDir)
      : root(rootDir), store(impl::storage::config::NewSqlite3Storage(std::move(db))) {}

  storage::config::Config Stored() const {
    auto [cfg, err] = store->Find();
    EXPECT_FALSE(err) << err.Error();
    return cfg;
  }

  ScopedRoot root;
  std::shared_ptr<storage::config::Storage> store;
};

}  // namespace dorvane::testing

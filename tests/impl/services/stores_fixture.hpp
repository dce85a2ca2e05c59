// A migrated database in a temporary folder with the real stores on it,
// wired as the service wires them, for the indexing tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cmd/program/migrate_database.hpp"
#include "impl/clients/sqlite3/sqlite3.hpp"
#include "impl/filesystem/temp_dir.hpp"
#include "impl/logging/memory_hook.hpp"
#include "impl/storage/file/sqlite_client.hpp"
#include "impl/storage/file/statistics_middleware.hpp"
#include "impl/storage/folder/sqlite_client.hpp"
#include "impl/storage/report/sqlite_client.hpp"
#include "impl/storage/statistic/sqlite_client.hpp"
#include "internal/pkg/executor/executor.hpp"

namespace dorvane::testing {

struct StoresFixture {
  TempDir tmp;
  std::string docs;  // where the tests put their documents
  std::shared_ptr<impl::clients::sqlite3::DB> db;
  std::shared_ptr<dorvane::storage::folder::Storage> folders;
  std::shared_ptr<dorvane::storage::file::Storage> files;
  std::shared_ptr<dorvane::storage::statistic::Storage> statistics;
  std::shared_ptr<dorvane::storage::report::Storage> reports;

  StoresFixture() {
    docs = tmp.Join("docs");
    std::filesystem::create_directory(docs);
    db = impl::clients::sqlite3::NewClient(tmp.Join("db")).value;
    EXPECT_FALSE(cmd::program::migrateDatabase(db, [] { return error{}; }));
    folders = impl::storage::folder::NewSqlite3Storage(db);
    statistics = impl::storage::statistic::NewSqlite3Storage(db);
    files = impl::storage::file::NewStatisticsMiddleware(impl::storage::file::NewSqlite3Storage(db), statistics);
    reports = impl::storage::report::NewSqlite3Storage(db);
  }
  ~StoresFixture() {
    internal::pkg::executor::Background().Wait();
    db->Close();
  }

  // Lets the background tasks (report rows, counters) finish.
  void Settle() const { internal::pkg::executor::Background().Wait(); }

  std::vector<std::string> Column(const std::string& sql) const {
    Settle();
    std::vector<std::string> out;
    auto rows = db->Query(impl::clients::sqlite3::kNoDeadline, sql);
    while (rows.Next()) out.push_back(rows.Text(0));
    EXPECT_FALSE(rows.Err()) << sql;
    return out;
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
    std::filesystem::create_directories(std::filesystem::path(Doc(name)).parent_path());
    std::ofstream(Doc(name), std::ios::binary) << content;
    return Doc(name);
  }
};

}  // namespace dorvane::testing

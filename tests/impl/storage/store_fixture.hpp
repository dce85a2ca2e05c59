// A migrated database file in a temporary folder, for the store tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cmd/program/migrate_database.hpp"
#include "impl/clients/sqlite3/sqlite3.hpp"
#include "impl/filesystem/temp_dir.hpp"

namespace dorvane::testing {

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db = impl::clients::sqlite3::NewClient(dir.Join("db")).value;
    ASSERT_FALSE(cmd::program::migrateDatabase(db, {}));
  }
  void TearDown() override { db->Close(); }

  void exec(const std::string& sql) {
    auto err = db->ExecScript(impl::clients::sqlite3::kNoDeadline, sql);
    ASSERT_FALSE(err) << sql << ": " << err.Error();
  }
  // The first row's columns joined by "|", NULL as "NULL".
  std::string one(const std::string& sql) {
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

  TempDir dir;
  std::shared_ptr<impl::clients::sqlite3::DB> db;
};

}  // namespace dorvane::testing

// Store writes wait for another process's write lock (the busy time-out)
// instead of failing at once.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <thread>

#include "impl/storage/config/sqlite_client.hpp"
#include "impl/storage/file/sqlite_client.hpp"
#include "impl/storage/folder/sqlite_client.hpp"
#include "impl/storage/report/sqlite_client.hpp"
#include "impl/storage/statistic/sqlite_client.hpp"
#include "storage/config/config.hpp"
#include "support/stores.hpp"

namespace dorvane::impl::storage {
namespace {

using namespace std::chrono_literals;

class WriteLockTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_EQ(sqlite3_open(tmp.Join("db").c_str(), &other_), SQLITE_OK);
  }
  void TearDown() override {
    sqlite3_close(other_);
    StoreTest::TearDown();
  }

  // Runs the write while a second connection (as another process would)
  // holds the write lock for `hold`; returns the write's error.
  error underForeignLock(const std::function<error()>& write, std::chrono::milliseconds hold) {
    if (sqlite3_exec(other_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
      return errors::New(sqlite3_errmsg(other_));
    }
    std::thread holder([&] {
      std::this_thread::sleep_for(hold);
      sqlite3_exec(other_, "COMMIT", nullptr, nullptr, nullptr);
    });
    error err = write();
    holder.join();
    return err;
  }

  // The configuration store reads config.json from the root directory.
  testing::ScopedRoot root_{tmp.Path()};
  sqlite3* other_ = nullptr;
};

TEST_F(WriteLockTest, EveryStoreWriteWaitsForAnotherWriter) {
  auto configs = config::NewSqlite3Storage(db);
  auto folders = folder::NewSqlite3Storage(db);
  auto files = file::NewSqlite3Storage(db);
  auto stats = statistic::NewSqlite3Storage(db);
  auto reports = report::NewSqlite3Storage(db);
  auto cfg = dorvane::storage::config::NewConfig();
  const std::pair<const char*, std::function<error()>> writes[] = {
      // The first write inserts the row, the second updates it; both read
      // before they write.
      {"config insert", [&] { return configs->Write(cfg); }},
      {"config update", [&] { return configs->Write(cfg); }},
      {"folder", [&] { return folders->Write({"2024-05-10T14:03:07-03:00", "/srv/notas"}); }},
      {"file", [&] { return files->Write({"2024-05-10T14:03:07-03:00", "/srv/notas/a.xml"}); }},
      {"file remove", [&] { return files->Remove({{"", "/srv/notas/a.xml"}}); }},
      {"statistic", [&] { return stats->IncrementSent(2); }},
      {"report", [&] { return reports->Write({util::Now(), "/srv/notas/b.xml", "XML inválido"}); }},
  };
  for (const auto& [name, write] : writes) {
    SCOPED_TRACE(name);
    auto start = std::chrono::steady_clock::now();
    error err = underForeignLock(write, 400ms);
    EXPECT_FALSE(err) << err.Error();
    EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
  }
  EXPECT_EQ(one("SELECT count(*) FROM config"), "1");
  EXPECT_EQ(one("SELECT count(*) FROM error_report"), "1");
}

}  // namespace
}  // namespace dorvane::impl::storage

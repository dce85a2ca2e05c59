/*
 * Runs the SQLite folder store against a real database and checks both what it returns and what it
 * leaves in the table. The tests act through store and then look past it with plain SQL, by way of
 * exec and one from the base fixture. Times travel as text here, so the expected values are texts
 * as well. Steps that later checks rest on use ASSERT, which ends the test at once.
 */
#include "impl/storage/folder/sqlite_client.hpp"

#include <gtest/gtest.h>

#include "support/stores.hpp"
#include "util/timestamp.hpp"

namespace dorvane::impl::storage::folder {
namespace {

using dorvane::storage::folder::Folder;

class FolderStoreTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    // The base goes first, because the store is built on the db that it provides.
    StoreTest::SetUp();
    store = NewSqlite3Storage(db);
  }
  std::shared_ptr<dorvane::storage::folder::Storage> store;
};

// A timestamp text some seconds before now, in local time.
std::string ago(int seconds) { return util::FormatRFC3339Nano(util::Now().Add(std::chrono::seconds(-seconds))); }

TEST_F(FolderStoreTest, FindAllGivesTheFiftyLeastRecentlyIndexedWithNeverIndexedFirst) {
  // 60 folders indexed in the past, written out of order, one never indexed
  // and one indexed in the future.
  for (int i = 0; i < 60; ++i) {
    // 37 and 60 share no factor, so k takes each value from 0 to 59 once, in the order 0, 37, 14
    // and so on. A larger k is a more recent time: k = 0 lies 1000 seconds back, k = 59 only 941.
    int k = (i * 37) % 60;
    ASSERT_FALSE(store->Write({ago(1000 - k), "C:\\Notas\\" + std::to_string(k)}));
  }
  ASSERT_FALSE(store->Write({"0001-01-01T00:00:00Z", "C:\\Novo"}));
  ASSERT_FALSE(store->Write({util::FormatRFC3339Nano(util::Now().Add(std::chrono::hours(1))), "C:\\Futuro"}));

  auto [folders, err] = store->FindAll();
  ASSERT_FALSE(err) << err.Error();
  // Of the 62 rows, the fifty are Novo and Notas 0 to 48, so index i holds number i - 1. Notas 49
  // to 59 and Futuro fall outside.
  ASSERT_EQ(folders.size(), 50u);
  EXPECT_EQ(folders[0], (Folder{"0001-01-01T00:00:00Z", "C:\\Novo"}));
  for (size_t i = 1; i < folders.size(); ++i) {
    EXPECT_EQ(folders[i].Path, "C:\\Notas\\" + std::to_string(i - 1));
    EXPECT_LT(folders[i - 1].LastIndexed, folders[i].LastIndexed);
  }
}

TEST_F(FolderStoreTest, WriteReplacesTheRowOfTheSamePathAndReadsBackTheSameText) {
  const std::string first = "2024-05-10T14:03:07.25-03:00";
  const std::string second = "2024-05-11T09:00:00-03:00";
  ASSERT_FALSE(store->Write({first, "C:\\Notas"}));
  ASSERT_FALSE(store->Write({second, "C:\\Notas"}));
  // A second row for the path would make the count 2. The text must come back with its own -03:00
  // offset, not turned into UTC.
  EXPECT_EQ(one("SELECT count(*), lastIndexed FROM folder"), "1|" + second);
  auto [folders, err] = store->FindAll();
  ASSERT_FALSE(err);
  EXPECT_EQ(folders, (std::vector<Folder>{{second, "C:\\Notas"}}));
}

TEST_F(FolderStoreTest, UnreadableStoredTimeCountsAsNeverIndexed) {
  exec("INSERT INTO folder (path, lastIndexed) VALUES ('C:\\Velho', '')");
  auto [folders, err] = store->FindAll();
  ASSERT_FALSE(err);
  EXPECT_EQ(folders, (std::vector<Folder>{{"0001-01-01T00:00:00Z", "C:\\Velho"}}));
}

TEST_F(FolderStoreTest, RemovesOneOrAllAndRemovingAMissingFolderSucceeds) {
  ASSERT_FALSE(store->Write({ago(10), "C:\\A"}));
  ASSERT_FALSE(store->Write({ago(10), "C:\\B"}));
  EXPECT_FALSE(store->Remove({"", "C:\\Nada"}));
  // The stored row has a different time from this argument, so the path alone has to pick it.
  EXPECT_FALSE(store->Remove({"", "C:\\A"}));
  EXPECT_EQ(one("SELECT group_concat(path) FROM folder"), "C:\\B");
  EXPECT_FALSE(store->RemoveAll());
  EXPECT_EQ(one("SELECT count(*) FROM folder"), "0");
}

TEST_F(FolderStoreTest, FailuresCarryTheOperationName) {
  exec("DROP TABLE folder");
  auto [folders, err] = store->FindAll();
  // With position 0, rfind can match only at the start, so this tests the prefix and leaves the
  // database's own text after it open.
  EXPECT_EQ(err.Error().rfind("folder.FindAll: ", 0), 0u) << err.Error();
  EXPECT_EQ(store->Write({"", "C:\\A"}).Error().rfind("folder.Write: ", 0), 0u);
  EXPECT_EQ(store->Remove({"", "C:\\A"}).Error().rfind("folder.Remove: ", 0), 0u);
  EXPECT_EQ(store->RemoveAll().Error().rfind("folder.RemoveAll: ", 0), 0u);
}

TEST_F(FolderStoreTest, ClosedDatabaseFailsInsteadOfCrashing) {
  db->Close();
  EXPECT_EQ(store->Write({"", "C:\\A"}).Error(), "folder.Write: sql: database is closed");
  EXPECT_TRUE(store->FindAll().err);
}

}  // namespace
}  // namespace dorvane::impl::storage::folder

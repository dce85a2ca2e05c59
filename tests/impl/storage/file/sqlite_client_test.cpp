/*
 * Tests the table of files waiting to be sent, keyed by path, against a real SQLite database.
 * Records go in through the store, and the results are checked through FindNotSent or by counting
 * rows in SQL. For the batch operations a trigger refuses one path, which shows whether the rest
 * of the batch is undone.
 */
#include "impl/storage/file/sqlite_client.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/stores.hpp"

namespace dorvane::impl::storage::file {
namespace {

using dorvane::storage::file::File;

class FileStoreTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    store = NewSqlite3Storage(db);
  }
  std::vector<File> five() {
    std::vector<File> files;
    for (char c : std::string("abcde")) files.push_back({"2024-05-10T14:03:07-03:00", std::string("C:\\Notas\\") + c});
    return files;
  }
  std::shared_ptr<dorvane::storage::file::Storage> store;
};

TEST_F(FileStoreTest, WriteReplacesTheRowOfTheSamePath) {
  ASSERT_FALSE(store->Write({"2024-05-10T14:03:07-03:00", "C:\\a.xml"}));
  ASSERT_FALSE(store->Write({"2024-05-10T15:00:00.5-03:00", "C:\\a.xml"}));
  // The limit is well above one, so a leftover duplicate row would show.
  auto [files, err] = store->FindNotSent(10);
  ASSERT_FALSE(err);
  EXPECT_EQ(files, (std::vector<File>{{"2024-05-10T15:00:00.5-03:00", "C:\\a.xml"}}));
}

TEST_F(FileStoreTest, FindNotSentHonoursTheLimit) {
  for (const auto& f : five()) ASSERT_FALSE(store->Write(f));
  // Zero means no rows, not no limit; 3 cuts the five rows short and 10 returns them all.
  for (int limit : {0, 3, 10}) {
    auto [files, err] = store->FindNotSent(limit);
    ASSERT_FALSE(err);
    EXPECT_EQ(files.size(), static_cast<size_t>(std::min(limit, 5))) << limit;
  }
}

TEST_F(FileStoreTest, RemoveIsAllOrNothing) {
  for (const auto& f : five()) ASSERT_FALSE(store->Write(f));
  // The refused path is the middle one of five, so a removal that kept partial work would leave
  // fewer than five rows.
  exec("CREATE TRIGGER refuse BEFORE DELETE ON file WHEN old.path = 'C:\\Notas\\c' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END;");

  auto err = store->Remove(five());
  EXPECT_EQ(err.Error(), "file.Remove: refused");
  EXPECT_EQ(one("SELECT count(*) FROM file"), "5");

  exec("DROP TRIGGER refuse");
  // An empty list succeeds and deletes nothing.
  EXPECT_FALSE(store->Remove({}));
  EXPECT_EQ(one("SELECT count(*) FROM file"), "5");
  // Paths without a row are no failure.
  auto withMissing = five();
  withMissing.push_back({"", "C:\\Notas\\z"});
  EXPECT_FALSE(store->Remove(withMissing));
  EXPECT_EQ(one("SELECT count(*) FROM file"), "0");
}

TEST_F(FileStoreTest, WriteManyIsAllOrNothing) {
  // Again the middle path is refused, so any row left behind would betray a partial insert.
  exec("CREATE TRIGGER refuse BEFORE INSERT ON file WHEN new.path = 'C:\\Notas\\c' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  EXPECT_EQ(store->WriteMany(five()).Error(), "file.WriteMany: refused");
  EXPECT_EQ(one("SELECT count(*) FROM file"), "0");

  exec("DROP TRIGGER refuse");
  EXPECT_FALSE(store->WriteMany({}));
  ASSERT_FALSE(store->WriteMany(five()));
  auto [files, err] = store->FindNotSent(10);
  ASSERT_FALSE(err);
  EXPECT_EQ(files.size(), 5u);
}

}  // namespace
}  // namespace dorvane::impl::storage::file

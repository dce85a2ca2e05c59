/*
 * Tests the wrapper that keeps the upload statistics in step with the file store. Reading the
 * unsent files may move the upload status to finished, and successful writes raise the unsent
 * total. The increments go through the executor, so a test calls Wait before it reads the total,
 * while the status is read straight after the call. Trouble in the statistics must not reach the
 * caller of the file store.
 */
#include "impl/storage/file/statistics_middleware.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "impl/storage/file/sqlite_client.hpp"
#include "impl/storage/statistic/sqlite_client.hpp"
#include "support/stores.hpp"

namespace dorvane::impl::storage::file {
namespace {

using dorvane::storage::file::File;
namespace stat = dorvane::storage::statistic;

class FileStatisticsTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    statistics = statistic::NewSqlite3Storage(db);
    store = NewStatisticsMiddleware(NewSqlite3Storage(db), statistics, executor);
  }
  void TearDown() override {
    // Queued increments still use the database, so the executor stops before the base class tears
    // down.
    executor.Shutdown();
    StoreTest::TearDown();
  }
  internal::pkg::executor::Executor executor{4};
  std::shared_ptr<stat::Storage> statistics;
  std::shared_ptr<dorvane::storage::file::Storage> store;
};

TEST_F(FileStatisticsTest, FindNotSentFinishesTheUploadStatusByItsRules) {
  // Default becomes finished whether or not files are waiting; processing does so only when none
  // is left. An error status or finished stays as it is.
  struct Case {
    std::string status;
    bool withFiles;
    std::string after;
  } cases[] = {
      {stat::STATUS_DEFAULT, true, stat::STATUS_FINISHED},
      {stat::STATUS_DEFAULT, false, stat::STATUS_FINISHED},
      {stat::STATUS_PROCESSING, false, stat::STATUS_FINISHED},
      {stat::STATUS_PROCESSING, true, stat::STATUS_PROCESSING},
      {stat::STATUS_ERROR_CONNECTION, false, stat::STATUS_ERROR_CONNECTION},
      {stat::STATUS_ERROR_UNKNOWN, false, stat::STATUS_ERROR_UNKNOWN},
      {stat::STATUS_FINISHED, true, stat::STATUS_FINISHED},
  };
  for (const auto& c : cases) {
    // The cases share one database, so the row of an earlier case has to go first.
    exec("DELETE FROM file");
    if (c.withFiles) exec("INSERT INTO file (path, lastIndexed) VALUES ('C:\\a.xml', '2024-05-10T14:03:07Z')");
    ASSERT_FALSE(statistics->SetUploadProcessingStatus(c.status));
    auto [files, err] = store->FindNotSent(10);
    ASSERT_FALSE(err);
    EXPECT_EQ(files.size(), c.withFiles ? 1u : 0u);
    EXPECT_EQ(statistics->Find().value.UploadProcessingStatus, c.after) << c.status << " files=" << c.withFiles;
  }
}

TEST_F(FileStatisticsTest, FailedFindNotSentLeavesTheStatus) {
  exec("DROP TABLE file");
  EXPECT_TRUE(store->FindNotSent(10).err);
  // A successful call would have turned this default status into finished, with or without files.
  EXPECT_EQ(statistics->Find().value.UploadProcessingStatus, stat::STATUS_DEFAULT);
}

TEST_F(FileStatisticsTest, BrokenStatisticStoreNeverFailsTheFileStore) {
  exec("DROP TABLE statistic");
  EXPECT_FALSE(store->Write({"2024-05-10T14:03:07Z", "C:\\a.xml"}));
  auto [files, err] = store->FindNotSent(10);
  EXPECT_FALSE(err);
  EXPECT_EQ(files.size(), 1u);
  // Lets the increment that cannot succeed run to its end inside the test.
  executor.Wait();
}

TEST_F(FileStatisticsTest, EverySuccessfulWriteCountsAndAFailedOneDoesNot) {
  ASSERT_FALSE(store->Write({"2024-05-10T14:03:07Z", "C:\\a.xml"}));
  ASSERT_FALSE(store->Write({"2024-05-10T15:03:07Z", "C:\\a.xml"}));  // a replaced row counts too
  exec("CREATE TRIGGER refuse BEFORE INSERT ON file BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  EXPECT_EQ(store->Write({"2024-05-10T14:03:07Z", "C:\\b.xml"}).Error(), "file.Write: refused");
  executor.Wait();
  // Writes are counted, not rows: the table holds one row for a.xml, yet the total is 2.
  EXPECT_EQ(statistics->Find().value.TotalUnsent, 2);
}

TEST_F(FileStatisticsTest, EveryRowOfASuccessfulBatchCounts) {
  ASSERT_FALSE(store->WriteMany({{"2024-05-10T14:03:07Z", "C:\\a.xml"}, {"2024-05-10T14:03:07Z", "C:\\b.xml"}}));
  exec("CREATE TRIGGER refuse BEFORE INSERT ON file BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  EXPECT_TRUE(store->WriteMany({{"2024-05-10T14:03:07Z", "C:\\c.xml"}}));
  executor.Wait();
  // One call with two rows adds 2, and the refused batch adds nothing.
  EXPECT_EQ(statistics->Find().value.TotalUnsent, 2);
}

TEST_F(FileStatisticsTest, ConcurrentWritesLoseNoIncrement) {
  // As in the service: queued increments share a batch of the database.
  executor.SetGroupRunner(clients::sqlite3::BatchRunner(db, nullptr));
  constexpr int kThreads = 8, kPerThread = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Thread and loop number make each path unique, so no write replaces another and the table
        // must end up with 8 * 25 = 200 rows, the same as the total.
        EXPECT_FALSE(store->Write({"2024-05-10T14:03:07Z", "C:\\" + std::to_string(t) + "\\" + std::to_string(i)}));
      }
    });
  }
  // All writers must be done before Wait, or an increment could be queued after it returns.
  for (auto& th : threads) th.join();
  executor.Wait();
  EXPECT_EQ(statistics->Find().value.TotalUnsent, kThreads * kPerThread);
  EXPECT_EQ(one("SELECT count(*) FROM file"), std::to_string(kThreads * kPerThread));
}

}  // namespace
}  // namespace dorvane::impl::storage::file

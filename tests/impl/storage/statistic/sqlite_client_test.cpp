/*
 * Checks the statistic store, which keeps its counters, statuses and times in a single row. The
 * central rule is the day change: increments add to the stored totals while last_refresh_at is
 * empty or today, but are held back once it is a past day, until ClearLastUpdatedAt brings them
 * in. The tests set the row's date with plain SQL, act through store and compare the columns
 * directly. Missing rows, oversized values and parallel writers are covered as well.
 */
#include "impl/storage/statistic/sqlite_client.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/stores.hpp"

namespace dorvane::impl::storage::statistic {
namespace {

namespace stat = dorvane::storage::statistic;

class StatisticStoreTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    store = NewSqlite3Storage(db);
  }
  // The order is sent, unsent, failed, downloaded, so "6|1|1|7" means 6 sent and 7 downloaded.
  std::string counters() {
    return one("SELECT total_sent, total_unsent, total_indexed_failed, total_downloaded FROM statistic");
  }
  // Gives "1|0" when the date is today's in UTC and "0|1" when it is unset. IS is used because =
  // would yield NULL for an unset date.
  std::string refresh() { return one("SELECT last_refresh_at IS DATE('now'), last_refresh_at IS NULL FROM statistic"); }
  std::shared_ptr<stat::Storage> store;
};

TEST_F(StatisticStoreTest, CountersOnlyGrowWhileNeverRefreshed) {
  const auto activity = [&] {
    return one("SELECT last_sent_at IS NOT NULL, last_downloaded_at IS NOT NULL FROM statistic");
  };
  EXPECT_EQ(activity(), "0|0");
  // Three calls of 2 make the 6 expected below; the argument is an amount, not a new total.
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(store->IncrementSent(2));
  // Sending stamps its own time only; the download time stays unset until IncrementDownloaded
  // runs.
  EXPECT_EQ(activity(), "1|0");
  ASSERT_FALSE(store->IncrementTotalUnsent());
  ASSERT_FALSE(store->IncrementFailed());
  ASSERT_FALSE(store->IncrementDownloaded(7));
  EXPECT_EQ(counters(), "6|1|1|7");
  // The first clear sets the date and keeps the counters.
  ASSERT_FALSE(store->ClearLastUpdatedAt());
  EXPECT_EQ(counters(), "6|1|1|7");
  EXPECT_EQ(refresh(), "1|0");
  // The times of the last success stay through the report's clear.
  EXPECT_EQ(activity(), "1|1");
  EXPECT_EQ(one("SELECT last_sent_at >= DATETIME('now', '-1 minute') FROM statistic"), "1");
}

// At the UTC day change nothing is lost: the unreported figures of the past
// day stay for the first report after midnight, and the counts made since
// then become the new day's once that report is done.
TEST_F(StatisticStoreTest, AfterTheDayChangedTheStoredTotalsWaitForTheReportAndNoCountIsLost) {
  // Puts the row in the state of a day that ended without a report: the date is yesterday's and
  // the totals are still there.
  exec("UPDATE statistic SET last_refresh_at = DATE('now', '-1 day'), total_sent = 50, total_unsent = 5, "
       "total_indexed_failed = 4, total_downloaded = 3");
  // These counts belong to the new day: 3 + 4 = 7 sent, 1 unsent, 1 failed and 2 downloaded. None
  // of them may show in the totals yet.
  ASSERT_FALSE(store->IncrementSent(3));
  ASSERT_FALSE(store->IncrementSent(4));
  ASSERT_FALSE(store->IncrementTotalUnsent());
  ASSERT_FALSE(store->IncrementFailed());
  ASSERT_FALSE(store->IncrementDownloaded(2));
  // What the first report after midnight reads: yesterday's totals.
  auto [s, err] = store->Find();
  ASSERT_FALSE(err) << err.Error();
  EXPECT_EQ(s.TotalSent, 50);
  EXPECT_EQ(s.TotalUnsent, 5);
  EXPECT_EQ(s.TotalFailed, 4);
  EXPECT_EQ(s.TotalDownloaded, 3);
  EXPECT_EQ(counters(), "50|5|4|3");
  // The increments must leave the date alone. If they moved it to today, the next clear would take
  // yesterday's totals for today's and keep them.
  EXPECT_EQ(one("SELECT last_refresh_at = DATE('now', '-1 day') FROM statistic"), "1");

  // After that report, today's counts so far.
  ASSERT_FALSE(store->ClearLastUpdatedAt());
  // The clear replaces 50|5|4|3 with the held-back counts, neither adding them to the old totals
  // nor starting from zero.
  EXPECT_EQ(counters(), "7|1|1|2");
  EXPECT_EQ(refresh(), "1|0");
  ASSERT_FALSE(store->IncrementSent(5));
  // The date is today's by now, so the 5 goes straight onto the total: 7 + 5 = 12.
  EXPECT_EQ(counters(), "12|1|1|2");
  // A second report of the same day keeps them.
  ASSERT_FALSE(store->ClearLastUpdatedAt());
  EXPECT_EQ(counters(), "12|1|1|2");
}

TEST_F(StatisticStoreTest, ClearOnTheSameDayKeepsTheCounters) {
  exec("UPDATE statistic SET last_refresh_at = DATE('now'), total_sent = 50, total_unsent = 5, "
       "total_indexed_failed = 4, total_downloaded = 3");
  ASSERT_FALSE(store->ClearLastUpdatedAt());
  ASSERT_FALSE(store->IncrementFailed());
  // Only the failed count moves, from 4 to 5. A clear that reset the row would have left 0|0|1|0.
  EXPECT_EQ(counters(), "50|5|5|3");
}

TEST_F(StatisticStoreTest, FindReadsTheRowAsStored) {
  const auto t = util::Time{1715360587, 250000000, -3 * 3600};
  ASSERT_FALSE(store->SetLastDocumentUploadedAt(t));
  ASSERT_FALSE(store->SetUploadProcessingStatus(stat::STATUS_ERROR_CONNECTION));
  ASSERT_FALSE(store->SetDownloadProcessingStatus(stat::STATUS_PROCESSING));
  ASSERT_FALSE(store->IncrementSent(2));
  // The stored form has a space between date and time and keeps the offset it was given.
  EXPECT_EQ(one("SELECT last_uploaded_at, upload_processing_status FROM statistic"),
            "2024-05-10 14:03:07.25-03:00|STATUS_ERROR_CONNECTION");

  auto [s, err] = store->Find();
  ASSERT_FALSE(err) << err.Error();
  ASSERT_TRUE(s.LastDocumentUploadedAt);
  // Equal compares the moments, so the check does not depend on how the offset is held after
  // reading.
  EXPECT_TRUE(s.LastDocumentUploadedAt->Equal(t));
  EXPECT_EQ(s.UploadProcessingStatus, "STATUS_ERROR_CONNECTION");
  EXPECT_EQ(s.DownloadProcessingStatus, "STATUS_PROCESSING");
  EXPECT_EQ(s.TotalSent, 2);

  ASSERT_FALSE(store->SetLastDocumentUploadedAt(std::nullopt));
  // An empty optional has to be stored as NULL, which Find then reads back as empty.
  EXPECT_EQ(one("SELECT last_uploaded_at FROM statistic"), "NULL");
  EXPECT_FALSE(store->Find().value.LastDocumentUploadedAt);
}

// An update that matches no row is not an error, and the store does not insert one in its place.
// Find gives a default Statistic.
TEST_F(StatisticStoreTest, WithoutARowFindIsEmptyAndUpdatesChangeNothing) {
  exec("DELETE FROM statistic");
  auto [s, err] = store->Find();
  EXPECT_FALSE(err);
  EXPECT_EQ(s, stat::Statistic{});
  EXPECT_FALSE(store->IncrementSent(1));
  EXPECT_FALSE(store->ClearLastUpdatedAt());
  EXPECT_EQ(one("SELECT count(*) FROM statistic"), "0");
}

TEST_F(StatisticStoreTest, CounterBeyondThirtyTwoBitsFailsFind) {
  // SQLite stores this without trouble, but it is above 2147483647, the largest signed 32-bit
  // value. Cut to 32 bits it would read as -1294967296, so Find has to fail instead.
  exec("UPDATE statistic SET total_sent = 3000000000");
  auto [s, err] = store->Find();
  EXPECT_EQ(err.Error().rfind("statistic.Find: ", 0), 0u) << err.Error();
  // On failure the value is the default one, not a row filled in halfway.
  EXPECT_EQ(s, stat::Statistic{});
}

TEST_F(StatisticStoreTest, FailedUpdateCarriesItsOperationName) {
  // With the table gone under its name, each statement below fails in the database.
  exec("ALTER TABLE statistic RENAME TO gone");
  EXPECT_EQ(store->IncrementSent(1).Error().rfind("statistic.IncrementSent: ", 0), 0u);
  EXPECT_EQ(store->ClearLastUpdatedAt().Error().rfind("statistic.ClearLastUpdatedAt: ", 0), 0u);
  EXPECT_EQ(store->Find().err.Error().rfind("statistic.Find: ", 0), 0u);
}

// Increments from several threads must each add to the latest total. If a store read the value and
// wrote it back in separate steps, two threads could start from the same number and one addition
// would vanish.
TEST_F(StatisticStoreTest, ConcurrentIncrementsLoseNothing) {
  constexpr int kThreads = 8, kPerThread = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kPerThread; ++i) {
        EXPECT_FALSE(store->IncrementSent(2));
        EXPECT_FALSE(store->IncrementTotalUnsent());
      }
    });
  }
  // All threads have to finish before the totals are read, and a thread still joinable when the
  // vector is destroyed would end the program.
  for (auto& th : threads) th.join();
  auto [s, err] = store->Find();
  ASSERT_FALSE(err);
  // 2 * 8 * 40 = 640 sent, and 8 * 40 = 320 unsent below.
  EXPECT_EQ(s.TotalSent, 2 * kThreads * kPerThread);
  EXPECT_EQ(s.TotalUnsent, kThreads * kPerThread);
}

}  // namespace
}  // namespace dorvane::impl::storage::statistic

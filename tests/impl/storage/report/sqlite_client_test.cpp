/*
 * Checks the SQLite report store: how it orders and limits its reads, how it refuses a duplicate
 * and how it undoes a failed removal. Reports go in and out through store, while exec plants rows
 * or triggers that the store would not write itself and one counts what is left. The JSON form of
 * a report is tested apart, without a database.
 */
#include "impl/storage/report/sqlite_client.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "support/stores.hpp"

namespace dorvane::impl::storage::report {
namespace {

using dorvane::storage::report::Report;

class ReportStoreTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // Needs the db that the base SetUp has just provided.
    store = NewSqlite3Storage(db);
  }
  std::shared_ptr<dorvane::storage::report::Storage> store;
};

TEST_F(ReportStoreTest, OneHundredOldestFirstThenTheRest) {
  const util::Time base{1715360587, 0, -3 * 3600};
  std::vector<Report> all;
  for (int i = 0; i < 150; ++i) {
    // Written out of order; the moments differ by whole and fractional seconds.
    int k = (i * 7) % 150;
    all.push_back({base.Add(std::chrono::milliseconds(1500 * k)), "C:\\" + std::to_string(k) + ".xml", "motivo"});
  }
  for (const auto& r : all) ASSERT_FALSE(store->Write(r));
  // No two moments are equal, so there is just one right order to compare with.
  std::sort(all.begin(), all.end(), [](const Report& a, const Report& b) { return a.Datetime.Before(b.Datetime); });

  auto [first, err] = store->FindAllOrdered();
  ASSERT_FALSE(err) << err.Error();
  ASSERT_EQ(first.size(), 100u);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), all.begin()));
  // A read gives at most 100 reports, so the other 50 come into view only after these are removed.
  ASSERT_FALSE(store->Remove(first));

  auto [rest, err2] = store->FindAllOrdered();
  ASSERT_FALSE(err2);
  ASSERT_EQ(rest.size(), 50u);
  EXPECT_TRUE(std::equal(rest.begin(), rest.end(), all.begin() + 100));
}

TEST_F(ReportStoreTest, SecondReportForAPathIsRefusedAndTheFirstStays) {
  const Report first{util::Time{1715360587, 0, 0}, "C:\\a.xml", "primeiro"};
  ASSERT_FALSE(store->Write(first));
  auto err = store->Write({util::Time{1715360999, 0, 0}, "C:\\a.xml", "segundo"});
  EXPECT_EQ(err.Error().rfind("report.Write: UNIQUE constraint failed", 0), 0u) << err.Error();
  // The whole first report is compared, so neither its time nor its reason may have been
  // overwritten by the refused one.
  EXPECT_EQ(store->FindAllOrdered().value, std::vector<Report>{first});
}

TEST_F(ReportStoreTest, RemoveIsAllOrNothingAndAnEmptyListChangesNothing) {
  ASSERT_FALSE(store->Write({util::Time{1, 0, 0}, "C:\\a.xml", "x"}));
  ASSERT_FALSE(store->Write({util::Time{2, 0, 0}, "C:\\b.xml", "x"}));
  EXPECT_FALSE(store->Remove({}));
  // Makes the deletion of b.xml fail while a.xml could still be deleted.
  exec("CREATE TRIGGER refuse BEFORE DELETE ON error_report WHEN old.path = 'C:\\b.xml' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  auto all = store->FindAllOrdered().value;
  EXPECT_EQ(store->Remove(all).Error(), "report.Remove: refused");
  // Still 2: the removal of a.xml was undone along with the refused one.
  EXPECT_EQ(one("SELECT count(*) FROM error_report"), "2");
}

TEST_F(ReportStoreTest, UnreadableStoredTimeBecomesTheZeroTime) {
  exec("INSERT INTO error_report (path, datetime, reason) VALUES ('C:\\a.xml', 'ontem', 'x')");
  auto [reports, err] = store->FindAllOrdered();
  ASSERT_FALSE(err);
  ASSERT_EQ(reports.size(), 1u);
  // The row is kept and returned with a zero time; one bad value does not fail the whole read.
  EXPECT_TRUE(reports[0].Datetime.IsZero());
}

TEST(ReportJSON, LogsAsAnObjectWithItsThreeMembers) {
  nlohmann::json j = Report{util::Time{1715360587, 250000000, -3 * 3600}, "C:\\a.xml", "motivo"};
  // 250000000 nanoseconds become .25 with the trailing zeros dropped, and -3 * 3600 seconds become
  // -03:00.
  EXPECT_EQ(j.dump(), R"({"Datetime":"2024-05-10T14:03:07.25-03:00","Path":"C:\\a.xml","Reason":"motivo"})");
}

}  // namespace
}  // namespace dorvane::impl::storage::report

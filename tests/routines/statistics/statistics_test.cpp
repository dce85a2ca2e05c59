/*
 * Runs single passes of the statistics routine against a test server that records requests, then
 * checks both the form that was sent and what is left in the statistic store. SetUp stores three
 * sent documents and an upload time, and each test scripts the server's answer before it calls
 * pass(). Their common subject is when the stored upload time may be cleared: after an accepted
 * report, and only if it is still the time that was reported.
 */
#include "routines/statistics/statistics.hpp"

#include <gtest/gtest.h>

#include "impl/services/statistic/statistic.hpp"
#include "support/reporting_fixture.hpp"

namespace dorvane::routines::statistics {
namespace {

using testing::Answer;
using testing::RecordedRequest;
namespace http = impl::clients::http;

const char* kPath = "/api/v2/client/statistics";
// This is 17:03:07 UTC, so the offset of minus three hours gives the 14:03:07-03:00 expected in
// the form. The quarter second does not appear there.
const util::Time kUploaded{1715360587, 250000000, -3 * 3600};

class StatisticsRoutineTest : public ::testing::Test, protected testing::ReportingFixture {
 protected:
  void SetUp() override {
    Update([&](auto& c) {
      c.Authenticated = true;
      c.StatisticChecker.Endpoint = srv.URL(kPath);
      c.Upload.Folders = {"/srv/notas"};
    });
    ASSERT_FALSE(statistics->IncrementSent(3));
    ASSERT_FALSE(statistics->SetLastDocumentUploadedAt(kUploaded));
  }
  // Client and routine are built anew on each call, so what a second pass knows of the first comes
  // from the fixture's stores.
  error pass() {
    auto client = impl::services::statistic::NewClient(configs, "1.2.0",
                                                       std::make_shared<http::Client>(std::chrono::seconds(5)));
    return NewRoutine(client, configs, statistics, files, log.logger->Base())->start(Cfg());
  }
  // The marker tells a field that was not sent from one sent empty.
  std::string field(const RecordedRequest& r, const std::string& name) {
    for (const auto& [k, v] : r.Form()) {
      if (k == name) return v;
    }
    return "<none>";
  }
};

TEST_F(StatisticsRoutineTest, AcceptedReportClearsTheLastUploadTimeOnce) {
  srv.On("POST", kPath, Answer{204, ""});
  ASSERT_FALSE(pass());
  EXPECT_FALSE(Stats().LastDocumentUploadedAt.has_value());
  EXPECT_EQ(Stats().TotalSent, 3);  // the day's counters are not reset
  ASSERT_FALSE(pass());

  auto reqs = srv.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(field(reqs[0], "lastUploadedAt"), "2024-05-10T14:03:07-03:00");
  EXPECT_EQ(field(reqs[0], "uploadTotalSent"), "3");
  EXPECT_EQ(field(reqs[0], "uploadFolders[]"), "/srv/notas");
  EXPECT_EQ(field(reqs[1], "lastUploadedAt"), "<none>");
  EXPECT_EQ(field(reqs[1], "uploadTotalSent"), "3");
}

// Even a 200 counts as a refusal, so the upload time stays for a later report.
TEST_F(StatisticsRoutineTest, RefusedReportClearsNothing) {
  srv.On("POST", kPath, Answer{200, ""});
  auto err = pass();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Error(),
            "statisticsRoutine.start: statisticsRoutine.sendRequest: statistic.Send: statistic send request returned "
            "an unknown error code: 200 and content: ");
  ASSERT_TRUE(Stats().LastDocumentUploadedAt.has_value());
  EXPECT_TRUE(Stats().LastDocumentUploadedAt->Equal(kUploaded));
}

TEST_F(StatisticsRoutineTest, BatchUploadedDuringTheReportKeepsItsTime) {
  const util::Time later = kUploaded.Add(std::chrono::seconds(90));
  srv.On("POST", kPath, [&](const RecordedRequest&) {
    // EXPECT is needed here: ASSERT returns without a value, which a lambda returning an Answer
    // cannot do.
    EXPECT_FALSE(statistics->SetLastDocumentUploadedAt(later));  // the uploader, meanwhile
    return Answer{204, ""};
  });
  ASSERT_FALSE(pass());
  ASSERT_TRUE(Stats().LastDocumentUploadedAt.has_value());
  EXPECT_TRUE(Stats().LastDocumentUploadedAt->Equal(later));

  // The same instant in another zone is the value reported: cleared.
  ASSERT_FALSE(statistics->ClearLastDocumentUploadedAt(later.UTC()));
  EXPECT_FALSE(Stats().LastDocumentUploadedAt.has_value());
}

}  // namespace
}  // namespace dorvane::routines::statistics

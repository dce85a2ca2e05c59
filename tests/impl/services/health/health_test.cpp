/*
 * Runs a health client against a local test server to check what a ping returns and what it does
 * to the stored upload and download statuses. The tests wrap the client in the statistics
 * decorator, so each ping goes through it and its effect is read back from the store. Two tests
 * drive the routine on top of that client, one for a single pass and one for the whole loop with a
 * replaced sleep.
 */
#include "impl/services/health/health.hpp"

#include <gtest/gtest.h>

#include "routines/health/health.hpp"
#include "support/reporting_fixture.hpp"

namespace dorvane::impl::services::health {

namespace api = dorvane::services::health;
namespace {

using testing::Answer;
namespace stat = dorvane::storage::statistic;

const char* kPath = "/api/v1/client/health-check";

class HealthTest : public ::testing::Test, protected testing::ReportingFixture {
 protected:
  std::shared_ptr<api::Service> decorated(const std::string& url) {
    auto [c, err] = NewClient(configs, url, std::chrono::seconds(5));
    // EXPECT, not ASSERT: a fatal assertion returns without a value, which this non-void helper
    // cannot do.
    EXPECT_FALSE(err) << err.Error();
    return NewStatisticsMiddleware(c, statistics);
  }
  void setStatuses(const std::string& up, const std::string& down) {
    ASSERT_FALSE(statistics->SetUploadProcessingStatus(up));
    ASSERT_FALSE(statistics->SetDownloadProcessingStatus(down));
  }
  std::pair<std::string, std::string> statuses() {
    auto s = Stats();
    return {s.UploadProcessingStatus, s.DownloadProcessingStatus};
  }
};

TEST_F(HealthTest, AnswerOtherThan204FailsTheRoutinePassWithStatusAndBody) {
  srv.On("GET", kPath, Answer{200, ""});
  auto r = routines::health::NewRoutine(decorated(srv.URL(kPath)), configs, log.logger->Base());
  auto err = r->start();
  ASSERT_TRUE(err);
  // The answer's body is empty, so the expected text ends right after "content: ".
  EXPECT_EQ(err.Error(),
            "healthRoutine.start: healthRoutine.sendRequest: health.Ping: health check returned an unknown error "
            "code: 200 and content: ");
  auto req = srv.Requests().at(0);
  EXPECT_EQ(req.method, "GET");
}

// The steps share one store, so their order matters: the refused connection marks both statuses,
// the 500 leaves the marks, and the 204 resets them to the default.
TEST_F(HealthTest, ConnectionStateFollowsThePings) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(testing::ClosedPort()) + kPath;
  setStatuses(stat::STATUS_PROCESSING, stat::STATUS_FINISHED);
  EXPECT_TRUE(stat::IsNetworkError(decorated(closed)->Ping()));
  EXPECT_EQ(statuses(), std::make_pair(std::string(stat::STATUS_ERROR_CONNECTION), std::string(stat::STATUS_ERROR_CONNECTION)));

  srv.On("GET", kPath, Answer{500, "down"});
  EXPECT_TRUE(decorated(srv.URL(kPath))->Ping());  // an answer, not a network problem: unchanged
  EXPECT_EQ(statuses().first, stat::STATUS_ERROR_CONNECTION);

  srv.On("GET", kPath, Answer{204, ""});
  EXPECT_FALSE(decorated(srv.URL(kPath))->Ping());
  EXPECT_EQ(statuses(), std::make_pair(std::string(stat::STATUS_DEFAULT), std::string(stat::STATUS_DEFAULT)));

  // Only a connection mark is cleared.
  setStatuses(stat::STATUS_ERROR_UNKNOWN, stat::STATUS_ERROR_CONNECTION);
  // Upload holds an unknown error and stays as it is, while download holds the connection mark and
  // returns to the default.
  EXPECT_FALSE(decorated(srv.URL(kPath))->Ping());
  EXPECT_EQ(statuses(), std::make_pair(std::string(stat::STATUS_ERROR_UNKNOWN), std::string(stat::STATUS_DEFAULT)));
}

TEST_F(HealthTest, RefusesEmptyAndMalformedEndpoints) {
  EXPECT_EQ(NewClient(configs, "", std::chrono::seconds(1)).err.Error(), "empty base URL");
  EXPECT_TRUE(NewClient(configs, "::nope", std::chrono::seconds(1)).err);
}

TEST_F(HealthTest, UnauthenticatedClientIsWarnedAboutEachIntervalWithoutARequest) {
  std::stop_source stop;
  int waits = 0;
  routines::loop::LoopOptions loop;
  // Replaces the real wait, so the test takes no five minutes. The second call requests the stop;
  // with one warning expected, the order is wait, warning, wait, end.
  loop.sleep = [&](util::Duration d) {
    EXPECT_EQ(d, std::chrono::minutes(5));
    if (++waits == 2) stop.request_stop();
  };
  loop.stop = stop.get_token();
  // A ping would succeed here and be recorded, so the empty request list shows that none was sent.
  srv.On("GET", kPath, Answer{204, ""});
  routines::health::NewRoutine(decorated(srv.URL(kPath)), configs, log.logger->Base(), loop)->Start();
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Starting health routine...", "The client is not authenticated"}));
  EXPECT_TRUE(srv.Requests().empty());
}

}  // namespace
}  // namespace dorvane::impl::services::health

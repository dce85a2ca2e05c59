/*
 * Runs the remote configuration routine against a test server with scripted answers, then checks
 * the stored configuration, the waits asked for and the log records. SetUp must come first: it
 * writes the endpoint and stores the token that the request carries.
 */
#include "routines/customcfg/customcfg.hpp"

#include <gtest/gtest.h>

#include "impl/services/customcfg/customcfg.hpp"
#include "support/reporting_fixture.hpp"

namespace dorvane::routines::customcfg {
namespace {

using testing::Answer;
using namespace std::chrono_literals;

const char* kPath = "/api/v2/client/config";

class CustomCfgRoutineTest : public ::testing::Test, protected testing::ReportingFixture {
 protected:
  void SetUp() override {
    // The remote configuration's address comes from config.json, never from
    // the stored row.
    tmp.Write("config.json", R"({"ConfigChecker":{"Endpoint":")" + srv.URL(kPath) + R"("}})");
    Update([](auto& c) {
      c.Authenticated = true;
      c.Authentication.AuthToken = "tok";
    });
  }
  std::shared_ptr<routine> newRoutine(routines::loop::LoopOptions loop = {}) {
    return NewRoutine(impl::services::customcfg::NewClient(10s, log.logger->Base()), configs, log.logger->Base(),
                      std::move(loop));
  }
};

TEST_F(CustomCfgRoutineTest, NewIntervalIsUsedFromTheNextWaitOnAndTheFinishRecordShowsTheOldOne) {
  srv.On("GET", kPath, Answer{200, R"({"Data":{"ConfigChecker":{"Interval":"2h"},"Upload":{"Interval":"30s"}}})"});
  std::vector<util::Duration> waits;
  std::stop_source stop;
  routines::loop::LoopOptions loop;
  // Replaces the real wait, so hours pass at once. The second request for a wait ends the loop,
  // which leaves exactly one pass between the two.
  loop.sleep = [&](util::Duration d) {
    waits.push_back(d);
    if (waits.size() == 2) stop.request_stop();
  };
  loop.stop = stop.get_token();
  newRoutine(loop)->Start();

  // The first wait uses the interval in force before the fetch, 4h; the 2h from the answer applies
  // from the second. The finish record below still shows 4h0m0s.
  EXPECT_EQ(waits, (std::vector<util::Duration>{4h, 2h}));
  EXPECT_EQ(Cfg().Upload.Interval, 30s);
  EXPECT_EQ(srv.Requests().at(0).Header("Authorization-Token"), "tok");
  auto recs = log.hook->Records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[1].Message, "Finished getting custom config routine");
  EXPECT_EQ(recs[1].Field("interval")->Str(), "4h0m0s");
  EXPECT_EQ(recs[1].Field("api_endpoint")->Str(), srv.URL(kPath));
}

TEST_F(CustomCfgRoutineTest, RefusedCredentialKeepsTheStoredRecord) {
  srv.On("GET", kPath, Answer{401, ""});
  const auto before = Cfg();
  // Calls a single pass directly, without the loop, so its error can be examined.
  auto err = newRoutine()->start();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Error(), "customcfgRoutine.start: customcfg.GetCustom: unauthorized credential");
  EXPECT_EQ(errors::GetRootError(err).Error(), "unauthorized credential");
  // The whole record is compared, so a refused token must change nothing at all.
  EXPECT_EQ(Cfg(), before);
  EXPECT_TRUE(Cfg().Authenticated);
}

}  // namespace
}  // namespace dorvane::routines::customcfg

/*
 * Checks how a remote answer is merged into the local configuration record. Each case starts from
 * the same local record, serves a JSON answer from a test server and compares the whole resulting
 * record, so an unexpected change in another field also fails. Unusable members are skipped one by
 * one and logged, while a failed request or an unreadable answer gives back the record as it was.
 */
#include "impl/services/customcfg/customcfg.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "impl/logging/memory_hook.hpp"
#include "storage/statistic/statistic.hpp"
#include "support/http_server.hpp"

namespace dorvane::impl::services::customcfg {
namespace {

using dorvane::storage::config::Config;
using testing::Answer;
using namespace std::chrono_literals;
namespace http = clients::http;

const char* kPath = "/api/v2/client/config";

class CustomCfgClientTest : public ::testing::Test {
 protected:
  void SetUp() override { http::GlobalInit(); }
  // The client takes its address from the record it is given, so the record itself must point at
  // the test server. The answers are merged over these defaults.
  Config local() {
    Config c = dorvane::storage::config::NewConfig();
    c.ConfigChecker.Endpoint = srv.URL(kPath);
    return c;
  }
  errors::Result<Config> get(const Config& cfg) {
    // The client logs through the capturing logger, which is how a test can later read the
    // warnings from its hook.
    return NewClient(std::make_shared<http::Client>(5s), log.logger->Base())->GetCustom(cfg);
  }
  // The record that an answer with this Data gives, from local().
  Config merged(const std::string& data) {
    srv.On("GET", kPath, Answer{200, R"({"Data":)" + data + "}"});
    auto [cfg, err] = get(local());
    EXPECT_FALSE(err) << data << ": " << err.Error();
    return cfg;
  }

  testing::TestServer srv;
  logging::CapturingLogger log = logging::NewCapturingLogger();
};

TEST_F(CustomCfgClientTest, OnlyTheAnswersUsableMembersChangeTheRecord) {
  struct Case {
    const char* data;
    // Edits a copy of the local record into the expected one. An empty body means that the answer
    // must change nothing.
    std::function<void(Config&)> want;  // applied to local()
  } cases[] = {
      {R"({"upload":{"interval":"30s"}})", [](Config& c) { c.Upload.Interval = 30s; }},
      {R"({"Upload":{"Interval":"soon","Timeout":""},"Indexing":{"Interval":"1h30m"}})",
       [](Config& c) { c.Indexing.Interval = 90min; }},
      // Zero or negative waits and limits would spin or refuse everything.
      {R"({"ConfigChecker":{"Interval":"0s","Timeout":"-5m"},"Upload":{"MaxFilesToUpload":-1}})", [](Config&) {}},
      {R"({"Upload":{"MaxFilesToUpload":0}})", [](Config&) {}},
      {R"({"Upload":{"MaxFilesToUpload":25},"Indexing":{"XMLMaxSizeInMb":5,"ZIPMaxSizeInMb":-50}})",
       [](Config& c) {
         // Each member is judged alone: the negative ZIP limit in the same object is dropped, and
         // the two good limits still apply.
         c.Upload.MaxFilesToUpload = 25;
         c.Indexing.XMLMaxSizeInMb = 5;
       }},
      {R"({"HealthChecker":{"Endpoint":"https://h.example/v2/health","APIVersion":"v2"}})", [](Config&) {}},
      {R"({"HealthChecker":{"Endpoint":"https://h.example/health","APIVersion":"v1"},)"
       R"("Authentication":{"Endpoint":"https://a.example/auth","APIVersion":"v1"},)"
       R"("ErrorReport":{"Endpoint":"https://r.example/rep","APIVersion":"v1","MaxErrorsPerFile":500},)"
       R"("Download":{"Search":{"Endpoint":"https://d.example/s","APIVersion":"v1"},)"
       R"("Remove":{"Endpoint":"https://d.example/r","APIVersion":"v1"},)"
       R"("Permission":{"Endpoint":"https://d.example/p","APIVersion":"v1","Timeout":"5s"}}})",
       [](Config& c) {
         // An endpoint is taken together with its APIVersion: v1 is accepted here, while the same
         // checker offered as v2 in the row above changes nothing. Download.Remove is offered as
         // v1 too, yet it is missing from the expected changes because it must keep its local
         // endpoint.
         c.HealthChecker.Endpoint = "https://h.example/health";
         c.Authentication.Endpoint = "https://a.example/auth";
         c.ErrorReport.Endpoint = "https://r.example/rep";
         // The two sides name this limit differently: MaxErrorsPerFile in the answer sets
         // MaxRowsPerReport in the record.
         c.ErrorReport.MaxRowsPerReport = 500;
         c.Download.Search.Endpoint = "https://d.example/s";
         c.Download.Permission.Endpoint = "https://d.example/p";
         c.Download.Permission.Timeout = 5s;
       }},
      {R"({"Statistics":{"Endpoint":"file:///etc/passwd","APIVersion":"v2"},)"
       R"("Upload":{"Endpoint":"not a url","APIVersion":"v1"}})",
       [](Config&) {}},
      {R"({"Authentication":{"AccountID":null,"AccountantID":7}})", [](Config& c) { c.Authentication.AccountantID = 7; }},
      {R"({"Authentication":{"AccountID":42}})", [](Config& c) { c.Authentication.AccountID = 42; }},
      {R"({"Logging":{"File":{"Filename":"../../etc/cron.d/x","MaxBackups":3},"Logstash":{"BatchSize":50}}})",
       [](Config& c) {
         // The path climbing out of the folder is refused, but its neighbour MaxBackups in the
         // same File object is still applied.
         c.Logging.File.MaxBackups = 3;
         c.Logging.Logstash.BatchSize = 50;
       }},
      // A wait beyond a day, or one that would overflow, is refused like a
      // zero one: it would silence its routine for good.
      {R"({"ConfigChecker":{"Interval":"1000000h","Timeout":"24h0m1s"},"Upload":{"Interval":"2562047h47m16s"},)"
       R"("Indexing":{"Interval":"24h"}})",
       [](Config& c) { c.Indexing.Interval = 24h; }},
      // Only a plain name that is none of the service's own files, in logs/.
      {R"({"Logging":{"File":{"Filename":"config.json"}}})", [](Config&) {}},
      {R"({"Logging":{"File":{"Filename":"db"}}})", [](Config&) {}},
      {R"({"Logging":{"File":{"Filename":"db-wal"}}})", [](Config&) {}},
      {R"({"Logging":{"File":{"Filename":"."}}})", [](Config&) {}},
      {R"({"Logging":{"File":{"Filename":"logs"}}})", [](Config&) {}},
      {R"({"Logging":{"File":{"Filename":"logs/bootstrap.log"}}})", [](Config&) {}},
      {R"({"Logging":{"File":{"Filename":"logs/sub/x.log"}}})", [](Config&) {}},
      {R"({"Logging":{"File":{"Filename":"servico.log"}}})",
       [](Config& c) { c.Logging.File.Filename = "logs/servico.log"; }},
      {R"({"Logging":{"File":{"Filename":"logs/other.log"},"Logstash":{"Endpoint":"https://l.example"}}})",
       [](Config& c) {
         // A name already under logs/ is kept as it is, whereas the bare servico.log in the row
         // above gains the prefix.
         c.Logging.File.Filename = "logs/other.log";
         c.Logging.Logstash.Endpoint = "https://l.example";
       }},
  };
  for (const auto& c : cases) {
    Config want = local();
    // The link differs from the other members: absence clears it instead of keeping the local
    // value, so each expected record needs this before its own edit.
    want.Client.WebDetailLink = "";  // a missing link empties the field
    c.want(want);
    EXPECT_EQ(merged(c.data), want) << c.data;
  }
  EXPECT_EQ(merged(R"({"ClientDetailLink":"https://portal.example/c/1"})").Client.WebDetailLink,
            "https://portal.example/c/1");
}

// Refusing a member does not fail the call, so a warning is the trace it leaves. The full path
// from Data downwards tells apart members that share a name, such as the several Interval fields.
TEST_F(CustomCfgClientTest, RefusedMembersAreLoggedByName) {
  merged(R"({"ConfigChecker":{"Interval":"-1h"},"Logging":{"File":{"Filename":"/var/x.log"}}})");
  std::vector<std::string> members;
  for (const auto& r : log.hook->Records()) {
    EXPECT_EQ(r.Level, logging::Level::Warning);
    members.push_back(r.Field("member")->Str());
  }
  // Comparing the whole list also fixes the order and shows that nothing else was logged.
  EXPECT_EQ(members, (std::vector<std::string>{"Data.ConfigChecker.Interval", "Data.Logging.File.Filename"}));
}

TEST_F(CustomCfgClientTest, FailuresReturnTheRecordUnchanged) {
  // The last row sends a number where a duration text is expected. That wrong JSON type fails the
  // whole answer, unlike the text "soon" above, which costs just its own member.
  struct Case {
    Answer answer;
    std::string want;
    // Zero means that the HTTP status on the error record is not checked.
    int status;
  } cases[] = {
      {{401, "{}"}, "customcfg.GetCustom: unauthorized credential", 401},
      {{503, "maintenance"}, "customcfg.GetCustom: request returned a HTTP status code error: 503 and content: maintenance", 0},
      {{200, "[1,2"}, "customcfg.GetCustom: customcfg.parseResponse: ", 0},
      {{200, R"({"Data":{"Upload":{"Interval":30}}})"}, "customcfg.GetCustom: customcfg.parseResponse: ", 0},
  };
  for (const auto& c : cases) {
    srv.On("GET", kPath, c.answer);
    auto [cfg, err] = get(local());
    ASSERT_TRUE(err) << c.answer.body;
    EXPECT_EQ(err.Error().rfind(c.want, 0), 0u) << err.Error();
    // Both bodies served with status 200 are unreadable, and the error must quote them after the
    // decoder's message.
    if (c.answer.status == 200) {
      EXPECT_NE(err.Error().find(": failed to unmarshal http response: " + c.answer.body), std::string::npos);
    }
    if (c.status) {
      EXPECT_EQ(err.Record()->HTTPStatus.Int(), c.status);
    }
    // The caller can go on using the returned record after a failure. Even the detail link, which
    // a successful answer without one clears, is untouched.
    EXPECT_EQ(cfg, local());
  }

  Config noEndpoint = local();
  noEndpoint.ConfigChecker.Endpoint = "";
  // Taken after the requests of the loop above, so an equal count afterwards proves that the empty
  // endpoint was caught before anything was sent.
  const size_t before = srv.Requests().size();
  auto [cfg, err] = get(noEndpoint);
  EXPECT_EQ(err.Error(), "customcfg.GetCustom: empty base URL");
  EXPECT_EQ(srv.Requests().size(), before);

  noEndpoint.ConfigChecker.Endpoint = "http://127.0.0.1:" + std::to_string(testing::ClosedPort());
  EXPECT_TRUE(dorvane::storage::statistic::IsNetworkError(get(noEndpoint).err));
}

}  // namespace
}  // namespace dorvane::impl::services::customcfg

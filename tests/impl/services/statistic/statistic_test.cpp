#include "impl/services/statistic/statistic.hpp"

#include <gtest/gtest.h>

#include "platform/platform.hpp"
#include "support/reporting_fixture.hpp"

namespace dorvane::impl::services::statistic {

namespace api = dorvane::services::statistic;
namespace {

using testing::Answer;
namespace http = clients::http;

const char* kPath = "/api/v2/client/statistics";

class StatisticClientTest : public ::testing::Test, protected testing::ReportingFixture {
 protected:
  std::shared_ptr<api::Service> newClient(std::string version = "") {
    return NewClient(configs, std::move(version), std::make_shared<http::Client>(std::chrono::seconds(5)));
  }
  std::string host() const {
    auto h = platform::Hostname();
    return h.err ? std::string() : http::QueryEscape(h.value);
  }
};

TEST_F(StatisticClientTest, SendsTheFormSortedByNameWithItsHeaders) {
  Update([&](auto& c) { c.StatisticChecker.Endpoint = srv.URL(kPath); });
  srv.On("POST", kPath, Answer{204, ""});
  api::Request req;
  req.UploadFolders = {"C:\\Meus Documentos", "D:\\XML"};
  req.TotalSent = 12;
  ASSERT_FALSE(newClient()->Send(req));

  // A token, a last-upload time (its fraction dropped, its offset kept) and
  // a negative count; the endpoint is read again at this send.
  Update([&](auto& c) { c.StatisticChecker.Endpoint = srv.URL("/other"); });
  srv.On("POST", "/other", Answer{204, ""});
  req = {};
  req.Token = "tok";
  req.DownloadFolder = "/srv/baixados";
  req.LastUploadedAt = util::Time{1715360587, 250000000, -3 * 3600};  // 2024-05-10 14:03:07.25 -03:00
  req.TotalFailed = -1;
  ASSERT_FALSE(newClient("2.0.1")->Send(req));

  auto reqs = srv.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, kPath);
  EXPECT_EQ(reqs[0].body, "computerName=" + host() +
                              "&downloadFolder=&uploadFolders%5B%5D=C%3A%5CMeus+Documentos"
                              "&uploadFolders%5B%5D=D%3A%5CXML&uploadTotalFailed=0&uploadTotalSent=12");
  EXPECT_EQ(reqs[0].Header("Client-Version"), "1.1.5");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/x-www-form-urlencoded");

  EXPECT_EQ(reqs[1].path, "/other");
  EXPECT_EQ(reqs[1].body, "computerName=" + host() +
                              "&downloadFolder=%2Fsrv%2Fbaixados&lastUploadedAt=2024-05-10T14%3A03%3A07-03%3A00"
                              "&uploadTotalFailed=-1&uploadTotalSent=0");
  EXPECT_EQ(reqs[1].Header("Client-Version"), "2.0.1");
  EXPECT_EQ(reqs[1].Header("Authorization-Token"), "tok");
}

TEST_F(StatisticClientTest, Failures) {
  srv.On("POST", kPath, Answer{200, "{\"ok\":true}"});
  struct Case {
    std::string endpoint, want;
  } cases[] = {
      {"", "statistic.Send: empty base URL"},
      {srv.URL(kPath), "statistic.Send: statistic send request returned an unknown error code: 200 and content: {\"ok\":true}"},
      {"not a url", "statistic.Send: "},
  };
  // An empty endpoint in the stored row does not replace the loaded one, so
  // the empty one comes from config.json.
  tmp.Write("config.json", R"({"StatisticChecker":{"Endpoint":""}})");
  for (const auto& c : cases) {
    Update([&](auto& cfg) { cfg.StatisticChecker.Endpoint = c.endpoint; });
    auto err = newClient()->Send({});
    ASSERT_TRUE(err) << c.endpoint;
    EXPECT_EQ(err.Error().rfind(c.want, 0), 0u) << err.Error();
    EXPECT_FALSE(dorvane::storage::statistic::IsNetworkError(err)) << c.endpoint;
  }
  EXPECT_EQ(srv.Requests().size(), 1u);

  Update([&](auto& cfg) {
    cfg.StatisticChecker.Endpoint = "http://127.0.0.1:" + std::to_string(testing::ClosedPort());
  });
  EXPECT_TRUE(dorvane::storage::statistic::IsNetworkError(newClient()->Send({})));
}

}  // namespace
}  // namespace dorvane::impl::services::statistic

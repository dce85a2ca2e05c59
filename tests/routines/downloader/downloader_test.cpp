#include "routines/downloader/downloader.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>

#include "impl/services/download/download.hpp"
#include "impl/services/download/filesystem_client.hpp"
#include "impl/services/download/statistics_middleware.hpp"
#include "impl/services/download/wire.hpp"
#include "impl/services/stores_fixture.hpp"
#include "routines/config_store_fixture.hpp"
#include "support/http_server.hpp"

namespace dorvane::routines::downloader {
namespace {

using testing_support::Answer;
using testing_support::TestServer;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kFetch = "/api/v1/download";
const std::string kRemove = "/api/v2/download/remove";

TEST(BackoffPolicyTest, TableAndJitterBounds) {
  auto low = [](int64_t) { return int64_t{0}; };
  auto high = [](int64_t n) { return n - 1; };
  struct Case {
    util::Duration interval;
    std::vector<int64_t> table;
  } cases[] = {
      {10s, {10, 20, 40, 80, 160, 320}},
      {1900ms, {1, 2, 4, 8, 16, 32}},
      {999ms, {0, 0, 0, 0, 0, 0}},
      {-10s, {-10, -20, -40, -80, -160, -320}},
  };
  for (const auto& c : cases) EXPECT_EQ(NewBackoffPolicy(c.interval, low).Seconds(), c.table);

  // n: [a/2, a/2 + a - 1], the last entry from the sixth on.
  auto lo = NewBackoffPolicy(10s, low), hi = NewBackoffPolicy(10s, high);
  EXPECT_EQ(lo.Duration(0), 5s);
  EXPECT_EQ(hi.Duration(0), 14s);
  EXPECT_EQ(lo.Duration(5), 160s);
  EXPECT_EQ(hi.Duration(9), 479s);
  // Zero or negative entries: no wait, and the random source is not asked
  // for an empty range.
  auto never = [](int64_t) -> int64_t { throw std::logic_error("random range asked for"); };
  EXPECT_EQ(NewBackoffPolicy(999ms, never).Duration(3), 0s);
  EXPECT_EQ(NewBackoffPolicy(-10s, never).Duration(0), 0s);
}

class DownloaderRoutineTest : public ::testing::Test, protected testing::StoresFixture {
 protected:
  void SetUp() override {
    impl::clients::http::GlobalInit();
    cfg = storage::config::NewConfig();
    cfg.Authenticated = true;
    cfg.Download.CanDownload = true;
    cfg.Download.Folder = folder;
    ASSERT_FALSE(config.store->Write(cfg));
  }
  std::shared_ptr<routine> newRoutine(cmd::program::LoopOptions loop = {}) {
    auto [c, err] = impl::services::download::NewClient(config.store, std::make_shared<impl::clients::http::Client>(5s),
                                                        srv.URL(kFetch), srv.URL(kRemove));
    EXPECT_FALSE(err);
    auto svc = impl::services::download::NewStatisticsMiddleware(c, statistics);
    return NewRoutine(svc, config.store, impl::services::download::NewFilesystemClient(), log.logger->Base(),
                      std::move(loop), [](int64_t n) { return n - 1; });
  }
  // Runs the loop until `passes` waits have been asked for, and returns them.
  std::vector<util::Duration> run(int passes) {
    std::stop_source stop;
    std::vector<util::Duration> waits;
    newRoutine({.sleep = [&](util::Duration d) {
                  waits.push_back(d);
                  if (static_cast<int>(waits.size()) == passes) stop.request_stop();
                },
                .stop = stop.get_token()})
        ->Start();
    return waits;
  }
  std::vector<const logging::Record*> messages(const std::string& msg) {
    recs = log.hook->Records();
    std::vector<const logging::Record*> out;
    for (const auto& r : recs)
      if (r.Message == msg) out.push_back(&r);
    return out;
  }

  testing::ConfigStoreFixture config{db, tmp.Path()};
  storage::config::Config cfg;
  std::string folder = tmp.Join("download");
  logging::CapturingLogger log = logging::NewCapturingLogger();
  std::vector<logging::Record> recs;
  TestServer srv;
};

TEST_F(DownloaderRoutineTest, EmptyPassesBackOffAndAPassWithDocumentsReturnsToTheInterval) {
  std::atomic<int> fetches{0};
  srv.On("GET", kFetch, [&](const testing_support::RecordedRequest&) {
    // The fourth fetch finds a document, the others nothing.
    if (++fetches == 4) return Answer{.body = testing::FetchAnswer({testing::WireDocument("k1", "nfe", "a.xml", "<a/>")})};
    return Answer{.body = R"({"Data":{"Total":0,"Documents":null}})"};
  });
  srv.On("POST", kRemove, Answer{.status = 204, .body = ""});
  auto waits = run(6);
  // Interval, then the table's entries 0, 1 (at the top of their range),
  // then the interval again after the pass that stored a document.
  EXPECT_EQ(waits, (std::vector<util::Duration>{10s, 14s, 29s, 59s, 10s, 14s}));
  auto empty = messages("There are no documents do download");
  ASSERT_EQ(empty.size(), 4u);
  EXPECT_EQ(empty[0]->Field("backoff")->Uint(), 0u);
  EXPECT_EQ(empty[2]->Field("backoff")->Uint(), 2u);
  EXPECT_EQ(empty[2]->Field("interval")->Str(), "29s");
  ASSERT_EQ(messages("Finished downloader routine").size(), 1u);
  EXPECT_EQ(testing::ReadAll(folder + "/nfe/a.xml"), "<a/>");
  EXPECT_EQ(Stats().TotalDownloaded, 1);
}

// One document that cannot be stored does not hold back the others: they are
// written and confirmed, it is logged and stays in the service's queue.
TEST_F(DownloaderRoutineTest, WritesAndConfirmsEveryDocumentThatCanBeStored) {
  srv.On("GET", kFetch,
         Answer{.body = testing::FetchAnswer({testing::WireDocument("k1", "nfe", "a.xml", "<a/>"),
                                              testing::WireDocument("k2", "blocked", "b.xml", "<b/>"),
                                              testing::WireDocument("k3", "../escape", "c.xml", "<c/>"),
                                              R"({"Key":"k4","Filename":"d.xml","Content":"PGQvPg=="})",
                                              testing::WireDocument("k5", "nfe", "e.xml", "<e/>")})});
  srv.On("POST", kRemove, Answer{.status = 204, .body = ""});
  fs::create_directories(folder);
  tmp.Write("download/blocked", "a file where the folder goes");

  EXPECT_FALSE(newRoutine()->start(cfg));
  EXPECT_EQ(testing::ReadAll(folder + "/nfe/a.xml"), "<a/>");
  EXPECT_EQ(testing::ReadAll(folder + "/nfe/e.xml"), "<e/>");
  EXPECT_FALSE(fs::exists(tmp.Join("escape")));
  auto removal = srv.Requests("POST", kRemove);
  ASSERT_EQ(removal.size(), 1u);
  auto keys = nlohmann::json::parse(removal[0].body);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0]["Key"], "k1");
  EXPECT_EQ(keys[1]["Key"], "k5");
  std::vector<std::string> refused;
  for (auto* r : messages("The document could not be stored")) refused.push_back(r->Field("key")->Str());
  std::sort(refused.begin(), refused.end());
  EXPECT_EQ(refused, (std::vector<std::string>{"k2", "k3", "k4"}));
  EXPECT_EQ(messages("Documents were downloaded").at(0)->Field("total")->Uint(), 2u);
  EXPECT_EQ(messages("File was downloaded successfully").at(1)->Field("file")->Str(), folder + "/nfe/e.xml");
}

TEST_F(DownloaderRoutineTest, NothingStoredMeansNothingConfirmed) {
  srv.On("GET", kFetch, Answer{.body = testing::FetchAnswer({testing::WireDocument("k1", "..", "a.xml", "<a/>")})});
  error err = newRoutine()->start(cfg);
  EXPECT_EQ(err.Error().rfind("routines.downloader.start: routines.downloader.downloadFiles: ", 0), 0u) << err.Error();
  EXPECT_TRUE(srv.Requests("POST", kRemove).empty());
}

TEST_F(DownloaderRoutineTest, RefusalsOfTheAccountChangeTheStoredConfiguration) {
  srv.On("GET", kFetch, Answer{.status = 403, .body = ""});
  EXPECT_FALSE(newRoutine()->start(cfg));
  EXPECT_FALSE(config.Stored().Download.CanDownload);
  EXPECT_TRUE(config.Stored().Authenticated);
  EXPECT_FALSE(newRoutine()->start(config.Stored()));
  EXPECT_EQ(messages("This account does not have permission to download files").size(), 1u);
  EXPECT_EQ(srv.Requests().size(), 1u);

  srv.On("GET", kFetch, Answer{.status = 401, .body = ""});
  EXPECT_FALSE(newRoutine()->start(cfg));
  EXPECT_FALSE(config.Stored().Authenticated);
  auto w = messages("[downloader] Setting client as unauthenticated");
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0]->Level, logging::Level::Warning);
}

TEST_F(DownloaderRoutineTest, NoFolderMakesNoRequest) {
  cfg.Download.Folder.clear();
  EXPECT_FALSE(newRoutine()->start(cfg));
  EXPECT_EQ(messages("The download folder is not configured yet").size(), 1u);
  EXPECT_TRUE(srv.Requests().empty());
}

}  // namespace
}  // namespace dorvane::routines::downloader

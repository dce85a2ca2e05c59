#include "routines/downloader/downloader.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>

#include "impl/services/download/download.hpp"
#include "impl/services/download/filesystem_client.hpp"
#include "impl/services/download/statistics_middleware.hpp"
#include "support/download_wire.hpp"
#include "support/http_server.hpp"
#include "support/stores.hpp"

namespace dorvane::routines::downloader {

// Kept out of line and exported so that a stack trace can name them: the
// call that throws (it does not return, so its own frame may be named after
// its neighbour) and the fetch step above it.
[[gnu::noipa]] void downloaderTestThrowInFetch() { throw std::runtime_error("fetch blew up"); }
[[gnu::noipa]] int downloaderTestFetchThatPanics(int call, int at) {
  if (call == at) downloaderTestThrowInFetch();
  return call;
}

namespace {

using testing::Answer;
using testing::TestServer;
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
  std::shared_ptr<services::download::Service> newService() {
    auto [c, err] = impl::services::download::NewClient(config.store, std::make_shared<impl::clients::http::Client>(5s),
                                                        srv.URL(kFetch), srv.URL(kRemove));
    EXPECT_FALSE(err);
    return impl::services::download::NewStatisticsMiddleware(c, statistics);
  }
  std::shared_ptr<routine> newRoutine(routines::loop::LoopOptions loop = {},
                                      std::shared_ptr<services::download::Service> svc = nullptr,
                                      std::shared_ptr<storage::config::Storage> store = nullptr,
                                      size_t maxPassContent = kMaxPassContent) {
    return NewRoutine(svc ? svc : newService(), store ? store : config.store,
                      impl::services::download::NewFilesystemClient(), log.logger->Base(), std::move(loop),
                      [](int64_t n) { return n - 1; }, maxPassContent);
  }
  // Loop options that stop the loop once `passes` waits have been asked
  // for, noting them in `waits`.
  routines::loop::LoopOptions counting(int passes) {
    return {.sleep =
                [this, passes](util::Duration d) {
                  waits.push_back(d);
                  if (static_cast<int>(waits.size()) == passes) stop.request_stop();
                },
            .panicPause = 60s,
            .stop = stop.get_token()};
  }
  // Runs the loop until `passes` waits have been asked for, and returns them.
  std::vector<util::Duration> run(int passes) {
    newRoutine(counting(passes))->Start();
    return waits;
  }
  // The keys of the confirmation requests, one list per request.
  std::vector<std::vector<std::string>> confirmed() {
    std::vector<std::vector<std::string>> out;
    for (const auto& r : srv.Requests("POST", kRemove)) {
      out.emplace_back();
      for (const auto& d : nlohmann::json::parse(r.body)) out.back().push_back(d["Key"]);
    }
    return out;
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
  std::stop_source stop;
  std::vector<util::Duration> waits;
  TestServer srv;
};

// The real configuration store, failing the first reads.
class failingReads final : public storage::config::Storage {
 public:
  failingReads(std::shared_ptr<storage::config::Storage> next, int failures) : next_(std::move(next)), left_(failures) {}
  errors::Result<storage::config::Config> Find() override {
    if (left_-- > 0) return {{}, errors::New("database is locked")};
    return next_->Find();
  }
  error Write(const storage::config::Config& c) override { return next_->Write(c); }
  error Remove(const storage::config::Config& c) override { return next_->Remove(c); }

 private:
  std::shared_ptr<storage::config::Storage> next_;
  int left_;
};

// The real download client, whose fetch throws once, at the given call.
class throwingFetch final : public services::download::Service {
 public:
  throwingFetch(std::shared_ptr<services::download::Service> next, int at) : next_(std::move(next)), at_(at) {}
  errors::Result<std::vector<services::download::Document>> GetDocuments() override {
    (void)downloaderTestFetchThatPanics(++calls_, at_);
    return next_->GetDocuments();
  }
  error Unpack(services::download::Document& d, size_t limit) override { return next_->Unpack(d, limit); }
  error RemoveDocuments(const std::vector<services::download::Document>& d) override {
    return next_->RemoveDocuments(d);
  }

 private:
  std::shared_ptr<services::download::Service> next_;
  int at_;
  int calls_ = 0;
};

TEST_F(DownloaderRoutineTest, EmptyPassesBackOffAndAPassWithDocumentsReturnsToTheInterval) {
  std::atomic<int> fetches{0};
  srv.On("GET", kFetch, [&](const testing::RecordedRequest&) {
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
                                              testing::WireDocument("k5", "nfe", "e.xml", "<e/>"),
                                              testing::WireDocument("k6", "nfe", "pasta", "<f/>")})});
  srv.On("POST", kRemove, Answer{.status = 204, .body = ""});
  fs::create_directories(folder + "/nfe/pasta");  // k6 fails only when it takes its name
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
  EXPECT_EQ(refused, (std::vector<std::string>{"k2", "k3", "k4", "k6"}));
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

// The downloader runs on the common loop: a failing configuration store is
// asked again only after the common pause, a panic is logged with the trace
// of the code that threw, and the restart begins again at the interval.
TEST_F(DownloaderRoutineTest, SharesTheCommonLoopsPauseAndPanicHandling) {
  srv.On("GET", kFetch, Answer{.body = R"({"Data":{"Total":0,"Documents":[]}})"});
  auto store = std::make_shared<failingReads>(config.store, 2);
  // Fetches: the first finds nothing, the second throws, the third finds
  // nothing again.
  newRoutine(counting(7), std::make_shared<throwingFetch>(newService(), 2), store)->Start();
  EXPECT_EQ(waits, (std::vector<util::Duration>{routines::loop::kConfigRetryPause, routines::loop::kConfigRetryPause, 10s,
                                                14s, 60s, 10s, 14s}));
  EXPECT_EQ(messages("An error occurred while getting config").size(), 2u);
  auto starts = messages("Starting downloader routine...");
  EXPECT_EQ(starts.size(), 2u);
  auto panic = messages("Recovered from panic! Trying restart downloader routine in 60s");
  ASSERT_EQ(panic.size(), 1u);
  EXPECT_EQ(panic[0]->Field("error")->Str(), "fetch blew up");
  const std::string trace = panic[0]->Field("stacktrace")->Str();
#ifndef _WIN32  // Windows frames carry no function names
  EXPECT_NE(trace.find("downloaderTestFetchThatPanics"), std::string::npos) << trace;
#else
  EXPECT_FALSE(trace.empty());
#endif
  // Both empty passes log backoff 0: the restart dropped the back-off.
  auto empty = messages("There are no documents do download");
  ASSERT_EQ(empty.size(), 2u);
  EXPECT_EQ(empty[0]->Field("backoff")->Uint(), 0u);
  EXPECT_EQ(empty[1]->Field("backoff")->Uint(), 0u);
  EXPECT_TRUE(messages("Finished downloader routine").empty());
}

// Two documents with the same file: only the later is written in this pass,
// so only it is confirmed; the earlier comes back with the next fetch.
TEST_F(DownloaderRoutineTest, ADocumentAnotherOneOfTheBatchWouldReplaceWaitsForTheNextPass) {
  srv.On("GET", kFetch,
         Answer{.body = testing::FetchAnswer({testing::WireDocument("k1", "nfe", "a.xml", "<1/>"),
                                              testing::WireDocument("k2", "nfe", "b.xml", "<2/>"),
                                              testing::WireDocument("k3", "nfe/", "a.xml", "<3/>"),
                                              testing::WireDocument("k4", "./nfe", "a.xml", "<4/>")})});
  srv.On("POST", kRemove, Answer{.status = 204, .body = ""});
  EXPECT_FALSE(newRoutine()->start(cfg));
  EXPECT_EQ(testing::ReadAll(folder + "/nfe/a.xml"), "<4/>");
  EXPECT_EQ(confirmed(), (std::vector<std::vector<std::string>>{{"k2", "k4"}}));
  EXPECT_EQ(messages("The document waits for the next pass: a later one of this batch has the same file").size(), 2u);
}

// Documents are unpacked and written one at a time up to the pass's bound;
// the rest wait (unconfirmed) for the next pass, except that a document
// larger than the bound on its own is still refused.
TEST_F(DownloaderRoutineTest, OnePassUnpacksNoMoreThanItsBound) {
  const std::string six(6, 'x');
  srv.On("GET", kFetch,
         Answer{.body = testing::FetchAnswer({testing::WireDocument("big", "nfe", "big.xml", std::string(11, 'x')),
                                              testing::WireDocument("k1", "nfe", "1.xml", six),
                                              testing::WireDocument("k2", "nfe", "2.xml", six),
                                              testing::WireDocument("k3", "nfe", "3.xml", "<3/>")})});
  srv.On("POST", kRemove, Answer{.status = 204, .body = ""});
  EXPECT_FALSE(newRoutine({}, nullptr, nullptr, 10)->start(cfg));
  EXPECT_EQ(testing::ReadAll(folder + "/nfe/1.xml"), six);
  EXPECT_FALSE(fs::exists(folder + "/nfe/2.xml"));
  EXPECT_FALSE(fs::exists(folder + "/nfe/3.xml"));
  EXPECT_FALSE(fs::exists(folder + "/nfe/big.xml"));
  EXPECT_EQ(confirmed(), (std::vector<std::vector<std::string>>{{"k1"}}));
  auto refused = messages("The document could not be stored");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0]->Field("key")->Str(), "big");
  EXPECT_EQ(messages("The pass's download bound is reached; the other documents wait for the next pass").size(), 1u);
}

// Temporary files a killed download left behind go at the first pass.
TEST_F(DownloaderRoutineTest, FirstPassRemovesStaleTemporaryFiles) {
  srv.On("GET", kFetch, Answer{.body = R"({"Data":{"Total":0,"Documents":[]}})"});
  fs::create_directories(folder + "/nfe");
  tmp.Write("download/nfe/.dorvane-a1b2c3d4e5f6.tmp", "<NFe>ha");
  EXPECT_TRUE(newRoutine()->start(cfg));  // no documents
  EXPECT_FALSE(fs::exists(folder + "/nfe/.dorvane-a1b2c3d4e5f6.tmp"));
  EXPECT_EQ(messages("Unfinished downloads were removed").at(0)->Field("total")->Int(), 1);
}

TEST_F(DownloaderRoutineTest, NoFolderMakesNoRequest) {
  cfg.Download.Folder.clear();
  EXPECT_FALSE(newRoutine()->start(cfg));
  EXPECT_EQ(messages("The download folder is not configured yet").size(), 1u);
  EXPECT_TRUE(srv.Requests().empty());
}

}  // namespace
}  // namespace dorvane::routines::downloader

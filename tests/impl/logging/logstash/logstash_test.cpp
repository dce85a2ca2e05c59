/*
 * Sends log records through the logstash hook, loop and transport to a local HTTP server, then
 * checks the request bodies and the printed lines. The ShipperTest fixture joins the parts: the
 * logger's hook fills the loop's buffer, and the loop hands batches to the transport on a tick or
 * on demand. SpooledShipperTest adds a folder on disk that keeps batches across outages and
 * restarts. Other tests turn single records into messages or call the transport directly, with no
 * loop between. The end covers the caller position recorded through Instrument and the loop shared
 * by the whole process.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "impl/clients/http/http.hpp"
#include "impl/logging/instrumenting.hpp"
#include "impl/logging/logstash/hook.hpp"
#include "impl/logging/memory_hook.hpp"
#include "impl/logging/setup.hpp"
#include "platform/file.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

namespace dorvane::impl::logging::logstash {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::Answer;
using testing::TestServer;

// Collects the "[LOGSTASH]" lines.
class Lines {
 public:
  // The returned function holds a pointer to this object, so the Lines must outlive whatever
  // prints through it. The lock is there because a loop may print while the test reads.
  Printer printer() {
    return [this](std::string_view s) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(s);
    };
  }
  // Returns a copy made under the lock, so the caller can walk it while more lines arrive.
  std::vector<std::string> get() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // Takes no lock itself, because get() does and a std::mutex cannot be locked twice by one
  // thread.
  std::string all() const {
    std::string out;
    for (const auto& l : get()) out += l;
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

Options optionsFor(const std::string& endpoint, int64_t batchSize = 100) {
  return Options{{"http_batch_size", batchSize},
                 {"logstash_endpoint", endpoint},
                 {"logstash_username", std::string("user")},
                 {"logstash_password", std::string("pass")}};
}

// A logger feeding a loop of its own; the tick is long unless a test asks,
// so that sends happen when the test says (SendNow, Flush).
class ShipperTest : public ::testing::Test {
 protected:
  // Answers 200 by default; a test that needs another answer registers its own for the path.
  void SetUp() override {
    clients::http::GlobalInit();
    srv.On("POST", "/logs", Answer{.status = 200, .body = ""});
  }
  void TearDown() override { loop.reset(); }

  // Builds a new transport, loop and logger in that order, each using the one before. The short
  // tick, small capacity, short timeout and spool are chosen by the tests that need them, and
  // without a spool an unsent batch is lost.
  void startLoop(Options opts, util::Duration tick = 1h, size_t capacity = kBufferCapacity,
                 util::Duration timeout = 5s, std::shared_ptr<Spool> spool = nullptr) {
    transport = std::make_shared<transportHTTP>(std::move(opts), std::make_shared<clients::http::Client>(timeout),
                                                lines.printer());
    transport->Init();
    loop = std::make_shared<Loop>(
        transport, Loop::Settings{.tick = tick, .capacity = capacity, .print = lines.printer(), .spool = spool});
    logger = Logger::New();
    logger->SetOutput(DiscardWriter());
    logger->SetLevel(Level::Debug);
    // An exit function that returns lets a test go on after Fatal and look at what was sent.
    logger->SetExitFunc([](int) {});
    // Levels count upward from the gravest, so the comparison keeps Info and everything graver and
    // leaves out Debug and Trace.
    std::vector<Level> levels;
    for (Level l : AllLevels())
      if (l <= Level::Info) levels.push_back(l);
    logger->AddHook(std::make_shared<Hook>(loop, levels));
  }
  // The messages of each request, in order of arrival.
  std::vector<json> batches() const {
    std::vector<json> out;
    for (const auto& r : srv.Requests()) out.push_back(json::parse(r.body));
    return out;
  }

  // Members are destroyed in reverse order, so logger, loop and transport go before the lines they
  // print to and the server they post to.
  TestServer srv;
  Lines lines;
  std::shared_ptr<transportHTTP> transport;
  std::shared_ptr<Loop> loop;
  std::shared_ptr<Logger> logger;
};

TEST_F(ShipperTest, OneMessageByteForByteWithBasicAuth) {
  startLoop(optionsFor(srv.URL("/logs")));
  // This is 13:04:05 UTC on 17 February 2020; with the offset of minus three hours it prints as
  // 10:04:05-03:00.
  util::Time t = util::Time::FromUnix(1581944645);
  t.offset = -3 * 3600;
  auto log = logger->WithFields({{"hostname", "pc<1>"}, {"count", 3}, {"ok", true}, {"took", 0.5}})
                 .WithError(errors::New("no such table & more"))
                 .WithTime(t);
  // The expected line number is that of the next line, so log.Error must stay directly below with
  // nothing in between.
  const int line = __LINE__ + 1;
  log.Error("  An error occurred while getting config \n");
  ASSERT_TRUE(loop->SendNow(10s));

  auto reqs = srv.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].Header("Authorization"), "Basic dXNlcjpwYXNz");  // user:pass
  // The error value leaves extra for its own member, while hostname stays in extra and is copied
  // to beat. The blanks and line break around the message are gone, and the level is in capitals.
  EXPECT_EQ(reqs[0].body,
            R"([{"level":"ERROR","extra":{"count":3,"hostname":"pc\u003c1\u003e","ok":true,"took":0.5},)"
            R"("beat":{"hostname":"pc\u003c1\u003e","name":"DAEMON"},)"
            R"("message":"An error occurred while getting config","timestamp":"2020-02-17T10:04:05-03:00",)"
            R"("line":)" + std::to_string(line) + R"(,"file":")" + std::string(__FILE__) +
                R"(","error":"no such table \u0026 more"}])");
}

// How single records become messages (no collector needed).
TEST(LogMessageTest, FieldsLevelsAndMessageText) {
  Record base;
  base.Time = util::Time::FromUnix(0);
  struct Case {
    const char* name;
    Level level;
    std::string message;
    Fields fields;
    // nlohmann turns a list of pairs that begin with a string into an object, so the nested braces
    // below describe members.
    json want = json::object();  // members of the message to compare
  };
  // beat depends on hostname being text: an empty string still gives the name DAEMON, but a number
  // or no hostname leaves both members empty. Likewise only a real, non-empty error value moves
  // from extra to error; text under that key or an empty error stays, the latter as null.
  const std::vector<Case> cases = {
      {"no hostname gives an empty beat", Level::Info, "x", {{"a", 1}},
       {{"beat", {{"hostname", ""}, {"name", ""}}}, {"extra", {{"a", 1}}}, {"error", ""}}},
      {"a hostname that is not text gives no beat", Level::Info, "x", {{"hostname", 7}},
       {{"beat", {{"hostname", ""}, {"name", ""}}}, {"extra", {{"hostname", 7}}}}},
      {"an empty host name still names the daemon", Level::Info, "x", {{"hostname", ""}},
       {{"beat", {{"hostname", ""}, {"name", "DAEMON"}}}}},
      {"an error field that is text stays in extra", Level::Warning, "x", {{"error", "just text"}},
       {{"level", "WARNING"}, {"extra", {{"error", "just text"}}}, {"error", ""}}},
      {"an empty error value stays in extra", Level::Error, "x", {{"error", error{}}},
       {{"extra", {{"error", nullptr}}}, {"error", ""}}},
      {"no fields give an empty object", Level::Panic, "x", {}, {{"level", "PANIC"}, {"extra", json::object()}}},
      {"blanks and line breaks at the ends go, inner ones stay", Level::Info, "\t two  words \r\n\u00a0", {},
       {{"message", "two  words"}}},
      {"a blank message stays empty", Level::Info, " \n ", {}, {{"message", ""}}},
      {"a level without a name", static_cast<Level>(9), "x", {}, {{"level", "UNKNOWN"}}},
      {"no caller", Level::Info, "x", {}, {{"file", "???"}, {"line", 0}}},
  };
  for (const auto& c : cases) {
    Record r = base;
    r.Level = c.level;
    r.Message = c.message;
    r.data = std::make_shared<Fields>(c.fields);
    std::string out;
    ASSERT_FALSE(AppendJSON(out, NewLogMessage(r))) << c.name;
    json got = json::parse(out);
    // The eight are level, extra, beat, message, timestamp, line, file and error. Checking the
    // count also catches an added member that no case mentions.
    EXPECT_EQ(got.size(), 8u) << c.name << ": every member is always present";
    for (const auto& [k, v] : c.want.items()) EXPECT_EQ(got[k], v) << c.name << ": " << k;
  }
}

TEST(LogMessageTest, NotANumberFailsTheBatchAndTheCollectorPasswordIsMasked) {
  Record r;
  r.data = std::make_shared<Fields>(Fields{{"ratio", std::nan("")}});
  // JSON has no form for NaN, so one such field fails the whole batch. The temporary vector lives
  // until the end of this statement, which keeps data() valid during the call.
  auto [body, err] = MarshalBatch(std::vector<LogMessage>{NewLogMessage(r)}.data(), 1);
  EXPECT_TRUE(err);

  r.Message = "login with Tq4mWz8LcR failed";
  // The password now stands in the message, in a field and in the error, so masking has to cover
  // the whole body and not the message alone.
  r.data = std::make_shared<Fields>(Fields{{"detail", "pw=Tq4mWz8LcR"}, {"error", errors::New("Tq4mWz8LcR")}});
  std::vector<LogMessage> msgs{NewLogMessage(r)};
  auto [masked, err2] = MarshalBatch(msgs.data(), 1, "Tq4mWz8LcR");
  ASSERT_FALSE(err2);
  EXPECT_EQ(masked.find("Tq4mWz8LcR"), std::string::npos) << masked;
  EXPECT_NE(masked.find("login with xxxxx failed"), std::string::npos) << masked;
}

TEST_F(ShipperTest, BatchSizeRules) {
  // Sizes 1, 100 and 500 are kept, while zero, negative numbers and anything tried above 500 fall
  // back to 200, as does a missing option below.
  const std::vector<std::pair<int64_t, int64_t>> cases = {{0, 200}, {600, 200}, {-5, 200}, {1, 1}, {100, 100}, {500, 500}, {501, 200}};
  for (auto [given, want] : cases) {
    transportHTTP t(optionsFor("http://127.0.0.1/", given));
    t.Init();
    EXPECT_EQ(t.BatchSize(), want) << given;
  }
  transportHTTP absent(Options{});
  absent.Init();
  EXPECT_EQ(absent.BatchSize(), 200);
}

TEST_F(ShipperTest, TwoHundredFiftyRecordsGoOutAsHundredHundredFiftyInOrderAndDebugStaysHome) {
  startLoop(optionsFor(srv.URL("/logs"), 100));
  auto log = logger->Base();
  for (int i = 0; i < 250; ++i) {
    log.WithField("i", i).Info("record");
    // A debug record that slipped through would carry -1 and break the run from 0 to 249 checked
    // below.
    log.WithField("i", -1).Debug("not shipped");
  }
  ASSERT_TRUE(loop->SendNow(10s));
  auto got = batches();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].size(), 100u);
  EXPECT_EQ(got[1].size(), 100u);
  EXPECT_EQ(got[2].size(), 50u);
  // Counts on across batch borders, so it proves order within each batch and between batches: 0 to
  // 99, 100 to 199, then 200 to 249.
  int next = 0;
  for (const auto& b : got)
    for (const auto& m : b) EXPECT_EQ(m["extra"]["i"], next++);
  EXPECT_EQ(lines.all(), "");
}

TEST_F(ShipperTest, AnswersOtherThanOKArePrintedWithoutCredentials) {
  srv.On("POST", "/401", Answer{.status = 401});
  srv.On("POST", "/201", Answer{.status = 201});
  const std::string hostPort = "127.0.0.1:" + std::to_string(srv.Port());
  const std::string closed = "127.0.0.1:" + std::to_string(testing::ClosedPort());
  struct Case {
    std::string endpoint;
    std::string want;
  };
  // Only 200 is silent; 201 counts as a failure even though it is a success code in HTTP. A closed
  // port fails while the request runs, but the ftp scheme already fails while it is created. A
  // password inside the endpoint is shown as xxxxx.
  const std::vector<Case> cases = {
      {"http://" + hostPort + "/logs", ""},
      {"http://" + hostPort + "/401", "[LOGSTASH] project key is invalid.\n"},
      {"http://me:pass@" + hostPort + "/201",
       "[LOGSTASH] Couldn't send request to http://me:xxxxx@" + hostPort + "/201 - http_code : 201\n"},
      {"http://me:pass@" + closed + "/logs", "[LOGSTASH] An unexpected error happened to exec request. "},
      {"ftp://" + hostPort + "/logs", "[LOGSTASH] An unexpected error happened to create request. "},
  };
  for (const auto& c : cases) {
    // Fresh for each case, so the printed text belongs to that one endpoint.
    Lines out;
    transportHTTP t(optionsFor(c.endpoint), std::make_shared<clients::http::Client>(5s), out.printer());
    t.Init();
    Record r;
    r.Message = "hello";
    t.Send({NewLogMessage(r)});
    const std::string printed = out.all();
    if (c.want.empty()) {
      EXPECT_EQ(printed, "") << c.endpoint;
    } else {
      // Only the start is compared, because the rest of an error text may vary with the system and
      // library.
      EXPECT_EQ(printed.substr(0, c.want.size()), c.want) << c.endpoint;
    }
    // Both the options and some endpoints carry this password, so the search covers either source.
    EXPECT_EQ(printed.find("pass"), std::string::npos) << printed;
  }
  EXPECT_EQ(srv.Requests("POST", "/201").size(), 1u);
}

TEST_F(ShipperTest, ACollectorThatIsDownLosesOnlyThatTicksRecords) {
  // The counter makes only the first request lose its connection; later ones are answered with
  // 200.
  std::atomic<int> calls{0};
  srv.On("POST", "/logs", [&](const testing::RecordedRequest&) {
    return Answer{.status = 200, .body = "", .drop = calls++ == 0};
  });
  // Batches of one: the second batch of the failed send is not even tried.
  startLoop(optionsFor(srv.URL("/logs"), 1));
  auto log = logger->Base();
  log.Info("lost 1");
  log.Info("lost 2");
  // True here means that the round was carried out, not that the records arrived, since this round
  // loses both.
  EXPECT_TRUE(loop->SendNow(10s));
  EXPECT_NE(lines.all().find("[LOGSTASH] An unexpected error happened to exec request."), std::string::npos);
  // "lost 1" was tried and failed, so the count of 1 covers just "lost 2", which was never posted.
  EXPECT_NE(lines.all().find("[LOGSTASH] 1 more logs dropped: the collector cannot be reached.\n"), std::string::npos);
  log.Info("kept");
  ASSERT_TRUE(loop->SendNow(10s));

  auto reqs = srv.Requests();
  // One is the dropped attempt for "lost 1", which the server still recorded, and the other is
  // "kept".
  ASSERT_EQ(reqs.size(), 2u);
  json second = json::parse(reqs[1].body);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0]["message"], "kept");
}

TEST_F(ShipperTest, AFullBufferDropsTheOldestAndSaysHowMany) {
  startLoop(optionsFor(srv.URL("/logs")), 1h, 3);
  // With room for three, records 0 and 1 are pushed out by 3 and 4, leaving 2, 3 and 4 to be sent.
  for (int i = 0; i < 5; ++i) logger->WithField("i", i).Info("record");
  EXPECT_EQ(loop->Dropped(), 2u);
  ASSERT_TRUE(loop->SendNow(10s));
  EXPECT_EQ(lines.all(), "[LOGSTASH] 2 logs dropped: the buffer was full.\n");
  auto got = batches();
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].size(), 3u);
  EXPECT_EQ(got[0][0]["extra"]["i"], 2);
}

TEST_F(ShipperTest, FlushSendsEverythingWithProgressAndLaterRecordsAreDropped) {
  startLoop(optionsFor(srv.URL("/logs"), 100));
  for (int i = 0; i < 250; ++i) logger->Base().Info("record");
  loop->Flush();
  // 250 records in batches of 100 make three posts. The share done is printed before each, rounded
  // down: 0, 1 and 2 of 3 give 0, 33 and 66, and no line follows the last.
  EXPECT_EQ(lines.all(),
            "[LOGSTASH] Flushing logs from buffer. 250 logs.\n[LOGSTASH] 0%\n[LOGSTASH] 33%\n[LOGSTASH] 66%\n");
  EXPECT_EQ(srv.Requests().size(), 3u);

  const auto start = std::chrono::steady_clock::now();
  // After Flush a record is neither buffered nor waited for, and SendNow reports false because
  // nothing is left to serve it.
  logger->Base().Info("after the flush");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(loop->Buffered(), 0u);
  EXPECT_FALSE(loop->SendNow(1s));
  EXPECT_EQ(srv.Requests().size(), 3u);
}

TEST_F(ShipperTest, AFatalRecordIsSentBeforeTheProcessEnds) {
  startLoop(optionsFor(srv.URL("/logs")));
  logger->Base().Info("before");
  logger->Base().Fatal("going down");  // the exit function of this logger returns
  // The tick is an hour and SendNow is not called, so only the fatal record can have caused this
  // request, and it took the earlier record along.
  auto got = batches();
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].size(), 2u);
  EXPECT_EQ(got[0][1]["level"], "FATAL");
}

TEST_F(ShipperTest, TicksSendOnTheirOwn) {
  startLoop(optionsFor(srv.URL("/logs")), 50ms);
  logger->Base().Info("first");
  // Waiting here before logging again puts the two records in separate ticks, hence in separate
  // requests.
  ASSERT_TRUE(srv.WaitForRequests(1));
  logger->Base().Info("second");
  ASSERT_TRUE(srv.WaitForRequests(2));
  auto got = batches();
  EXPECT_EQ(got[0][0]["message"], "first");
  EXPECT_EQ(got[1][0]["message"], "second");
}

// The collector accepts the connection and never answers; its exchange is
// held for 3 s here (60 s in the service) so the test stays short.
TEST_F(ShipperTest, LoggingNeverWaitsForAHangingCollector) {
  testing::RawServer hang(testing::RawServer::Mode::Hang);
  // Room for 1000 records is far less than four threads produce in the time below, so the buffer
  // must overflow while the sender is held.
  startLoop(optionsFor(hang.URL("/logs")), 20ms, 1000, 3s);
  constexpr int kThreads = 4;
  std::atomic<int64_t> longestNs{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto log = logger->WithFields({{"thread", t}, {"hostname", "pc1"}});
      while (!stop.load()) {
        auto s = std::chrono::steady_clock::now();
        log.Info("record while the collector hangs");
        int64_t ns = (std::chrono::steady_clock::now() - s).count();
        int64_t prev = longestNs.load();
        // Keeps the largest time without a lock. A failed exchange reloads prev, so the loop ends
        // once this time is stored or another thread has stored one at least as long.
        while (ns > prev && !longestNs.compare_exchange_weak(prev, ns)) {
        }
        std::this_thread::sleep_for(100us);
      }
    });
  }
  // Shorter than the 3 s exchange, so the threads log while the sender is still waiting.
  std::this_thread::sleep_for(1500ms);
  stop = true;
  for (auto& th : threads) th.join();
  // A log call that waited for the exchange to end would take well over a second, so this bound
  // tells the two apart and still allows for a busy machine.
  EXPECT_LT(std::chrono::nanoseconds(longestNs.load()), 500ms);
  EXPECT_GT(loop->Dropped(), 0u) << "the buffer stays bounded while the sender waits";
  EXPECT_LE(loop->Buffered(), 1000u);
}

// A collector that is up or down as the test says, and the messages of the
// batches it took, in order.
class SpooledShipperTest : public ShipperTest {
 protected:
  void SetUp() override {
    clients::http::GlobalInit();
    // Runs on the server's side while the test changes answer and reads taken, hence the atomic
    // and the lock. Any 2xx status records the messages as taken, including 201, which the
    // transport reports as a failure.
    srv.On("POST", "/logs", [this](const testing::RecordedRequest& r) {
      const int status = answer.load();
      if (status == 0) return Answer{.drop = true};
      if (status >= 200 && status < 300) {
        std::lock_guard lock(mu);
        for (const auto& m : json::parse(r.body)) taken.push_back(m["message"]);
      }
      return Answer{.status = status, .body = ""};
    });
  }
  std::shared_ptr<Spool> openSpool(int64_t bytes = kDefaultSpoolBytes) {
    auto [s, err] = Spool::Open(dir.Join("spool"), bytes);
    EXPECT_FALSE(err) << err.Error();
    return s;
  }
  // A service's run: a loop on the spool folder, logging through its hook.
  void run(int64_t batch = 2, int64_t bytes = kDefaultSpoolBytes) {
    loop.reset();
    startLoop(optionsFor(srv.URL("/logs"), batch), 1h, kBufferCapacity, 5s, openSpool(bytes));
  }
  // Logs r followed by each number from from up to but not including to, matching what range()
  // builds.
  void log(int from, int to) {
    for (int i = from; i < to; ++i) logger->Base().Info("r" + std::to_string(i));
  }
  std::vector<std::string> takenMessages() {
    std::lock_guard lock(mu);
    return taken;
  }
  static std::vector<std::string> range(int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i < to; ++i) out.push_back("r" + std::to_string(i));
    return out;
  }

  testing::TempDir dir;
  std::atomic<int> answer{200};  // 0: the connection is dropped
  std::mutex mu;
  std::vector<std::string> taken;
};

// The collector is down (no answer, then 503) across a restart: everything
// reaches it once it is back, in order, and nothing twice.
TEST_F(SpooledShipperTest, AnOutageAndARestartLoseNothingAndSendEverythingInOrderOnce) {
  answer = 0;
  run();
  // Five records in batches of two make three batches, and none may be lost when the connection
  // drops.
  log(0, 5);
  ASSERT_TRUE(loop->SendNow(10s));
  answer = 503;
  log(5, 7);
  ASSERT_TRUE(loop->SendNow(10s));
  log(7, 8);
  // Moves what is still in memory to the spool without posting it, so the buffer is empty and the
  // collector has seen nothing.
  loop->Persist();  // the service stops with r7 still in memory
  EXPECT_TRUE(takenMessages().empty());
  EXPECT_EQ(loop->Buffered(), 0u);

  // A batch cut short while written, as a crash leaves it, is not sent.
  ASSERT_FALSE(platform::ReplaceFile(dir.Join("spool/.tmp-99"), "[{\"message\":\"torn\"", 0600, false));
  answer = 200;
  run();
  log(8, 9);
  ASSERT_TRUE(loop->SendNow(10s));
  // r0 to r7 come from the spool and r8 from the new run, so the older batches must go out before
  // the fresh record.
  EXPECT_EQ(takenMessages(), range(0, 9));
  auto [left, lerr] = platform::ListDir(dir.Join("spool"));
  ASSERT_FALSE(lerr);
  // An empty folder shows that sent batches are deleted and that the unfinished .tmp-99 was
  // cleared as well.
  EXPECT_TRUE(left.empty()) << left.size() << " files left";
  // Every failed post was printed as the collector's failure, nothing else.
  EXPECT_EQ(lines.all().find("dropped"), std::string::npos) << lines.all();
}

TEST_F(SpooledShipperTest, AFullSpoolDropsTheOldestBatchesAndSaysHowManyOnce) {
  answer = 503;
  // Batches of one record, a few hundred bytes each: room for a few.
  run(1, 800);
  log(0, 10);
  ASSERT_TRUE(loop->SendNow(10s));
  answer = 200;
  ASSERT_TRUE(loop->SendNow(10s));
  const auto kept = takenMessages();
  ASSERT_FALSE(kept.empty());
  ASSERT_LT(kept.size(), 10u);
  // How many fit depends on the size of a message, so the test works from the count: if three were
  // kept, they must be r7, r8 and r9, and the line below must say 7.
  EXPECT_EQ(kept, range(static_cast<int>(10 - kept.size()), 10));  // the newest, in order
  const std::string all = lines.all();
  const std::string want = "[LOGSTASH] " + std::to_string(10 - kept.size()) + " logs dropped: the spool was full.\n";
  EXPECT_NE(all.find(want), std::string::npos) << all;
  // The first and the last match are the same place, so the text occurs once although two rounds
  // of sending ran.
  EXPECT_EQ(all.find("spool was full"), all.rfind("spool was full")) << "said once";
}

// Which answers keep a batch for later and which let it go.
TEST_F(SpooledShipperTest, OnlyAnswersARetryCannotChangeLetABatchGo) {
  struct Case {
    int status;
    int arrivals;  // of the record, once the collector answers 200 again
  };
  // After 500, 429 and 401 the batch waits and arrives with the later 200. After 400 it is let go
  // and never arrives. With 201 the server took it the first time, so one arrival shows that it
  // was not posted again.
  for (const Case& c : {Case{500, 1}, Case{429, 1}, Case{401, 1}, Case{400, 0}, Case{201, 1}}) {
    SCOPED_TRACE(c.status);
    {
      std::lock_guard lock(mu);
      taken.clear();
    }
    answer = c.status;
    run();
    log(0, 1);
    ASSERT_TRUE(loop->SendNow(10s));
    answer = 200;
    ASSERT_TRUE(loop->SendNow(10s));
    EXPECT_EQ(takenMessages().size(), static_cast<size_t>(c.arrivals));
    // Kept or let go, no batch may remain once the collector has answered 200.
    EXPECT_TRUE(openSpool()->Empty());
  }
}

TEST(InstrumentCallerTest, DecoratorRecordsNameTheDecoratorsStatement) {
  auto cap = NewCapturingLogger();
  // The Instrument call must stay on the very next line, since its position is what the record
  // should carry, not a place inside Instrument.
  const int line = __LINE__ + 1;
  (void)Instrument(cap.logger->Base(), Row{Level::Error, "failed"}, std::nullopt, [] { return errors::New("x"); });
  auto recs = cap.hook->Records();
  ASSERT_EQ(recs.size(), 1u);
  LogMessage m = NewLogMessage(recs[0]);
  EXPECT_EQ(m.File, __FILE__);
  EXPECT_EQ(m.Line, line);
  EXPECT_EQ(m.Error, "x");
}

// The service's path: SetupHooks starts the process-wide loop (5-second
// ticks) once.
TEST(SetupLogstashHookTest, JoinsSetupHooksAndStartsOnce) {
  clients::http::GlobalInit();
  TestServer srv;
  srv.On("POST", "/logs", Answer{.status = 200, .body = ""});
  auto logger = Logger::New();
  logger->SetOutput(DiscardWriter());
  logger->SetLevel(Level::Debug);
  HookOptions opts;
  opts.Logstash = LogstashOptions{100, srv.URL("/logs"), "user", "pass", "", 0};
  ASSERT_FALSE(SetupLogstashHook(opts, logger));
  logger->WithField("hostname", "pc1").Debug("debug stays home");
  logger->WithField("hostname", "pc1").Info("info goes out");
  // One tick takes up to 5 seconds, so 15 leaves room for a slow machine.
  ASSERT_TRUE(srv.WaitForRequests(1, 15s));
  auto body = json::parse(srv.Requests()[0].body);
  ASSERT_EQ(body.size(), 1u);
  EXPECT_EQ(body[0]["message"], "info goes out");
  EXPECT_EQ(body[0]["beat"]["name"], "DAEMON");

  // A second start while the loop runs only prints this line, into the printer given to that
  // second call.
  Lines out;
  (void)start(optionsFor(srv.URL("/other")), out.printer());
  EXPECT_EQ(out.all(), "[LOGSTASH] You already have a running hook.\n");
  logger->ClearHooks();
}

}  // namespace
}  // namespace dorvane::impl::logging::logstash

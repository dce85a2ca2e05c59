#include "routines/loop/routine.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "impl/logging/memory_hook.hpp"
#include "routines/indexer/indexer.hpp"

namespace dorvane::routines::loop {

// Exported and kept out of line so that the trace can name them: the action
// that panics, and the call below it that throws (it does not return, so its
// own frame may be named after its neighbour).
[[gnu::noipa]] void routineTestThrowIndexOutOfRange() { throw std::runtime_error("index out of range"); }
[[gnu::noipa]] error routineTestActionThatPanics(bool panic) {
  if (panic) routineTestThrowIndexOutOfRange();
  return {};
}

namespace {

using storage::config::Config;
namespace logging = impl::logging;

// A configuration store that answers from a function; the loop only reads.
class configStandIn final : public storage::config::Storage {
 public:
  explicit configStandIn(std::function<errors::Result<Config>()> find) : find_(std::move(find)) {}
  errors::Result<Config> Find() override { return find_(); }
  error Write(const Config&) override { return {}; }
  error Remove(const Config&) override { return {}; }

 private:
  std::function<errors::Result<Config>()> find_;
};

Config configWith(bool authenticated, util::Duration interval) {
  Config c = storage::config::NewConfig();
  c.Authenticated = authenticated;
  c.Indexing.Interval = interval;
  return c;
}

RoutineSteps testSteps(std::function<error(const Config&)> action) {
  RoutineSteps s;
  s.messages = {.start = "Starting test routine...",
                .notAuthenticated = "The client is not authenticated",
                .failure = "An error occurred while testing",
                .finish = "Finished test routine",
                .panic = "Recovered from panic! Trying restart test routine in 60s"};
  s.interval = [](const Config& c) { return c.Indexing.Interval; };
  s.finishFields = [](const Config& c) { return logging::Fields{{"api_version", c.HealthChecker.APIVersion}}; };
  s.action = std::move(action);
  return s;
}

// Runs the loop in this thread until `sleeps` waits have been asked for,
// noting every wait.
struct loopRun {
  logging::CapturingLogger log = logging::NewCapturingLogger();
  std::vector<util::Duration> waits;
  std::stop_source stop;

  LoopOptions options(size_t sleeps) {
    LoopOptions o;
    o.sleep = [this, sleeps](util::Duration d) {
      waits.push_back(d);
      if (waits.size() >= sleeps) stop.request_stop();
    };
    o.stop = stop.get_token();
    return o;
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& r : log.hook->Records()) out.push_back(r.Message);
    return out;
  }
};

using namespace std::chrono_literals;

TEST(RoutineLoopTest, UnauthenticatedClientWaitsEachIntervalAndNeverActs) {
  loopRun run;
  int actions = 0;
  auto store = std::make_shared<configStandIn>([] { return errors::Result<Config>{configWith(false, 10s), {}}; });
  RunRoutine(store, run.log.logger->Base(), testSteps([&](const Config&) { ++actions; return error{}; }),
             run.options(3));
  EXPECT_EQ(actions, 0);
  EXPECT_EQ(run.waits, (std::vector<util::Duration>{10s, 10s, 10s}));
  // The last wait ends with the stop, before the gate.
  EXPECT_EQ(run.messages(), (std::vector<std::string>{"Starting test routine...", "The client is not authenticated",
                                                      "The client is not authenticated"}));
  EXPECT_EQ(run.log.hook->Records()[1].Level, logging::Level::Warning);
}

TEST(RoutineLoopTest, AuthenticatedPassLogsFailureAndFinishWithInterval) {
  loopRun run;
  std::vector<std::string> seen;
  auto store = std::make_shared<configStandIn>([] {
    auto c = configWith(true, 90s);
    c.HealthChecker.APIVersion = "v9";
    return errors::Result<Config>{c, {}};
  });
  RunRoutine(store, run.log.logger->Base(), testSteps([&](const Config& c) {
               seen.push_back(c.HealthChecker.APIVersion);
               return seen.size() == 1 ? errors::New("server said no") : error{};
             }),
             run.options(3));
  EXPECT_EQ(seen, (std::vector<std::string>{"v9", "v9"}));
  auto recs = run.log.hook->Records();
  ASSERT_EQ(run.messages(), (std::vector<std::string>{"Starting test routine...", "An error occurred while testing",
                                                      "Finished test routine", "Finished test routine"}));
  EXPECT_EQ(recs[1].Level, logging::Level::Error);
  EXPECT_EQ(recs[1].Field("error")->String(), "server said no");
  EXPECT_EQ(recs[2].Level, logging::Level::Info);
  EXPECT_EQ(recs[2].Field("interval")->String(), "1m30s");
  EXPECT_EQ(recs[2].Field("api_version")->String(), "v9");
  EXPECT_EQ(recs[3].Field("error"), nullptr);
}

TEST(RoutineLoopTest, ConfigurationReadFailureRetriesAfterAPauseAndZeroIntervalDoesNotWait) {
  loopRun run;
  int reads = 0;
  auto failure = errors::New("disk I/O error");
  auto store = std::make_shared<configStandIn>([&]() -> errors::Result<Config> {
    if (++reads <= 3) return {{}, failure};
    if (reads == 4) return {configWith(true, 0s), {}};
    return {configWith(true, 5s), {}};
  });
  int actions = 0;
  RunRoutine(store, run.log.logger->Base(), testSteps([&](const Config&) { ++actions; return error{}; }),
             run.options(4));
  EXPECT_EQ(reads, 5);
  EXPECT_EQ(actions, 1);  // the pass with no interval; the stop comes during the next wait
  // A failing store is asked again only after a pause, not in a tight loop.
  EXPECT_EQ(run.waits, (std::vector<util::Duration>{kConfigRetryPause, kConfigRetryPause, kConfigRetryPause, 5s}));
  EXPECT_EQ(kConfigRetryPause, 1s);
  auto recs = run.log.hook->Records();
  ASSERT_EQ(recs.size(), 5u);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(recs[i].Message, "An error occurred while getting config");
    EXPECT_EQ(recs[i].Field("error")->Err(), failure);
  }
  EXPECT_EQ(recs[4].Field("interval")->String(), "0s");
}

TEST(RoutineLoopTest, PanicIsLoggedWithStackTraceAndRoutineRestartsAfterPause) {
  loopRun run;
  int actions = 0;
  auto store = std::make_shared<configStandIn>([] { return errors::Result<Config>{configWith(true, 2s), {}}; });
  auto opts = run.options(4);
  opts.panicPause = 7ms;
  RunRoutine(store, run.log.logger->Base(), testSteps([&](const Config&) -> error {
               return routineTestActionThatPanics(++actions == 1);
             }),
             opts);
  // wait, panic pause, wait after the restart, and the wait that stops.
  EXPECT_EQ(run.waits, (std::vector<util::Duration>{2s, 7ms, 2s, 2s}));
  EXPECT_EQ(run.messages(),
            (std::vector<std::string>{"Starting test routine...", "Recovered from panic! Trying restart test routine in 60s",
                                      "Starting test routine...", "Finished test routine"}));
  auto panic = run.log.hook->Records()[1];
  EXPECT_EQ(panic.Level, logging::Level::Error);
  EXPECT_EQ(panic.Field("error")->String(), "index out of range");
  // The trace is the routine thread's stack where the exception was thrown:
  // the frame that threw is in it, below the loop.
  const std::string trace = panic.Field("stacktrace")->String();
#ifdef _WIN32
  // A mingw build has no symbol table that Windows reads: frames are the
  // module and an offset, taken where the handler runs.
  EXPECT_NE(trace.find("dorvane_tests.exe+0x"), std::string::npos) << trace;
#else
  size_t thrower = trace.find("routineTestActionThatPanics");
  EXPECT_NE(thrower, std::string::npos) << trace;
  size_t loop = trace.find("RunRoutine");
  EXPECT_NE(loop, std::string::npos) << trace;
  EXPECT_GT(loop, thrower) << trace;
  EXPECT_EQ(trace.find("ThrownStackTrace"), std::string::npos) << trace;
#endif
}

TEST(RoutineLoopTest, PanicInsideConfigurationReadIsRecoveredToo) {
  loopRun run;
  int reads = 0;
  auto store = std::make_shared<configStandIn>([&]() -> errors::Result<Config> {
    if (++reads == 1) throw std::bad_alloc();
    return {configWith(false, 1s), {}};
  });
  RunRoutine(store, run.log.logger->Base(), testSteps([](const Config&) { return error{}; }), run.options(2));
  EXPECT_EQ(run.waits, (std::vector<util::Duration>{kPanicPause, 1s}));
  EXPECT_EQ(run.log.hook->Records()[1].Field("error")->String(), "std::bad_alloc");
}

// The largest duration there is (2562047h47m16s, a remote setting could
// hold it) must wait, not overflow the clock into an endless row of passes;
// the waits handed on are cut to kMaxWait, and a stop still ends them.
TEST(RoutineLoopTest, EveryWaitSaturatesInsteadOfOverflowing) {
  const util::Duration longest = util::Duration::max();
  auto store = std::make_shared<configStandIn>([&] { return errors::Result<Config>{configWith(true, longest), {}}; });

  loopRun run;
  RunRoutine(store, run.log.logger->Base(), testSteps([](const Config&) { return error{}; }), run.options(1));
  EXPECT_EQ(run.waits, std::vector<util::Duration>{kMaxWait});

  // The real wait, which a stop ends.
  logging::CapturingLogger log = logging::NewCapturingLogger();
  std::atomic<int> actions{0};
  std::stop_source stop;
  LoopOptions opts;
  opts.stop = stop.get_token();
  std::thread routine([&] {
    RunRoutine(store, log.logger->Base(), testSteps([&](const Config&) { ++actions; return error{}; }), opts);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  stop.request_stop();
  routine.join();
  EXPECT_EQ(actions, 0);
}

// Counts routine starts. A mutex and a condition rather than std::latch:
// mingw's libstdc++ 12 waits on atomics with lost wake-ups, so a latch can
// hang there.
struct startCount {
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  void add() {
    std::lock_guard lock(mu);
    ++started;
    cv.notify_all();
  }
  void waitFor(int n) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return started >= n; });
  }
};
struct countingRoutine : Routine {
  startCount* count;
  std::atomic<int> runs{0};
  explicit countingRoutine(startCount* c) : count(c) {}
  void Start() override {
    ++runs;
    count->add();
  }
};
struct otherRoutine final : countingRoutine {
  using countingRoutine::countingRoutine;
};

TEST(RoutineRegistryTest, SecondRoutineOfAKindIsRefusedAndEachKindStartsOnce) {
  startCount started;
  auto first = std::make_shared<countingRoutine>(&started);
  auto again = std::make_shared<countingRoutine>(&started);
  auto other = std::make_shared<otherRoutine>(&started);
  RoutineRegistry registry;
  EXPECT_FALSE(registry.RegisterRoutine(first));
  EXPECT_EQ(registry.RegisterRoutine(again).Error(),
            "routine already exists: dorvane::routines::loop::(anonymous namespace)::countingRoutine");
  EXPECT_FALSE(registry.RegisterRoutine(other));
  registry.StartAll();
  started.waitFor(2);
  EXPECT_EQ(first->runs, 1);
  EXPECT_EQ(again->runs, 0);
  EXPECT_EQ(other->runs, 1);
}

TEST(IndexerRoutineLoopTest, NoPassAndNoFinishWhileUnauthenticated) {
  loopRun run;
  auto store = std::make_shared<configStandIn>([] { return errors::Result<Config>{configWith(false, 10s), {}}; });
  // Neither store nor watcher may be touched: a pass would crash on them.
  auto r = routines::indexer::NewRoutine(nullptr, nullptr, store, run.log.logger->Base(), run.options(3));
  r->Start();
  EXPECT_EQ(run.messages(), std::vector<std::string>{"Starting indexer routine..."});
  EXPECT_EQ(run.waits, (std::vector<util::Duration>{10s, 10s, 10s}));
}

}  // namespace
}  // namespace dorvane::routines::loop

/*
 * Exercises the task executor through its public calls: bounded submission, waiting, failure
 * reporting, shutdown and grouped running. The tests treat the constructor's first number as the
 * worker count and the second as the queue's capacity. Two of them park the single worker on a
 * shared future, so that the queue's state is known while they act. Results are read after Wait or
 * Shutdown, because the tasks write into the tests' own locals.
 */
#include "internal/pkg/executor/executor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <stdexcept>
#include <vector>

namespace dorvane::internal::pkg::executor {
namespace {

TEST(ExecutorTest, RunsEveryTaskFromManyProducers) {
  Executor ex(2, 8);  // a small queue makes producers wait for room
  std::atomic<int> done{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < 8; ++p) {
    producers.emplace_back([&] {
      for (int i = 0; i < 500; ++i) EXPECT_TRUE(ex.Submit([&] { ++done; }));
    });
  }
  for (auto& t : producers) t.join();
  ex.Wait();
  EXPECT_EQ(done, 8 * 500);
}

TEST(ExecutorTest, FullQueueBlocksTheProducerUntilThereIsRoom) {
  Executor ex(1, 1);
  std::promise<void> release;
  auto gate = release.get_future().share();
  ASSERT_TRUE(ex.Submit([gate] { gate.wait(); }));  // occupies the worker
  // If the worker has not yet taken the gate task, this call waits until it does; either way the
  // only slot is taken afterwards.
  ASSERT_TRUE(ex.Submit([] {}));                    // fills the queue
  std::atomic<bool> third{false};
  std::thread producer([&] {
    ex.Submit([] {});
    third = true;
  });
  // The worker is held by the gate, so the queue cannot have room yet.
  EXPECT_FALSE(third);
  release.set_value();
  producer.join();
  ex.Wait();
  EXPECT_TRUE(third);
}

TEST(ExecutorTest, TaskSubmittingIntoItsFullQueueDoesNotDeadlock) {
  Executor ex(1, 1);
  std::atomic<int> done{0};
  ASSERT_TRUE(ex.Submit([&] {
    // The submitter is the only worker, so nobody else can make room: a Submit that simply blocked
    // here would hang the test.
    for (int i = 0; i < 5; ++i) ex.Submit([&] { ++done; });
  }));
  ex.Wait();
  EXPECT_EQ(done, 5);
}

TEST(ExecutorTest, ThrowingTaskIsReportedAndWorkGoesOn) {
  Executor ex(1, 4);
  std::string seen;
  ex.SetFailureHandler([&](const std::string& what) { seen = what; });
  ex.Submit([] { throw std::runtime_error("disk gone"); });
  std::atomic<bool> after{false};
  ex.Submit([&] { after = true; });
  ex.Wait();
  EXPECT_EQ(seen, "disk gone");
  EXPECT_TRUE(after);
}

TEST(ExecutorTest, ShutdownRunsWhatIsQueuedThenRefuses) {
  std::atomic<int> done{0};
  Executor ex(1, 100);
  for (int i = 0; i < 50; ++i) ex.Submit([&] { ++done; });
  ex.Shutdown();
  EXPECT_EQ(done, 50);
  EXPECT_FALSE(ex.Submit([&] { ++done; }));
  EXPECT_EQ(done, 50);
}

TEST(ExecutorTest, GroupRunnerRunsQueuedTasksTogetherInOrder) {
  Executor ex(1, 100);
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::promise<void> started;
  ex.Submit([gate, &started] {  // holds the worker while the rest queue up
    started.set_value();
    gate.wait();
  });
  // Without this wait the gate task might still be queued when the runner is set, and would then
  // be counted in a group.
  started.get_future().wait();
  std::vector<size_t> groups;
  std::vector<int> order;
  ex.SetGroupRunner([&](const std::function<void()>& runAll) {
    const size_t before = order.size();
    runAll();
    groups.push_back(order.size() - before);
  }, 4);
  for (int i = 0; i < 10; ++i) ex.Submit([&order, i] { order.push_back(i); });
  release.set_value();
  ex.Wait();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // Ten tasks with a limit of 4 give 4 + 4 + 2.
  EXPECT_EQ(groups, (std::vector<size_t>{4, 4, 2}));
}

TEST(ExecutorTest, TasksOfARunnerThatFailsStillRunOnce) {
  Executor ex(1, 100);
  std::string seen;
  ex.SetFailureHandler([&](const std::string& what) { seen = what; });
  std::atomic<int> runs{0};
  // This runner throws before calling any task, yet the task must still run; the later one calls
  // runAll twice, yet its task must run once: 1 + 1 = 2.
  ex.SetGroupRunner([](const std::function<void()>&) { throw std::runtime_error("no database"); });
  ex.Submit([&] { ++runs; });
  ex.Wait();
  ex.SetGroupRunner([](const std::function<void()>& runAll) { runAll(); runAll(); });
  ex.Submit([&] { ++runs; });
  ex.Wait();
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(seen, "group runner: no database");
}

}  // namespace
}  // namespace dorvane::internal::pkg::executor

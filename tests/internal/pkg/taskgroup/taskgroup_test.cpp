#include "internal/pkg/taskgroup/taskgroup.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace dorvane::internal::pkg::taskgroup {
namespace {

using namespace std::chrono_literals;

// Pooled tasks that come one after another run on the same kept thread;
// only tasks count as running, so the group is idle between them although
// the thread waits on; a task that throws is reported and leaves its thread
// serving the next.
TEST(TaskGroupTest, PooledTasksReuseAnIdleThread) {
  std::mutex mu;
  std::vector<std::string> reported;
  auto group = std::make_shared<Group>([&](const std::string& task, const std::string& what) {
    std::lock_guard lock(mu);
    reported.push_back(task + ": " + what);
  });
  std::set<std::thread::id> threads;
  for (int i = 0; i < 3; ++i) {
    group->GoPooled("task", [&, i] {
      {
        std::lock_guard lock(mu);
        threads.insert(std::this_thread::get_id());
      }
      if (i == 1) throw std::runtime_error("boom");
    });
    ASSERT_TRUE(group->WaitFor(10s));
    EXPECT_EQ(group->Running(), 0u);
  }
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(reported, std::vector<std::string>{"task: boom"});
}

// Tasks that wait for one another each get a thread: the pool never makes a
// task wait for a busy one.
TEST(TaskGroupTest, PooledTasksThatRunTogetherEachGetAThread) {
  auto group = std::make_shared<Group>();
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  constexpr int kTasks = 8;
  bool allMet = true;
  for (int i = 0; i < kTasks; ++i) {
    group->GoPooled("task", [&] {
      std::unique_lock lock(mu);
      ++started;
      cv.notify_all();
      if (!cv.wait_for(lock, 10s, [&] { return started == kTasks; })) allMet = false;
    });
  }
  ASSERT_TRUE(group->WaitFor(20s));
  EXPECT_TRUE(allMet);
  EXPECT_EQ(started, kTasks);
}

}  // namespace
}  // namespace dorvane::internal::pkg::taskgroup

// A small pool of worker threads with a bounded queue, for the short
// fire-and-forget tasks (statistic increments, error report rows): a burst of
// work queues up instead of starting a thread per task, and a full queue
// slows the producer down instead of growing without limit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dorvane::internal::pkg::executor {

class Executor {
 public:
  using Task = std::function<void()>;
  // Receives the text of an exception that escaped a task.
  using FailureHandler = std::function<void(const std::string&)>;
  // Runs a group of queued tasks: must call `runAll` exactly once (for
  // example inside one database transaction, so a burst of small writes
  // shares one commit).
  using GroupRunner = std::function<void(const std::function<void()>& runAll)>;

  explicit Executor(size_t workers = 2, size_t capacity = 4096);
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // Queues a task, waiting while the queue is full. A task submitted from one
  // of this executor's own workers while the queue is full runs at once
  // instead (waiting there could never end). False after Shutdown: the task is
  // not run.
  bool Submit(Task task);
  // Returns once the queue is empty and no task is running.
  void Wait();
  // Wait with a bound: true when the queue emptied and no task runs within
  // `timeout` (a stop drains the executor this way before the database
  // closes). New tasks are still accepted.
  bool WaitFor(std::chrono::nanoseconds timeout);
  // Runs what is queued, then stops the workers. Later submissions are refused.
  void Shutdown();

  void SetFailureHandler(FailureHandler handler);
  // From now on each worker takes what is queued, up to `maxGroup` tasks, and
  // runs them through `runner` in queue order. Tasks never wait for a group
  // to fill. An empty runner ends the grouping.
  void SetGroupRunner(GroupRunner runner, size_t maxGroup = 256);

 private:
  void work();
  void runTask(Task& task);
  // Takes up to maxGroup_ queued tasks and runs them through the group
  // runner; `lock` is held on entry and on return.
  void runGroup(std::unique_lock<std::mutex>& lock);
  void reportFailure(const std::string& text);

  const size_t capacity_;
  std::mutex mu_;
  std::condition_variable notEmpty_;
  std::condition_variable notFull_;
  std::condition_variable idle_;
  std::deque<Task> queue_;
  size_t running_ = 0;
  bool stopping_ = false;
  FailureHandler onFailure_;
  GroupRunner groupRunner_;
  size_t maxGroup_ = 1;
  std::vector<std::thread> workers_;
};

// The service's shared executor (two workers). It lives until the process
// ends; Shutdown it on the way out so queued writes are not lost.
Executor& Background();

}  // namespace dorvane::internal::pkg::executor

/*
 * Runs submitted tasks on a fixed set of threads that share one queue under mu_. Submit appends,
 * work takes from the front, singly or through runGroup, and running_ counts tasks taken but not
 * finished. An empty queue with running_ at zero is the idle state that Wait, WaitFor and Shutdown
 * wait for. The lock is released while tasks run, so they can submit more.
 */
#include "internal/pkg/executor/executor.hpp"

#include <algorithm>
#include <exception>

namespace dorvane::internal::pkg::executor {
namespace {
// Set by work for the life of its thread and null on threads that are no executor's worker. Submit
// compares it with this to recognise its own workers.
thread_local const Executor* currentExecutor = nullptr;
}  // namespace

// Zeros are raised to 1: with no capacity Submit would wait without end, and with no workers
// nothing would run.
Executor::Executor(size_t workers, size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {
  if (workers == 0) workers = 1;
  workers_.reserve(workers);
  // The threads use the other members at once, so workers_ has to stay declared after them.
  for (size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
}

Executor::~Executor() { Shutdown(); }

void Executor::SetFailureHandler(FailureHandler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  onFailure_ = std::move(handler);
}

void Executor::SetGroupRunner(GroupRunner runner, size_t maxGroup) {
  std::lock_guard<std::mutex> lock(mu_);
  groupRunner_ = std::move(runner);
  maxGroup_ = maxGroup > 1 ? maxGroup : 1;
}

bool Executor::Submit(Task task) {
  if (!task) return false;
  std::unique_lock<std::mutex> lock(mu_);
  if (stopping_) return false;
  if (queue_.size() >= capacity_ && currentExecutor == this) {
    // This task overtakes the queued ones and runs inside the submitting task's call, without a
    // separate call of the group runner.
    ++running_;
    lock.unlock();
    runTask(task);
    lock.lock();
    --running_;
    if (queue_.empty() && running_ == 0) idle_.notify_all();
    return true;
  }
  notFull_.wait(lock, [&] { return stopping_ || queue_.size() < capacity_; });
  if (stopping_) return false;
  queue_.push_back(std::move(task));
  notEmpty_.notify_one();
  return true;
}

void Executor::Wait() {
  std::unique_lock<std::mutex> lock(mu_);
  idle_.wait(lock, [&] { return queue_.empty() && running_ == 0; });
}

bool Executor::WaitFor(std::chrono::nanoseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  return idle_.wait_for(lock, timeout, [&] { return queue_.empty() && running_ == 0; });
}

void Executor::Shutdown() {
  {
    std::unique_lock<std::mutex> lock(mu_);
    // Makes a repeated call harmless, such as the destructor's after an explicit Shutdown.
    if (stopping_ && workers_.empty()) return;
    // Let queued tasks finish before refusing new ones.
    idle_.wait(lock, [&] { return queue_.empty() && running_ == 0; });
    // Set under the same lock as the idle check, so no task can slip in between.
    stopping_ = true;
  }
  notEmpty_.notify_all();
  notFull_.notify_all();
  for (auto& t : workers_) {
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
  }
  workers_.clear();
}

void Executor::reportFailure(const std::string& text) {
  FailureHandler h;
  {
    std::lock_guard<std::mutex> lock(mu_);
    h = onFailure_;
  }
  // Called on a copy and without the lock, so the handler may itself call this executor's methods
  // that take mu_.
  if (h) h(text);
}

void Executor::runTask(Task& task) {
  // An escaping exception would end the process from a worker thread.
  try {
    task();
  } catch (const std::exception& e) {
    reportFailure(e.what());
  } catch (...) {
    reportFailure("unknown exception");
  }
}

void Executor::work() {
  currentExecutor = this;
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    notEmpty_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping and drained
    if (groupRunner_) {
      runGroup(lock);
      continue;
    }
    Task task = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    notFull_.notify_one();
    lock.unlock();
    runTask(task);
    task = nullptr;  // captured state goes before the task counts as done
    lock.lock();
    --running_;
    if (queue_.empty() && running_ == 0) idle_.notify_all();
  }
}

void Executor::runGroup(std::unique_lock<std::mutex>& lock) {
  std::vector<Task> group;
  // At least 1, since work has just seen a task. With maxGroup_ at 256 and 3 tasks queued, the
  // group is 3.
  const size_t n = std::min(maxGroup_, queue_.size());
  group.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    group.push_back(std::move(queue_.front()));
    queue_.pop_front();
  }
  // Copied because SetGroupRunner may replace the member once the lock is released.
  GroupRunner runner = groupRunner_;
  // The whole group counts as running until the runner has returned, so Wait also covers what the
  // runner does after the tasks.
  running_ += n;
  notFull_.notify_all();
  lock.unlock();
  bool ran = false;
  auto runAll = [&] {
    if (ran) return;
    // Set before the tasks run, so a second call of runAll does nothing.
    ran = true;
    for (auto& t : group) {
      runTask(t);
      t = nullptr;
    }
  };
  try {
    runner(runAll);
  } catch (const std::exception& e) {
    reportFailure(std::string("group runner: ") + e.what());
  } catch (...) {
    reportFailure("group runner: unknown exception");
  }
  runAll();  // a runner that did not run them (or threw first) loses nothing
  group.clear();
  lock.lock();
  running_ -= n;
  if (queue_.empty() && running_ == 0) idle_.notify_all();
}

Executor& Background() {
  // Never destroyed: workers may still run while static objects are torn down.
  static Executor* shared = new Executor(2, 4096);
  // The first call starts the two workers, and later calls return the same executor.
  return *shared;
}

}  // namespace dorvane::internal::pkg::executor

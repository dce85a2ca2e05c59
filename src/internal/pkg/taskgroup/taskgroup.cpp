#include "internal/pkg/taskgroup/taskgroup.hpp"

#include <cstdio>
#include <exception>
#include <thread>

namespace dorvane::internal::pkg::taskgroup {

bool RunGuarded(const std::string& name, const std::function<void()>& fn, const FailureReport& report) {
  std::string what;
  try {
    fn();
    return true;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "unknown exception";
  }
  try {
    if (report) {
      report(name, what);
    } else {
      std::fprintf(stderr, "A task ended by an unexpected failure: task=%s error=%s\n", name.c_str(), what.c_str());
    }
  } catch (...) {
    // Nothing is left to tell it to.
  }
  return false;
}

void Group::Go(std::string name, std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    ++running_;
  }
  try {
    std::thread([self = shared_from_this(), name = std::move(name), fn = std::move(fn)]() mutable {
      RunGuarded(name, fn, self->report_);
      fn = nullptr;  // what the task holds goes before it counts as ended
      self->done();
    }).detach();
  } catch (...) {
    done();
    throw;
  }
}

void Group::GoPooled(std::string name, std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    ++running_;
    pooled_.emplace_back(std::move(name), std::move(fn));
    // Each idle thread takes one task; a task beyond them gets a new thread.
    if (idleWorkers_ >= pooled_.size()) {
      pooledReady_.notify_one();
      return;
    }
  }
  try {
    std::thread([self = shared_from_this()] { self->poolWorker(); }).detach();
  } catch (...) {
    std::lock_guard lock(mu_);
    if (!pooled_.empty()) {
      pooled_.pop_back();
      if (--running_ == 0) idle_.notify_all();
    }
    throw;
  }
}

void Group::poolWorker() {
  std::unique_lock lock(mu_);
  for (;;) {
    ++idleWorkers_;
    const bool got = pooledReady_.wait_for(lock, kPoolIdle, [&] { return !pooled_.empty(); });
    --idleWorkers_;
    if (!got) return;
    auto [name, fn] = std::move(pooled_.front());
    pooled_.pop_front();
    lock.unlock();
    RunGuarded(name, fn, report_);
    fn = nullptr;  // what the task holds goes before it counts as ended
    lock.lock();
    // Counted as ended under the same lock that puts the thread back among
    // the idle ones: a task given right after this one ended finds it there.
    if (--running_ == 0) idle_.notify_all();
  }
}

void Group::done() {
  std::lock_guard lock(mu_);
  if (--running_ == 0) idle_.notify_all();
}

bool Group::WaitFor(util::Duration timeout) {
  std::unique_lock lock(mu_);
  return idle_.wait_for(lock, timeout, [&] { return running_ == 0; });
}

size_t Group::Running() const {
  std::lock_guard lock(mu_);
  return running_;
}

}  // namespace dorvane::internal::pkg::taskgroup

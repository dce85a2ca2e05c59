// Threads that are counted until they end, so that a stop can wait for them
// with a bound:
//
//   auto tasks = std::make_shared<taskgroup::Group>();
//   tasks->Go("indexer routine", [r] { r->Start(); });
//   ...
//   if (!tasks->WaitFor(std::chrono::seconds(5))) { /* some are still running */ }
//
// Every thread started here catches whatever escapes its function and reports
// it (the service passes its logger's report): an exception leaving a thread
// would end the process unreported.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "util/duration.hpp"

namespace dorvane::internal::pkg::taskgroup {

// Where a task's failure is told: the task's name and what escaped it. An
// empty report writes to standard error.
using FailureReport = std::function<void(const std::string& task, const std::string& what)>;

class Group : public std::enable_shared_from_this<Group> {
 public:
  explicit Group(FailureReport report = {}) : report_(std::move(report)) {}

  // Runs fn in a thread of its own; the group is kept alive by that thread.
  // The name says which task failed in the log.
  void Go(std::string name, std::function<void()> fn);
  // Runs fn as Go does, but on a thread kept for such tasks: an idle one
  // when there is one, else a new one. A kept thread with nothing to do for
  // kPoolIdle ends. Tasks that come every few seconds so reuse their threads
  // instead of starting one each; only tasks count as running, not idle
  // threads.
  void GoPooled(std::string name, std::function<void()> fn);
  // Waits until no thread of the group runs, at most `timeout`; true when
  // none runs.
  bool WaitFor(util::Duration timeout);
  size_t Running() const;

 private:
  void done();
  // A kept thread: runs queued tasks until none comes for kPoolIdle.
  void poolWorker();

  const FailureReport report_;
  mutable std::mutex mu_;
  std::condition_variable idle_;
  size_t running_ = 0;
  // The pooled tasks not yet taken, and the kept threads waiting for one.
  std::deque<std::pair<std::string, std::function<void()>>> pooled_;
  std::condition_variable pooledReady_;
  size_t idleWorkers_ = 0;
};

// How long a kept thread waits for another task before it ends.
inline constexpr std::chrono::seconds kPoolIdle{60};

// Runs fn, reporting what escapes it with the task's name; returns whether fn
// returned normally.
bool RunGuarded(const std::string& name, const std::function<void()>& fn, const FailureReport& report = {});

}  // namespace dorvane::internal::pkg::taskgroup

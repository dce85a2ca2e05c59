// The background routines of the service: the registry that starts them and
// the loop that every routine runs.
//
//   RoutineRegistry registry;
//   registry.RegisterRoutine(indexer::NewRoutine(...));
//   registry.StartAll();   // one thread per routine, in registration order
//
// A routine derives from PeriodicRoutine and gives only its steps (its
// messages, interval and action); RunRoutine reads the configuration, waits,
// acts while the client is authenticated, logs the pass, and restarts the
// routine after a pause when anything in it throws.
#pragma once

#include <chrono>
#include <concepts>
#include <functional>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "errors/errors.hpp"
#include "impl/logging/logger.hpp"
#include "internal/pkg/taskgroup/taskgroup.hpp"
#include "storage/config/config.hpp"
#include "util/duration.hpp"

namespace dorvane::routines::loop {

namespace logging = impl::logging;

class Routine {
 public:
  virtual ~Routine() = default;
  // Runs the routine's loop in the calling thread; does not return.
  virtual void Start() = 0;
};

// Routines by kind (their concrete type), started in registration order.
class RoutineRegistry {
 public:
  // Refuses a second routine of a kind already registered.
  error RegisterRoutine(std::shared_ptr<Routine> routine);
  // Starts every routine in a thread of its own and returns at once.
  void StartAll();
  // The same, with the threads counted in `tasks` so that a stop can wait
  // for them.
  void StartAll(const std::shared_ptr<internal::pkg::taskgroup::Group>& tasks);

 private:
  std::map<std::type_index, std::shared_ptr<Routine>> routines_;
  std::vector<std::type_index> kinds_;
};

// The records a routine's loop writes, by the step that writes them; the
// texts are literals, so the views outlive every loop.
struct Messages {
  std::string_view start{};
  // Written at warning level when the client is not authenticated; empty
  // for the routines that stay silent then.
  std::string_view notAuthenticated{};
  std::string_view failure{};
  std::string_view finish{};
  std::string_view panic{};
};

// What a routine gives the common loop.
struct RoutineSteps {
  Messages messages{};
  // The wait before each pass, from the configuration read for it; asked
  // once per pass, so it may come from the routine's own state (a back-off).
  std::function<util::Duration(const storage::config::Config&)> interval{};
  // Fields of the finish message besides "interval"; may be empty.
  std::function<logging::Fields(const storage::config::Config&)> finishFields{};
  // One pass of the routine's work.
  std::function<error(const storage::config::Config&)> action{};
  // Called each time the loop (re)starts, before the start message: the
  // routine drops the state of a run that ended in a panic. May be empty.
  std::function<void()> onStart{};
  // Sees the action's result and the pass's wait before the loop logs the
  // pass; returning false means the routine logged the pass itself, and the
  // loop writes neither the failure nor the finish message. May be empty.
  std::function<bool(const error& err, util::Duration interval)> onResult{};
};

inline constexpr util::Duration kPanicPause = std::chrono::seconds(60);
// The pause before a failed configuration read is tried again, so that a
// store that fails at once does not spin the routine and flood the logs.
inline constexpr util::Duration kConfigRetryPause = std::chrono::seconds(1);
// The longest single wait. Longer ones (a remote setting of 2562047h47m16s is
// the largest duration there is) are cut to it: the deadline of a longer wait
// would overflow the clock and end the wait at once. A century still means
// "never" to the service.
inline constexpr util::Duration kMaxWait = std::chrono::hours(24 * 365 * 100);

// How the loop waits; tests shorten the waits and end the loop.
struct LoopOptions {
  // Blocks for the given time; empty: waits until the time has passed or a
  // stop is requested.
  std::function<void(util::Duration)> sleep{};
  // The pause before a routine restarts after a panic.
  util::Duration panicPause = kPanicPause;
  // Ends every wait at once and the loop before its next configuration read
  // once requested (the service's stop).
  std::stop_token stop{};
  // Where a routine counts the threads it starts besides its own (the
  // indexer's folder tasks); empty: they are not counted.
  std::shared_ptr<internal::pkg::taskgroup::Group> tasks{};
};

// The common loop of every routine. Returns only when opts.stop is requested.
void RunRoutine(const std::shared_ptr<storage::config::Storage>& configStorage, const logging::Entry& logger,
                const RoutineSteps& steps, const LoopOptions& opts = {});

// The base of the routines: holds what the loop needs, and runs the loop
// with the steps the routine gives.
class PeriodicRoutine : public Routine {
 public:
  void Start() final { RunRoutine(configStorage, logger, steps(), loop); }

 protected:
  PeriodicRoutine(std::shared_ptr<storage::config::Storage> configStorage, logging::Entry logger,
                  LoopOptions loop)
      : configStorage(std::move(configStorage)), logger(std::move(logger)), loop(std::move(loop)) {}

  // Asked once by Start; a restart after a panic keeps the steps.
  virtual RoutineSteps steps() = 0;

  std::shared_ptr<storage::config::Storage> configStorage;
  logging::Entry logger;
  LoopOptions loop;
};

// A routine's factory: `inline constexpr Factory<routine> NewRoutine{};`
// makes NewRoutine(...) take the routine's constructor arguments, so they
// are stated once.
template <class R>
struct Factory {
  template <class... Args>
    requires std::constructible_from<R, Args...>
  std::shared_ptr<R> operator()(Args&&... args) const {
    return std::make_shared<R>(std::forward<Args>(args)...);
  }
};

// The calling thread's stack as text, one frame a line.
std::string StackTrace();
// The stack of the routine's thread where the exception being handled was
// thrown (glibc builds), or else the calling thread's stack.
std::string ThrownStackTrace();

}  // namespace dorvane::routines::loop

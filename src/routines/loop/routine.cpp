#include "routines/loop/routine.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <exception>
#include <iterator>
#include <thread>
#include <typeinfo>

#include "platform/platform.hpp"

namespace dorvane::routines::loop {

namespace {

// The stack where the last exception of this thread was thrown, noted while
// the thread runs a routine's loop. The loop's handler runs after the
// unwinding, when the frames that threw are gone (and in an optimised build
// the handler's own frame may not even name the loop), so the trace is taken
// at the throw.
struct thrownStack {
  int armed = 0;
  int depth = 0;
  void* frames[64];
};
thread_local thrownStack tlsThrown;

// Notes throws while the current thread runs a routine's loop.
class armThrownStack {
 public:
  armThrownStack() {
    ++tlsThrown.armed;
    tlsThrown.depth = 0;
  }
  ~armThrownStack() { --tlsThrown.armed; }
  armThrownStack(const armThrownStack&) = delete;
  armThrownStack& operator=(const armThrownStack&) = delete;
};

}  // namespace
}  // namespace dorvane::routines::loop

#ifdef __GLIBC__
#include <dlfcn.h>

// Every throw of the process passes here (also those inside libstdc++, which
// calls it through its PLT); only a thread inside a routine's loop pays for
// the trace, and only the raw frames are kept: naming them waits for the
// handler.
namespace __cxxabiv1 {
extern "C" void __cxa_throw(void* object, std::type_info* type, void (*destroy)(void*)) {
  using throwFn = void (*)(void*, std::type_info*, void (*)(void*));
  static const throwFn next = reinterpret_cast<throwFn>(::dlsym(RTLD_NEXT, "__cxa_throw"));
  auto& t = dorvane::routines::loop::tlsThrown;
  if (t.armed > 0) t.depth = dorvane::platform::CaptureStack(t.frames, static_cast<int>(std::size(t.frames)));
  if (!next) std::abort();
  next(object, type, destroy);
  __builtin_unreachable();
}
}  // namespace __cxxabiv1
#endif

namespace dorvane::routines::loop {

namespace {

std::string demangle(const char* name) {
  int status = 0;
  char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status != 0 || !out) return name;
  std::string s(out);
  std::free(out);
  return s;
}

// "binary(mangled+0x1f) [0x...]" with the symbol demangled when there is one.
std::string frameText(const std::string& raw) {
  size_t open = raw.find('(');
  size_t plus = raw.find('+', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return raw;
  std::string sym = raw.substr(open + 1, plus - open - 1);
  return raw.substr(0, open + 1) + demangle(sym.c_str()) + raw.substr(plus);
}

// The text of whatever was thrown.
std::string panicValue(std::exception_ptr p) {
  try {
    std::rethrow_exception(p);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s ? s : "";
  } catch (...) {
    return "unknown exception";
  }
}

void sleepFor(const LoopOptions& opts, util::Duration d) {
  d = std::min(d, kMaxWait);
  if (opts.sleep) {
    opts.sleep(d);
    return;
  }
  // Nothing ever notifies: the wait ends with the time or with a stop request.
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait_for(lock, opts.stop, d, [] { return false; });
}

// Steps 2 to 6 of the loop, repeated until a stop is requested.
void passes(const std::shared_ptr<storage::config::Storage>& configStorage, const logging::Entry& logger,
            const RoutineSteps& steps, const LoopOptions& opts) {
  if (steps.onStart) steps.onStart();
  logger.Info(std::string(steps.messages.start));
  while (!opts.stop.stop_requested()) {
    auto [cfg, err] = configStorage->Find();
    if (err) {
      logger.WithField("error", err).Error("An error occurred while getting config");
      sleepFor(opts, kConfigRetryPause);
      continue;
    }
    const util::Duration interval = steps.interval ? steps.interval(cfg) : util::Duration::zero();
    if (interval > util::Duration::zero()) sleepFor(opts, interval);
    if (opts.stop.stop_requested()) return;

    if (!cfg.IsAuthenticated()) {
      if (!steps.messages.notAuthenticated.empty()) logger.Warn(std::string(steps.messages.notAuthenticated));
      continue;
    }
    const error aerr = steps.action(cfg);
    if (steps.onResult && !steps.onResult(aerr, interval)) continue;
    if (aerr) logger.WithField("error", aerr).Error(std::string(steps.messages.failure));
    logging::Fields fields = steps.finishFields ? steps.finishFields(cfg) : logging::Fields{};
    fields["interval"] = interval;
    logger.WithFields(fields).Info(std::string(steps.messages.finish));
  }
}

}  // namespace

error RoutineRegistry::RegisterRoutine(std::shared_ptr<Routine> routine) {
  if (!routine) return errors::New("routine is nil");
  const Routine& r = *routine;  // typeid of a named reference: clang warns on typeid(*ptr)
  std::type_index kind(typeid(r));
  if (routines_.count(kind)) return errors::Errorf("routine already exists: %v", demangle(kind.name()));
  routines_.emplace(kind, std::move(routine));
  kinds_.push_back(kind);
  return {};
}

void RoutineRegistry::StartAll() { StartAll(std::make_shared<internal::pkg::taskgroup::Group>(logging::ReportTaskFailure)); }

void RoutineRegistry::StartAll(const std::shared_ptr<internal::pkg::taskgroup::Group>& tasks) {
  for (const auto& kind : kinds_) {
    tasks->Go(demangle(kind.name()), [r = routines_.at(kind)] { r->Start(); });
  }
}

namespace {
std::string framesText(void* const* frames, int n) {
  std::string out;
  for (const auto& frame : platform::DescribeFrames(frames, n)) {
    out += frameText(frame);
    out += '\n';
  }
  return out;
}
}  // namespace

std::string StackTrace() {
  void* frames[64];
  int n = platform::CaptureStack(frames, 64);
  return framesText(frames, n);
}

std::string ThrownStackTrace() {
  auto& t = tlsThrown;
  // Frame 0 is the throw hook itself.
  if (t.depth > 1) return framesText(t.frames + 1, t.depth - 1);
  return StackTrace();
}

void RunRoutine(const std::shared_ptr<storage::config::Storage>& configStorage, const logging::Entry& logger,
                const RoutineSteps& steps, const LoopOptions& opts) {
  while (!opts.stop.stop_requested()) {
    try {
      armThrownStack armed;
      passes(configStorage, logger, steps, opts);
      return;
    } catch (...) {
      std::string trace = ThrownStackTrace();
      logger.WithFields({{"error", panicValue(std::current_exception())}, {"stacktrace", trace}})
          .Error(std::string(steps.messages.panic));
    }
    sleepFor(opts, opts.panicPause);
  }
}

}  // namespace dorvane::routines::loop

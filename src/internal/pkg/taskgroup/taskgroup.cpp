#include "internal/pkg/taskgroup/taskgroup.hpp"

#include <exception>
#include <thread>

#include "impl/logging/logger.hpp"

namespace dorvane::internal::pkg::taskgroup {

namespace logging = impl::logging;

bool RunGuarded(const std::string& name, const std::function<void()>& fn) {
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
    logging::WithFields({{"task", name}, {"error", what}}).Error("A task ended by an unexpected failure");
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
      RunGuarded(name, fn);
      fn = nullptr;  // what the task holds goes before it counts as ended
      self->done();
    }).detach();
  } catch (...) {
    done();
    throw;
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

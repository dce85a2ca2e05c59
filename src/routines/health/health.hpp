// The health routine: pings the server on every pass.
#pragma once

#include <memory>

#include "routines/loop/routine.hpp"
#include "impl/logging/logger.hpp"
#include "services/health/health.hpp"
#include "storage/config/config.hpp"

namespace dorvane::routines::health {

namespace logging = impl::logging;

class routine final : public routines::loop::PeriodicRoutine {
 public:
  routine(std::shared_ptr<services::health::Service> healthService,
          std::shared_ptr<storage::config::Storage> configStorage, logging::Entry logger,
          routines::loop::LoopOptions loop = {})
      : PeriodicRoutine(std::move(configStorage), std::move(logger), std::move(loop)),
        healthService(std::move(healthService)) {}

  // One pass without the loop's wait or authentication check, so a direct call pings at once.
  error start();
  error sendRequest();

 private:
  // The action captures this, so the object must outlive the loop; the registry's thread holds a
  // shared pointer to it for that. The interval comes from each pass's configuration, so a changed
  // one applies without a restart.
  routines::loop::RoutineSteps steps() override;

  std::shared_ptr<services::health::Service> healthService;
};

inline constexpr routines::loop::Factory<routine> NewRoutine{};

}  // namespace dorvane::routines::health

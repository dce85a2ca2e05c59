// The remote configuration routine: on every pass lays the server's settings
// over the stored configuration and writes it back.
#pragma once

#include <memory>

#include "routines/loop/routine.hpp"
#include "impl/logging/logger.hpp"
#include "services/customcfg/customcfg.hpp"
#include "storage/config/config.hpp"

namespace dorvane::routines::customcfg {

namespace logging = impl::logging;

class routine final : public routines::loop::PeriodicRoutine {
 public:
  routine(std::shared_ptr<services::customcfg::Service> customCfgService,
          std::shared_ptr<storage::config::Storage> configStorage, logging::Entry logger,
          routines::loop::LoopOptions loop = {})
      : PeriodicRoutine(std::move(configStorage), std::move(logger), std::move(loop)),
        customCfgService(std::move(customCfgService)) {}

  // One pass: read, take the server's settings, write back. Any failure
  // leaves the stored configuration as it was.
  error start();

 private:
  routines::loop::RoutineSteps steps() override;

  std::shared_ptr<services::customcfg::Service> customCfgService;
};

inline constexpr routines::loop::Factory<routine> NewRoutine{};

}  // namespace dorvane::routines::customcfg

// The health routine: pings the server on every pass.
#pragma once

#include <memory>

#include "routines/loop/routine.hpp"
#include "impl/logging/logger.hpp"
#include "services/health/health.hpp"
#include "storage/config/config.hpp"

namespace dorvane::routines::health {

namespace logging = impl::logging;

class routine final : public routines::loop::Routine {
 public:
  routine(std::shared_ptr<services::health::Service> healthService,
          std::shared_ptr<storage::config::Storage> configStorage, logging::Entry logger,
          routines::loop::LoopOptions loop = {});

  void Start() override;
  error start();
  error sendRequest();

 private:
  std::shared_ptr<services::health::Service> healthService;
  std::shared_ptr<storage::config::Storage> configStorage;
  logging::Entry logger;
  routines::loop::LoopOptions loop;
};

std::shared_ptr<routine> NewRoutine(std::shared_ptr<services::health::Service> healthService,
                                    std::shared_ptr<storage::config::Storage> configStorage, logging::Entry logger,
                                    routines::loop::LoopOptions loop = {});

}  // namespace dorvane::routines::health

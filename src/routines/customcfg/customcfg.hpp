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

class routine final : public routines::loop::Routine {
 public:
  routine(std::shared_ptr<services::customcfg::Service> customCfgService,
          std::shared_ptr<storage::config::Storage> configStorage, logging::Entry logger,
          routines::loop::LoopOptions loop = {});

  void Start() override;
  // One pass: read, take the server's settings, write back. Any failure
  // leaves the stored configuration as it was.
  error start();

 private:
  std::shared_ptr<services::customcfg::Service> customCfgService;
  std::shared_ptr<storage::config::Storage> configStorage;
  logging::Entry logger;
  routines::loop::LoopOptions loop;
};

std::shared_ptr<routine> NewRoutine(std::shared_ptr<services::customcfg::Service> customCfgService,
                                    std::shared_ptr<storage::config::Storage> configStorage, logging::Entry logger,
                                    routines::loop::LoopOptions loop = {});

}  // namespace dorvane::routines::customcfg

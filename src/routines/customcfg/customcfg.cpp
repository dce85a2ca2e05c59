#include "routines/customcfg/customcfg.hpp"

namespace dorvane::routines::customcfg {

routine::routine(std::shared_ptr<services::customcfg::Service> customCfgService,
                 std::shared_ptr<storage::config::Storage> configStorage, logging::Entry logger,
                 routines::loop::LoopOptions loop)
    : customCfgService(std::move(customCfgService)),
      configStorage(std::move(configStorage)),
      logger(std::move(logger)),
      loop(std::move(loop)) {}

std::shared_ptr<routine> NewRoutine(std::shared_ptr<services::customcfg::Service> customCfgService,
                                    std::shared_ptr<storage::config::Storage> configStorage, logging::Entry logger,
                                    routines::loop::LoopOptions loop) {
  return std::make_shared<routine>(std::move(customCfgService), std::move(configStorage), std::move(logger),
                                   std::move(loop));
}

void routine::Start() {
  routines::loop::RoutineSteps steps;
  steps.startMessage = "Starting custom config routine...";
  steps.notAuthenticatedMessage = "Client is unauthenticated while starting custom config routine";
  steps.failureMessage = "An error occurred while starting custom config routine";
  steps.finishMessage = "Finished getting custom config routine";
  steps.panicMessage = "Recovered from panic! Trying restart config routine in 60s";
  steps.interval = [](const storage::config::Config& c) { return c.ConfigChecker.Interval; };
  // The values read at the top of the pass, before the answer was applied.
  steps.finishFields = [](const storage::config::Config& c) {
    return logging::Fields{{"api_endpoint", c.ConfigChecker.Endpoint}};
  };
  steps.action = [this](const storage::config::Config&) { return start(); };
  routines::loop::RunRoutine(configStorage, logger, steps, loop);
}

error routine::start() {
  const errors::Op op("customcfgRoutine.start");
  auto [cfg, err] = configStorage->Find();
  if (err) return errors::E(op, err);
  auto [custom, gerr] = customCfgService->GetCustom(cfg);
  if (gerr) return errors::E(op, gerr);
  return errors::E(op, configStorage->Write(custom));
}

}  // namespace dorvane::routines::customcfg

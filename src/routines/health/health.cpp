#include "routines/health/health.hpp"

namespace dorvane::routines::health {

routine::routine(std::shared_ptr<services::health::Service> healthService,
                 std::shared_ptr<storage::config::Storage> configStorage, logging::Entry logger,
                 routines::loop::LoopOptions loop)
    : healthService(std::move(healthService)),
      configStorage(std::move(configStorage)),
      logger(std::move(logger)),
      loop(std::move(loop)) {}

std::shared_ptr<routine> NewRoutine(std::shared_ptr<services::health::Service> healthService,
                                    std::shared_ptr<storage::config::Storage> configStorage, logging::Entry logger,
                                    routines::loop::LoopOptions loop) {
  return std::make_shared<routine>(std::move(healthService), std::move(configStorage), std::move(logger),
                                   std::move(loop));
}

void routine::Start() {
  routines::loop::RoutineSteps steps;
  steps.startMessage = "Starting health routine...";
  steps.notAuthenticatedMessage = "The client is not authenticated";
  steps.failureMessage = "An error occurred while starting health routine";
  steps.finishMessage = "Finished health checker routine";
  steps.panicMessage = "Recovered from panic! Trying restart health checker routine in 60s";
  steps.interval = [](const storage::config::Config& c) { return c.HealthChecker.Interval; };
  steps.action = [this](const storage::config::Config&) { return start(); };
  routines::loop::RunRoutine(configStorage, logger, steps, loop);
}

error routine::start() { return errors::E(errors::Op("healthRoutine.start"), sendRequest()); }

error routine::sendRequest() { return errors::E(errors::Op("healthRoutine.sendRequest"), healthService->Ping()); }

}  // namespace dorvane::routines::health

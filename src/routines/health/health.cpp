/*
 * Plugs a ping into the common loop: on an authenticated pass the action runs start, which calls
 * sendRequest, and each adds its operation name to the ping's result for the loop to log.
 */
#include "routines/health/health.hpp"

#include "routines/messages.hpp"

namespace dorvane::routines::health {

routines::loop::RoutineSteps routine::steps() {
  return {.messages = messages::kHealth,
          .interval = [](const storage::config::Config& c) { return c.HealthChecker.Interval; },
          .action = [this](const storage::config::Config&) { return start(); }};
}

error routine::start() { return errors::E(errors::Op("healthRoutine.start"), sendRequest()); }

error routine::sendRequest() { return errors::E(errors::Op("healthRoutine.sendRequest"), healthService->Ping()); }

}  // namespace dorvane::routines::health

/*
 * Supplies the periodic loop with its messages, its interval and the pass itself, which goes from
 * configuration storage to the service and back to storage.
 */
#include "routines/customcfg/customcfg.hpp"

#include "routines/messages.hpp"

namespace dorvane::routines::customcfg {

routines::loop::RoutineSteps routine::steps() {
  return {.messages = messages::kCustomCfg,
          .interval = [](const storage::config::Config& c) { return c.ConfigChecker.Interval; },
          // The values read at the top of the pass, before the answer was applied.
          .finishFields =
              [](const storage::config::Config& c) {
                return logging::Fields{{"api_endpoint", c.ConfigChecker.Endpoint}};
              },
          .action = [this](const storage::config::Config&) { return start(); }};
}

error routine::start() {
  const errors::Op op("customcfgRoutine.start");
  // Read anew on each pass, not taken from the loop's copy. GetCustom receives this configuration,
  // and what it returns is written back as a whole.
  auto [cfg, err] = configStorage->Find();
  if (err) return errors::E(op, err);
  auto [custom, gerr] = customCfgService->GetCustom(cfg);
  if (gerr) return errors::E(op, gerr);
  return errors::E(op, configStorage->Write(custom));
}

}  // namespace dorvane::routines::customcfg

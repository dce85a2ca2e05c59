// The setup program's loading of the configuration record.
#pragma once

#include <iosfwd>
#include <optional>

#include "errors/errors.hpp"
#include "storage/config/config.hpp"
#include "storage/config/loader.hpp"

namespace dorvane::app {

// Fills `cfg` from the defaults, "config.json" of the current working
// directory (when it is a file), and the environment; no command-line flags,
// since the setup program's own options are not configuration options.
// `env` empty: the process environment.
error LoadSetupConfig(storage::config::Config& cfg, const storage::config::EnvLookup& env = {});

// What the program shows when LoadSetupConfig failed: the usage listing on
// `out`, and for anything but a help request the fatal log line on
// `errOut`. Returns the status the program ends with (0 for a help request,
// else 1).
int ReportSetupConfigFailure(const error& err, std::ostream& out, std::ostream& errOut);

// LoadSetupConfig, reporting a failure on the standard streams: the usage
// listing on standard output, then a fatal log line "Failed to setup config"
// on standard error. Returns the status the program then ends with (1, or 0
// for a help request); nothing when loading succeeded. The program's entry
// ends the process, not this function.
[[nodiscard]] std::optional<int> SetupConfig(storage::config::Config& cfg);

}  // namespace dorvane::app

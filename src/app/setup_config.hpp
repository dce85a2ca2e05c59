// The setup program's loading of the configuration record.
#pragma once

#include <iosfwd>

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

// LoadSetupConfig, ending the program when loading fails: the usage listing
// on standard output, then a fatal log line "Failed to setup config" on
// standard error and status 1 (status 0 for a help request).
void SetupConfig(storage::config::Config& cfg);

}  // namespace dorvane::app

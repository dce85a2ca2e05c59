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

// LoadSetupConfig, ending the program when loading fails: the usage listing
// on standard output, then a fatal log line "Failed to setup config" on
// standard error and status 1 (status 0 for a help request).
void SetupConfig(storage::config::Config& cfg);

}  // namespace dorvane::app

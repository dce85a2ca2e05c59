/*
 * Loads the setup program's configuration and turns a failure into an exit status. SetupConfig
 * calls the loader and goes to the reporter only on an error, so the two outcomes never mix.
 */
#include "app/setup_config.hpp"

#include <cstdlib>
#include <iostream>

#include "util/format.hpp"
#include "util/timestamp.hpp"

namespace dorvane::app {

namespace config = storage::config;

error LoadSetupConfig(config::Config& cfg, const config::EnvLookup& env) {
  config::LoaderOptions options;
  options.File = "config.json";
  options.Env = env;
  return config::Load(cfg, options);
}

int ReportSetupConfigFailure(const error& err, std::ostream& out, std::ostream& errOut) {
  out << config::Usage() << std::flush;
  // The usage text is already out by now, so a help request ends here with nothing on errOut.
  if (err == config::ErrHelp) return 0;
  // Quote wraps the time and the error text, so spaces or quotes in them do not break the
  // key=value fields.
  errOut << "time=" << util::Quote(util::FormatRFC3339(util::Now())) << " level=fatal msg=\"Failed to setup config\""
         << " error=" << util::Quote(err.Error()) << "\n"
         << std::flush;
  return 1;
}

std::optional<int> SetupConfig(config::Config& cfg) {
  error err = LoadSetupConfig(cfg);
  if (!err) return std::nullopt;
  return ReportSetupConfigFailure(err, std::cout, std::cerr);
}

}  // namespace dorvane::app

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

void SetupConfig(config::Config& cfg) {
  error err = LoadSetupConfig(cfg);
  if (!err) return;
  std::cout << config::Usage() << std::flush;
  if (err == config::ErrHelp) std::exit(0);
  std::cerr << "time=" << util::Quote(util::FormatRFC3339(util::Now())) << " level=fatal msg=\"Failed to setup config\""
            << " error=" << util::Quote(err.Error()) << "\n"
            << std::flush;
  std::exit(1);
}

}  // namespace dorvane::app

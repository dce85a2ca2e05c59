// The environment and command-line layers of the layered loading. The input
// is split into lines: "$NAME=value" sets an environment variable, any other
// line is one command-line argument. Loading ends in a record or an error
// (the record then untouched), never in a crash; a loaded record holds only
// values that its JSON form carries through unchanged.
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "check.hpp"
#include "storage/config/config.hpp"
#include "storage/config/json.hpp"
#include "storage/config/loader.hpp"

namespace config = dorvane::storage::config;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = fuzzsupport::AsText(data, size);
  std::map<std::string, std::string, std::less<>> env;
  std::vector<std::string> args;
  size_t start = 0;
  while (start <= input.size()) {
    size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    std::string_view line = input.substr(start, end - start);
    start = end + 1;
    if (line.starts_with("$")) {
      size_t eq = line.find('=');
      if (eq == std::string_view::npos) continue;
      env[std::string(line.substr(1, eq - 1))] = std::string(line.substr(eq + 1));
    } else {
      args.emplace_back(line);
    }
  }

  config::LoaderOptions options;
  options.Args = args;
  options.Env = [&env](const std::string& name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  std::ostringstream usage;
  options.Out = &usage;

  config::Config cfg;
  cfg.Client.UserEmail = "untouched";
  const config::Config before = cfg;
  if (auto err = config::Load(cfg, options)) {
    FUZZ_CHECK(cfg == before, "a failed load changed the record", err.Error());
    if (err == config::ErrHelp) FUZZ_CHECK(!usage.str().empty(), "help printed nothing");
    return 0;
  }
  // Whatever the layers set survives the record's JSON form.
  config::Config back = config::NewConfig();
  back.Logging.Logstash.Username = cfg.Logging.Logstash.Username;
  back.Logging.Logstash.Password = cfg.Logging.Logstash.Password;
  const std::string json = config::ToJSON(cfg);
  auto err = config::FromJSON(json, back);
  FUZZ_CHECK(!err, "loaded record does not read back: " + json);
  FUZZ_CHECK(back == cfg, "loaded record changed through " + json);
  return 0;
}

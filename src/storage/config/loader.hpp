// Layered loading of the record: defaults, then the bootstrap file, then
// environment variables (UPLOAD_INTERVAL), then command-line flags
// (-upload-interval=10s, --upload-interval 10s, -authenticated), each layer
// over the one before.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "errors/errors.hpp"
#include "storage/config/config.hpp"

namespace dorvane::storage::config {

// Returned when the command line asks for help (-h, -help); the usage
// listing has then been printed.
extern const error ErrHelp;

// The value of an environment variable, or nothing when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

struct LoaderOptions {
  // The bootstrap file; read only when given and a regular file exists there.
  std::optional<std::string> File;
  // Command-line arguments after the program name.
  std::vector<std::string> Args;
  // Empty: the process environment.
  EnvLookup Env;
  // Where a help request prints the usage listing; nullptr: standard output.
  std::ostream* Out = nullptr;
};

// Fills `cfg` from the four layers (it is overwritten from the defaults up).
// On failure `cfg` is left unchanged; the error names the layer and field.
error Load(Config& cfg, const LoaderOptions& options);

// The usage listing: one line per field with its flag, environment variable,
// type and default.
std::string Usage();

// The name of the environment variable and of the flag of a field path.
std::string EnvName(const std::vector<std::string>& names);
std::string FlagName(const std::vector<std::string>& names);

// The arguments after the program name that the configuration store reads
// flags from; the program's entry records them once at start.
void SetProcessArgs(std::vector<std::string> args);
std::vector<std::string> ProcessArgs();

}  // namespace dorvane::storage::config

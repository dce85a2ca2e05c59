// What the service needs in its root directory before the start-up task
// runs: the bootstrap file, and the folders it writes into.
#include <cerrno>
#include <filesystem>

#include "cmd/program/program.hpp"
#include "platform/file.hpp"
#include "util/u8path.hpp"

namespace dorvane::cmd::program {

namespace {

std::string joinPath(const std::string& root, const std::string& name) {
  return util::U8String(util::U8Path(root) / name);
}

}  // namespace

error validateStartupFiles(const std::string& root, const logging::Entry& log) {
  log.Infof("Validating startup files in root: %s", root);
  const std::string path = joinPath(root, "config.json");
  log.Infof("Checking for config file: %s", path);
  if (auto [st, serr] = platform::Stat(path); serr) {
    if (platform::ErrnoOf(serr) == ENOENT) {
      return errors::Errorf("missing required bootstrap file: %s. Run dorvane-setup first", path);
    }
    return errors::Errorf("cannot access config file %s: %v", path, serr);
  }
  log.Info("Config file found successfully");

  for (const char* name : {"logs", "upload", "download"}) {
    const std::string dir = joinPath(root, name);
    log.Infof("Creating directory if needed: %s", dir);
    // Walked from the root without following a link planted below it.
    if (auto err = platform::MkdirAll(dir, 0755, root); err) {
      return errors::Errorf("failed to create directory %s: %v", dir, err);
    }
  }
  log.Info("All startup validations passed");
  return {};
}

}  // namespace dorvane::cmd::program

#include "impl/logging/setup.hpp"

#include "impl/logging/file/rotate_file_hook.hpp"
#include "impl/logging/formatters.hpp"

namespace dorvane::impl::logging {

HookOptions HookOptionsFrom(const storage::config::Config& cfg) {
  const auto& f = cfg.Logging.File;
  return HookOptions{FileOptions{f.Filename, f.MaxSize, f.MaxAge, f.MaxBackups}};
}

error SetupFileHook(const FileOptions& opts, const std::shared_ptr<Logger>& logger) {
  file::RotateFileConfig cfg{.Filename = opts.Filename,
                             .MaxSize = opts.MaxSize,
                             .MaxBackups = opts.MaxBackups,
                             .MaxAge = opts.MaxAge,
                             .Formatter = std::make_shared<JSONFormatter>()};
  std::vector<Level> levels;
  for (Level l : AllLevels()) {
    if (l <= Level::Debug) levels.push_back(l);
  }
  logger->AddHook(std::make_shared<file::RotateFileHook>(std::move(cfg), std::move(levels)));
  return {};
}

error SetupLogstashHook(const HookOptions&, const std::shared_ptr<Logger>&) { return {}; }

error SetupHooks(const HookOptions& opts, const std::shared_ptr<Logger>& logger) {
  if (auto err = SetupFileHook(opts.File, logger); err) return err;
  return SetupLogstashHook(opts, logger);
}

}  // namespace dorvane::impl::logging

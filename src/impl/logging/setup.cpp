/*
 * Builds the log outputs from the configuration and hangs them on a logger as hooks.
 * HookOptionsFrom copies the settings into plain structures, and SetupHooks then adds the file
 * hook before the shipping hook, stopping at the first error. Shipping first starts its loop and
 * then hands it to the hook, and a missing endpoint counts as success, so the file log works
 * alone.
 */
#include "impl/logging/setup.hpp"

#include "impl/logging/file/rotate_file_hook.hpp"
#include "impl/logging/formatters.hpp"
#include "impl/logging/logstash/hook.hpp"
#include "storage/config/files.hpp"

namespace dorvane::impl::logging {

// Both structures are filled by position, so the order here must follow their declarations; the
// three file numbers are all int, and a swap would still compile.
HookOptions HookOptionsFrom(const storage::config::Config& cfg) {
  const auto& f = cfg.Logging.File;
  const auto& l = cfg.Logging.Logstash;
  // Whatever the setting says (remote answers included), the log goes to a
  // plain file of the logs folder that is none of the service's own files.
  return HookOptions{FileOptions{storage::config::LogFilename(f.Filename), f.MaxSize, f.MaxAge, f.MaxBackups},
                     LogstashOptions{l.BatchSize, l.Endpoint, l.Username, l.Password, logstash::kSpoolFolder,
                                     l.SpoolMaxSize}};
}

error SetupFileHook(const FileOptions& opts, const std::shared_ptr<Logger>& logger) {
  file::RotateFileConfig cfg{.Filename = opts.Filename,
                             .MaxSize = opts.MaxSize,
                             .MaxBackups = opts.MaxBackups,
                             .MaxAge = opts.MaxAge,
                             .Formatter = std::make_shared<JSONFormatter>()};
  std::vector<Level> levels;
  for (Level l : AllLevels()) {
    // Levels rise with verbosity, so this comparison keeps panic to debug.
    if (l <= Level::Debug) levels.push_back(l);
  }
  logger->AddHook(std::make_shared<file::RotateFileHook>(std::move(cfg), std::move(levels)));
  return {};
}

error SetupLogstashHook(const HookOptions& opts, const std::shared_ptr<Logger>& logger) {
  const LogstashOptions& l = opts.Logstash;
  if (l.Endpoint.empty()) {
    // Posting to nowhere would only print a failure every few seconds.
    logstash::StdoutPrinter()("[LOGSTASH] No log collector endpoint is set; log records are not shipped.\n");
    return {};
  }
  // The batch size is widened because transportHTTP::Init accepts it only as int64_t.
  logstash::Options options{{"http_batch_size", int64_t{l.BatchSize}},
                            {"logstash_endpoint", l.Endpoint},
                            {"logstash_username", l.Username},
                            {"logstash_password", l.Password}};
  // Megabytes become bytes: 3 gives 3145728. Widening before the shift keeps sizes of 2048 and
  // more from overflowing a 32-bit int.
  const int64_t spoolBytes = l.SpoolMaxSize > 0 ? int64_t{l.SpoolMaxSize} << 20 : logstash::kDefaultSpoolBytes;
  auto loop = logstash::start(options, logstash::StdoutPrinter(), l.SpoolDir, spoolBytes);
  std::vector<Level> levels;
  for (Level lv : AllLevels()) {
    if (lv <= Level::Info) levels.push_back(lv);
  }
  logger->AddHook(std::make_shared<logstash::Hook>(std::move(loop), std::move(levels)));
  return {};
}

void PersistShipping() { logstash::PersistRunning(); }

error SetupHooks(const HookOptions& opts, const std::shared_ptr<Logger>& logger) {
  if (auto err = SetupFileHook(opts.File, logger); err) return err;
  return SetupLogstashHook(opts, logger);
}

}  // namespace dorvane::impl::logging

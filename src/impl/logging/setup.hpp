// Attaching the service's outputs to the process-wide logger.
#pragma once

#include <memory>
#include <string>

#include "impl/logging/logger.hpp"
#include "storage/config/config.hpp"

namespace dorvane::impl::logging {

// The log file settings of the configuration.
struct FileOptions {
  std::string Filename;
  int MaxSize = 0;     // megabytes; 0 means 100
  int MaxAge = 0;      // days; 0 means no limit
  int MaxBackups = 0;  // 0 means no limit
};

// The log collector settings of the configuration.
struct LogstashOptions {
  int BatchSize = 0;  // 1 to 500; anything else means 200
  std::string Endpoint;
  std::string Username;
  std::string Password;
  // Where batches wait for the collector (none when empty), and how large
  // that folder may grow, in megabytes (0 or less means 50).
  std::string SpoolDir;
  int SpoolMaxSize = 0;
};

// The settings the log outputs are made from.
struct HookOptions {
  FileOptions File;
  LogstashOptions Logstash;
};

// The log settings of a configuration record.
HookOptions HookOptionsFrom(const storage::config::Config& cfg);

// Registers the JSON log file for levels panic to debug (trace stays out).
error SetupFileHook(const FileOptions& opts, const std::shared_ptr<Logger>& logger = StandardLogger());
// Starts the process-wide shipping loop (once) and registers its output for
// levels panic to info. Without an endpoint nothing is shipped.
error SetupLogstashHook(const HookOptions& opts, const std::shared_ptr<Logger>& logger = StandardLogger());
// Writes the records still waiting in memory to the shipping spool, for the
// next run to send; at the service's stop.
void PersistShipping();
// The log file, then log shipping.
error SetupHooks(const HookOptions& opts, const std::shared_ptr<Logger>& logger = StandardLogger());

inline error SetupFileHook(const storage::config::Config& cfg, const std::shared_ptr<Logger>& logger = StandardLogger()) {
  return SetupFileHook(HookOptionsFrom(cfg).File, logger);
}
inline error SetupHooks(const storage::config::Config& cfg, const std::shared_ptr<Logger>& logger = StandardLogger()) {
  return SetupHooks(HookOptionsFrom(cfg), logger);
}

}  // namespace dorvane::impl::logging

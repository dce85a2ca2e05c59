// The names the settings may not give to files the service writes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dorvane::storage::config {

// The file in the root directory whose lock says that a service runs there.
inline constexpr const char* kLockFileName = "dorvane.lock";
inline constexpr const char* kDefaultLogFilename = "logs/backend.log";

// Whether a plain name is one of the service's own files or folders in the
// root directory or in its logs folder (config.json, db, client.bin,
// bootstrap.log...), which no setting may make it write over.
bool IsServiceFileName(std::string_view name);

// Where the log file of a setting goes: a plain file name, given alone or
// below "logs/", that is not one of the service's own files, in the logs
// folder; nullopt for anything else (a folder part, "..", config.json...).
std::optional<std::string> SafeLogFilename(std::string_view configured);
// SafeLogFilename, or "logs/backend.log" when the setting is refused.
std::string LogFilename(std::string_view configured);

}  // namespace dorvane::storage::config

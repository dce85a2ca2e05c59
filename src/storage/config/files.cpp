/*
 * Keeps a configured log file name inside the logs folder and away from the names the service uses
 * itself; LogFilename falls back to the default when SafeLogFilename refuses.
 */
#include "storage/config/files.hpp"

namespace dorvane::storage::config {

bool IsServiceFileName(std::string_view name) {
  static constexpr std::string_view own[] = {"config.json", "db",       "db-wal",   "db-shm",      "db-journal",
                                             "client.bin",  "report.csv", "logs",   "upload",      "download",
                                             kLockFileName, "bootstrap.log", "database.log"};
  for (std::string_view o : own) {
    if (name == o) return true;
  }
  // The temporary files of atomic replaces.
  return name.starts_with(".dorvane-");
}

std::optional<std::string> SafeLogFilename(std::string_view configured) {
  std::string_view name = configured;
  // At most one prefix is removed, so "logs/logs/a.log" leaves "logs/a.log", which the separator
  // test below refuses.
  for (std::string_view prefix : {"logs/", "logs\\"}) {
    if (name.starts_with(prefix)) {
      name.remove_prefix(prefix.size());
      break;
    }
  }
  // The explicit length keeps the NUL in the set; a plain literal would end before it.
  constexpr std::string_view folderParts("/\\:\0", 4);
  if (name.empty() || name == "." || name == ".." || name.find_first_of(folderParts) != std::string_view::npos ||
      IsServiceFileName(name)) {
    return std::nullopt;
  }
  return "logs/" + std::string(name);
}

std::string LogFilename(std::string_view configured) {
  return SafeLogFilename(configured).value_or(kDefaultLogFilename);
}

}  // namespace dorvane::storage::config

// The day's figures of this machine as the server receives them, and the
// client that sends them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "errors/errors.hpp"
#include "storage/config/config.hpp"
#include "storage/statistic/statistic.hpp"
#include "util/timestamp.hpp"

namespace dorvane::services::statistic {

struct Request {
  std::optional<std::string> Token;
  std::vector<std::string> UploadFolders;
  std::string DownloadFolder;
  std::optional<util::Time> LastUploadedAt;
  int32_t TotalFailed = 0;
  int32_t TotalSent = 0;
  bool operator==(const Request&) const = default;
};

// The report of the configuration's credentials and folders with the
// record's figures.
Request NewRequest(const storage::config::Config& cfg, const storage::statistic::Statistic& s);

class Service {
 public:
  virtual ~Service() = default;
  // Sends one report; no error when the server accepted it.
  virtual error Send(const Request& request) = 0;
};

}  // namespace dorvane::services::statistic

// The client state record (client.bin): which machine, which version and
// which process the service runs as.
#pragma once

#include <cstdint>
#include <string>

#include "errors/errors.hpp"

namespace dorvane::storage::client {

// The version used when no version is known.
inline constexpr const char* kDefaultVersion = "1.1.5";
inline constexpr const char* kFileName = "client.bin";

struct Server {
  int64_t PID = 0;
  bool operator==(const Server&) const = default;
};

struct Information {
  std::string MacAddress;
  std::string CurrentVersion;
  client::Server Server;
  bool operator==(const Information&) const = default;
};

class Storage {
 public:
  virtual ~Storage() = default;
  virtual errors::Result<Information> Read(const std::string& path) const = 0;
  virtual error Write(const std::string& path, const Information& information) const = 0;
};

}  // namespace dorvane::storage::client

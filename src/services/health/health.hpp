// The ping that shows the server this machine is alive and reachable with
// its credentials.
#pragma once

#include "errors/errors.hpp"

namespace dorvane::services::health {

class Service {
 public:
  virtual ~Service() = default;
  // No error when the server acknowledged the ping.
  virtual error Ping() = 0;
};

}  // namespace dorvane::services::health

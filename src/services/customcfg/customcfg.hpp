// Settings that the server lays over the client's configuration.
#pragma once

#include "errors/errors.hpp"
#include "storage/config/config.hpp"

namespace dorvane::services::customcfg {

class Service {
 public:
  virtual ~Service() = default;
  // cfg with the server's settings laid over it; on failure cfg unchanged
  // together with the error.
  virtual errors::Result<storage::config::Config> GetCustom(const storage::config::Config& cfg) = 0;
};

}  // namespace dorvane::services::customcfg

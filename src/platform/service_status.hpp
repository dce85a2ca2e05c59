// What an administrator's status report asks of the system: what the
// service manager knows of the service, and whether a service holds the
// lock of a root directory. Neither query disturbs a running service.
#pragma once

#include <string>

#include "errors/errors.hpp"

namespace dorvane::platform {

struct ServiceState {
  // Registered with the system's service manager (a systemd unit file, or
  // the Windows service control manager's entry).
  bool Installed = false;
  // The service manager says it runs. systemd is not asked (Linux reports
  // false here): the root directory's lock tells whether a service runs.
  bool Running = false;
};

errors::Result<ServiceState> QueryService(const std::string& name);

// Whether another process holds the lock that FileLock::Acquire takes on
// path. A missing file is not held. The probe takes a shared lock for an
// instant when nobody holds one, and never creates the file.
errors::Result<bool> LockHeldElsewhere(const std::string& path);

}  // namespace dorvane::platform

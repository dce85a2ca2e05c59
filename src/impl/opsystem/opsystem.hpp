// The operating system's edition, for log records.
#pragma once

#include <string>

namespace dorvane::impl::opsystem {

// The Windows product name (on other systems the distribution's name);
// empty on any failure.
std::string GetOSVersion();

}  // namespace dorvane::impl::opsystem

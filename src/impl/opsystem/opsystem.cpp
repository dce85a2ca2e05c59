/*
 * Passes on the system name that the platform layer reports.
 */
#include "impl/opsystem/opsystem.hpp"

#include "platform/platform.hpp"

namespace dorvane::impl::opsystem {

std::string GetOSVersion() { return platform::OSVersionName(); }

}  // namespace dorvane::impl::opsystem

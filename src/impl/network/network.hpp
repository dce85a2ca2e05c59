// The hardware address that identifies this machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "errors/errors.hpp"
#include "platform/platform.hpp"

namespace dorvane::impl::network {

// The first interface's hardware address in the system's order; a random
// locally administered address when there is none. Fails only when the
// system gives no random bytes for that address.
errors::Result<std::string> GetMacAddress();
errors::Result<std::string> generateFakeMacAddress();

// Lower-case hexadecimal bytes joined by ":".
std::string FormatHardwareAddr(const std::vector<uint8_t>& bytes);
// The address of the first interface that has one; empty when none has.
std::string FirstHardwareAddr(const std::vector<platform::NetInterface>& ifs);

}  // namespace dorvane::impl::network

// The hardware address that identifies this machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace dorvane::impl::network {

// The first interface's hardware address in the system's order; a random
// locally administered address when there is none.
std::string GetMacAddress();
std::string generateFakeMacAddress();

// Lower-case hexadecimal bytes joined by ":".
std::string FormatHardwareAddr(const std::vector<uint8_t>& bytes);
// The address of the first interface that has one; empty when none has.
std::string FirstHardwareAddr(const std::vector<platform::NetInterface>& ifs);

}  // namespace dorvane::impl::network

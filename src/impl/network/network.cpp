/*
 * Finds a hardware address to name this machine by, taking the first interface that has one and
 * making up a random address otherwise.
 */
#include "impl/network/network.hpp"

#include <cstdio>

namespace dorvane::impl::network {

// Each byte gives two digits, so 0, 26 and 255 become 00:1a:ff.
std::string FormatHardwareAddr(const std::vector<uint8_t>& bytes) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ':';
    std::snprintf(buf, sizeof buf, "%02x", bytes[i]);
    out += buf;
  }
  return out;
}

std::string FirstHardwareAddr(const std::vector<platform::NetInterface>& ifs) {
  for (const auto& i : ifs) {
    if (!i.hardwareAddr.empty()) return FormatHardwareAddr(i.hardwareAddr);
  }
  return "";
}

errors::Result<std::string> generateFakeMacAddress() {
  std::vector<uint8_t> b(6);
  if (auto err = platform::SecureRandom(b.data(), b.size())) {
    return {{}, errors::E(errors::Op("network.generateFakeMacAddress"), "Failed to generate a fake mac address", err)};
  }
  // Setting this bit turns a first byte of 0x1c into 0x1e.
  b[0] |= 0x02;  // locally administered
  return {FormatHardwareAddr(b), {}};
}

errors::Result<std::string> GetMacAddress() {
  auto [ifs, err] = platform::Interfaces();
  // A failure to list the interfaces is treated like having no address.
  if (err) return generateFakeMacAddress();
  std::string mac = FirstHardwareAddr(ifs);
  if (mac.empty()) return generateFakeMacAddress();
  return {std::move(mac), {}};
}

}  // namespace dorvane::impl::network

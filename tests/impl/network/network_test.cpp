/*
 * Checks how hardware addresses become text, which interface supplies one, and what a generated
 * address looks like.
 */
#include "impl/network/network.hpp"

#include <gtest/gtest.h>

#include "impl/opsystem/opsystem.hpp"

namespace dorvane::impl::network {
namespace {

bool isLowerHexMac(const std::string& s) {
  if (s.size() != 17) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    // Six pairs and five colons make 17 characters, so the colons sit at indexes 2, 5, 8, 11 and
    // 14.
    if (i % 3 == 2) {
      if (s[i] != ':') return false;
    } else if (!((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f'))) {
      return false;
    }
  }
  return true;
}

TEST(NetworkTest, FormatsAndPicksFirstInterfaceWithAddress) {
  EXPECT_EQ(FormatHardwareAddr({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}), "00:1a:2b:3c:4d:5e");
  std::vector<platform::NetInterface> ifs = {
      {"lo", {}},
      {"tun0", {1, 2, 3, 4, 5, 6, 7, 8}},
      {"eth0", {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}},
  };
  EXPECT_EQ(FirstHardwareAddr(ifs), "01:02:03:04:05:06:07:08");
  EXPECT_EQ(FirstHardwareAddr({{"lo", {}}}), "");
}

TEST(NetworkTest, FakeAddressIsLocallyAdministeredAndFresh) {
  std::string a = generateFakeMacAddress().value;
  std::string b = generateFakeMacAddress().value;
  for (const auto& m : {a, b}) {
    ASSERT_TRUE(isLowerHexMac(m)) << m;
    // Bit 0x02 of the first octet marks a locally administered address: 0x0a has it, 0x08 does
    // not.
    EXPECT_TRUE(std::stoi(m.substr(0, 2), nullptr, 16) & 0x02) << m;
  }
  EXPECT_NE(a, b);
}

TEST(NetworkTest, MachineAddressNeverEmpty) {
  auto [mac, err] = GetMacAddress();
  ASSERT_FALSE(err) << err.Error();
  EXPECT_FALSE(mac.empty());
  // n octets take 3n - 1 characters, 17 for six and 23 for eight, so the remainder is 2 for any
  // length.
  EXPECT_EQ(mac.size() % 3, 2u);
  (void)opsystem::GetOSVersion();  // must not fail, whatever the system says
}

}  // namespace
}  // namespace dorvane::impl::network

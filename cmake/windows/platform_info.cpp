// Prints what the platform layer reads from this machine: a quick look at a
// Windows machine, and the link check of the 32-bit build.
#include <cstdio>

#include "impl/network/network.hpp"
#include "impl/opsystem/opsystem.hpp"
#include "internal/pkg/servicepaths/servicepaths.hpp"
#include "platform/platform.hpp"

int main() {
  using namespace dorvane;
  auto [host, herr] = platform::Hostname();
  std::printf("root directory: %s\n", internal::pkg::servicepaths::RootDir().c_str());
  std::printf("windows:        %s\n", impl::opsystem::GetOSVersion().c_str());
  std::printf("host name:      %s\n", herr ? herr.Error().c_str() : host.c_str());
  auto [mac, merr] = impl::network::GetMacAddress();
  std::printf("mac:            %s\n", merr ? merr.Error().c_str() : mac.c_str());
  std::printf("process:        %lld\n", static_cast<long long>(platform::ProcessID()));
  return 0;
}

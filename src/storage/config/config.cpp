#include "storage/config/config.hpp"

#include <cstdlib>
#include <cstdio>

#include "storage/config/fields.hpp"

namespace dorvane::storage::config {

Config NewConfig() {
  Config cfg;
  for (const Leaf& leaf : Leaves(cfg)) {
    if (leaf.Default.empty()) continue;
    if (auto err = SetFromText(leaf, leaf.Default); err) {
      // The table is fixed at build time; a default that does not read is a
      // programming fault that the tests catch.
      std::fprintf(stderr, "config: default of %s does not read: %s\n", leaf.Path().c_str(), err.Error().c_str());
      std::abort();
    }
  }
  return cfg;
}

}  // namespace dorvane::storage::config

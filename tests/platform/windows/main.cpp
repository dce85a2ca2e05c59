// The test program's entry. Started by the service control manager with
// "--service-child <name> <folder>" it is the service the lifecycle test
// installed; with "--lock-child <path>" it is the second process of the file
// lock test; otherwise it runs the tests.
#include <gtest/gtest.h>

#include "service_child.hpp"
#include "support.hpp"

int main(int argc, char** argv) {
  auto args = dorvane::platform::windows::testing::Args();
  if (args.size() >= 4 && args[1] == "--service-child") {
    return dorvane::platform::windows::testing::RunServiceChild(args[2], args[3]);
  }
  if (args.size() >= 3 && args[1] == "--lock-child") return dorvane::platform::windows::testing::RunLockChild(args[2]);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

// The test program's entry. Started by the service control manager with
// "--service-child <name> <folder>" it is the service the lifecycle test
// installed; otherwise it runs the tests.
#include <gtest/gtest.h>

#include "service_child.hpp"
#include "support.hpp"

int main(int argc, char** argv) {
  auto args = dorvane::platform::windows::testing::Args();
  if (args.size() >= 4 && args[1] == "--service-child") {
    return dorvane::platform::windows::testing::RunServiceChild(args[2], args[3]);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

#pragma once

#include <string>

namespace dorvane::platform::windows::testing {

// The service side of the lifecycle test: records each start and stop, with
// how it was run and in which folder, in "<folder>/events.txt".
int RunServiceChild(const std::string& name, const std::string& folder);

}  // namespace dorvane::platform::windows::testing

// Where the service keeps its files.
#pragma once

#include <string>
#include <string_view>

namespace dorvane::internal::pkg::servicepaths {

// The root directory of this build. On builds other than Windows the
// environment variable DORVANE_ROOT, when set and not empty, takes its place
// so that tests and demos do not touch the system folder.
std::string RootDir();
// The root directory for the named operating system and ProgramData value.
std::string RootDirFor(std::string_view osName, std::string_view programData);
// The bootstrap log below a root directory.
std::string BootstrapLogFile(std::string_view root);

}  // namespace dorvane::internal::pkg::servicepaths

// Where the service keeps its files.
#pragma once

#include <string>
#include <string_view>

namespace dorvane::internal::pkg::servicepaths {

// The root directory of this build. The environment variable DORVANE_ROOT,
// when set and not empty, takes its place so that tests and demos do not
// touch the system folder; a relative one is taken against the working
// directory of its first use, and that answer is kept (the service changes
// into its root, which would move it).
std::string RootDir();
// The root directory for the named operating system and ProgramData value.
std::string RootDirFor(std::string_view osName, std::string_view programData);
// `path` made absolute against the folder `base` (itself absolute), cleaned of
// "." parts, doubled and trailing separators, with ".." folded. An absolute
// path is only cleaned; an empty one stays empty.
std::string AbsoluteFrom(std::string_view base, std::string_view path);
// The same against the working directory; empty when that cannot be read.
std::string Absolute(std::string_view path);
// Absolute, resolved at the first call for each text and the answer kept:
// a relative root must keep naming the same folder after the service changes
// into it. The text itself when the working directory cannot be read (it
// then fails where it is used).
std::string AbsoluteOnce(const std::string& path);
// The bootstrap log below a root directory.
std::string BootstrapLogFile(std::string_view root);

}  // namespace dorvane::internal::pkg::servicepaths

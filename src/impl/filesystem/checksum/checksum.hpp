// The checksum of a file's content: MD5 as 32 lower-case hexadecimal digits.
#pragma once

#include <string>

#include "errors/errors.hpp"
#include "impl/filesystem/file/file.hpp"

namespace dorvane::impl::filesystem::checksum {

// Reads the file named `name` through a handle of its own, streamed.
// Op "checksum.Generate".
errors::Result<std::string> Generate(const std::string& name);
// Same, read through the open file itself; its position is untouched.
errors::Result<std::string> Generate(const file::File& f);

}  // namespace dorvane::impl::filesystem::checksum

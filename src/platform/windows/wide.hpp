// Text at the Windows system calls: UTF-8 inside the program, UTF-16 at the
// W functions, and the system's own words for a failure.
#pragma once

#include <string>
#include <string_view>

#include "errors/errors.hpp"

namespace dorvane::platform::windows {

// UTF-8 to UTF-16. Fails on bytes that are not UTF-8: a path must not turn
// silently into another one.
errors::Result<std::wstring> Widen(std::string_view text);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Narrow(std::wstring_view text);

// The system's message for an error code, without the trailing line break.
std::string SystemMessage(unsigned long code);
// "what: message" for an error code (GetLastError() when none is given).
error SystemError(std::string_view what, unsigned long code);
error LastError(std::string_view what);

}  // namespace dorvane::platform::windows

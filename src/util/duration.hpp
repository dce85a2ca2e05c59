// Duration texts: "1h30m0s", "500ms", "-2m0s", and the parser for settings.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "errors/errors.hpp"

namespace dorvane::util {

using Duration = std::chrono::nanoseconds;

// Hours, minutes and seconds with unit letters and no leading zero units
// (10s, 5m0s, 1h0m0s, 1m30.5s); below a second the largest fitting unit of
// ms, µs or ns (500ms); zero is 0s; negative values get a leading minus.
std::string FormatDuration(Duration d);

// Reads a signed sequence of decimal numbers with units: "300s", "1h30m",
// "1.5h", "-2m", "0". Units: ns, us, µs, ms, s, m, h.
errors::Result<Duration> ParseDuration(std::string_view text);

}  // namespace dorvane::util

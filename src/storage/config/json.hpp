// The JSON form of the record and of each section: members in record order
// keyed by field names, durations as integer nanoseconds, a never-set list
// and an absent optional value as null, the log collector's user name and
// password left out.
//
//   std::string column = config::ToJSON(cfg.Upload);          // compact
//   std::string file = config::ToIndentedJSON(cfg);           // config.json
//   if (auto err = config::FromJSON(text, cfg.Upload); err) ...
//
// Defined for `Config` and each of its sections (`UploadConfig`,
// `AuthenticationConfig`, ...; see the instantiations in json.cpp).
#pragma once

#include <string>
#include <string_view>

#include "errors/errors.hpp"
#include "storage/config/config.hpp"

namespace dorvane::storage::config {

// One line, no blanks between tokens.
template <class T>
std::string ToJSON(const T& record);

// Every member on its own line, two blanks per level, a blank after each
// colon, no line break at the end.
template <class T>
std::string ToIndentedJSON(const T& record);

// Reads the JSON form over `record`: member names match field names without
// regard to letter case, unknown members are ignored, a missing member (or
// null for a plain value) leaves its field as it was, null makes an optional
// value absent and a list empty. On failure (not JSON, not an object, a value
// of the wrong JSON type) `record` is left unchanged and the error names the
// member.
template <class T>
error FromJSON(std::string_view text, T& record);

}  // namespace dorvane::storage::config

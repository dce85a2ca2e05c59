// The two line forms of log records.
#pragma once

#include <string>
#include <string_view>

#include "impl/logging/logger.hpp"

namespace dorvane::impl::logging {

// key=value pairs: time (local, RFC 3339 in whole seconds), level, msg, then
// the other fields sorted by key. Values made only of letters, digits and
// -._/@^+ are written bare (an empty value too), others quoted with escapes.
class TextFormatter final : public Formatter {
 public:
  error Format(const Record& r, std::string& out) const override;
};

// One JSON object per line, members sorted by name, "<", ">" and "&" written
// as \u003c, \u003e and \u0026, error values as their text. A field named
// time, msg or level is written as "fields.time" and so on, so that it cannot
// hide the record's own member. Floats that JSON cannot hold (NaN, infinities)
// make the record fail to format.
class JSONFormatter final : public Formatter {
 public:
  error Format(const Record& r, std::string& out) const override;
};

// Appends s as a JSON string with the escapes above.
void AppendJSONString(std::string& out, std::string_view s);
// Appends v as a JSON value; fails for NaN and infinities.
error AppendJSONValue(std::string& out, const Value& v);

}  // namespace dorvane::impl::logging

// One shipped log record and its JSON form.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "impl/logging/logger.hpp"

namespace dorvane::impl::logging::logstash {

struct BeatType {
  std::string Hostname;
  std::string Name;
};

// The record's fields as shipped. The fields are shared with the record (no
// copy on the logging thread); the "error" field is left out when it holds
// an error value, since that goes to its own member.
struct Extras {
  std::shared_ptr<const Fields> fields;
  bool withoutError = false;
};

struct LogMessage {
  std::string Level;
  Extras Extra;
  BeatType Beat;
  std::string Message;
  std::string Timestamp;
  int64_t Line = 0;
  std::string File;
  std::string Error;
};

// The message of a record: capital level name, trimmed message, the
// statement that logged it, "beat" from a text field "hostname".
LogMessage NewLogMessage(const Record& r);

// Appends the message as one JSON object, members in the order of
// LogMessage, extra members sorted by name, "<", ">" and "&" escaped. Every
// occurrence of `secret` (when not empty) in the message's texts is masked.
// Fails for a value JSON cannot hold (NaN, infinities).
error AppendJSON(std::string& out, const LogMessage& m, std::string_view secret = {});

// The batch as a JSON array, oldest first.
errors::Result<std::string> MarshalBatch(const LogMessage* first, size_t n, std::string_view secret = {});

// White space removed at both ends (ASCII and Unicode spaces).
std::string TrimSpace(std::string_view s);

}  // namespace dorvane::impl::logging::logstash

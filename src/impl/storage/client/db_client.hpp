// The client state file as a compact JSON text.
#pragma once

#include <string>

#include "storage/client/client.hpp"

namespace dorvane::impl::storage::client {

namespace store = dorvane::storage::client;

class dbClient final : public store::Storage {
 public:
  // The record at path. Keys are matched without regard to letter case,
  // unknown keys are ignored, a missing key leaves its field empty.
  errors::Result<store::Information> Read(const std::string& path) const override;
  // Replaces the file with the record as one line of JSON, keys in field order.
  error Write(const std::string& path, const store::Information& information) const override;
};

// The file's text for a record.
std::string encodeInformation(const store::Information& information);
// The record in a file's text.
errors::Result<store::Information> decodeInformation(const std::string& text);

}  // namespace dorvane::impl::storage::client

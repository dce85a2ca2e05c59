// Merge operations: lay one section as stored in the database (its compact
// JSON form, absent for a NULL column) over a record that already holds the
// layered loading. Each reads the text into an all-zero section and copies
// fields by three rules: always (zero values too), if set (non-zero,
// non-empty, present), and the version gate (the stored endpoint and API
// version are taken only while the stored API version equals the record's).
// A text that does not read leaves the record unchanged.
#pragma once

#include <optional>
#include <string>

#include "errors/errors.hpp"
#include "storage/config/config.hpp"

namespace dorvane::storage::config {

using StoredText = std::optional<std::string>;

error ParseConfigCheck(Config& cfg, const StoredText& text);
error ParseHealthCheck(Config& cfg, const StoredText& text);
error ParseStatisticsCheck(Config& cfg, const StoredText& text);
error ParseUpload(Config& cfg, const StoredText& text);
error ParseAuthentication(Config& cfg, const StoredText& text);
error ParseIndexing(Config& cfg, const StoredText& text);
error ParseLogging(Config& cfg, const StoredText& text);
error ParseReport(Config& cfg, const StoredText& text);
error ParseDownload(Config& cfg, const StoredText& text);

}  // namespace dorvane::storage::config

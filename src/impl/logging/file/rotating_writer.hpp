// A log file that is moved aside to a time-stamped backup when it would grow
// past its size limit, with old backups pruned by age and count.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.hpp"
#include "platform/file.hpp"
#include "util/timestamp.hpp"

namespace dorvane::impl::logging::file {

struct RotatingWriterConfig {
  std::string Filename;
  int MaxSize = 0;     // megabytes of 1,048,576 bytes; 0 means 100
  int MaxAge = 0;      // days of 24 hours; 0 keeps backups of any age
  int MaxBackups = 0;  // 0 keeps any number of backups
  // The clock for backup names and ages; the system clock when empty.
  std::function<util::Time()> Now;
};

// Safe for concurrent use. The file is opened on the first write, continuing
// an existing file; it and its folder are created when missing.
class RotatingWriter {
 public:
  explicit RotatingWriter(RotatingWriterConfig cfg);
  ~RotatingWriter();
  RotatingWriter(const RotatingWriter&) = delete;
  RotatingWriter& operator=(const RotatingWriter&) = delete;

  // Writes p whole, rotating first when the file would pass its limit.
  errors::Result<size_t> Write(std::string_view p);
  // Moves the current file to its backup name and starts a new one.
  error Rotate();
  error Close();

  // The backup name of filename for a rotation at t (shown in UTC):
  // logs/backend.log -> logs/backend-2020-02-17T13-05-30.123.log
  static std::string BackupName(const std::string& filename, const util::Time& t);

 private:
  uint64_t maxBytes() const;
  util::Time now() const;
  error openExistingOrNew(size_t writeLen);
  error openNew();
  error rotateLocked();
  error closeLocked();
  void prune();

  RotatingWriterConfig cfg_;
  std::mutex mu_;
  platform::FileHandle f_;
  uint64_t size_ = 0;
};

}  // namespace dorvane::impl::logging::file

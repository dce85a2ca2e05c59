// The log file output: formats records and writes them to a rotating file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "impl/logging/file/rotating_writer.hpp"
#include "impl/logging/logger.hpp"

namespace dorvane::impl::logging::file {

struct RotateFileConfig {
  std::string Filename;
  int MaxSize = 0;     // megabytes; 0 means 100
  int MaxBackups = 0;  // 0 means no limit
  int MaxAge = 0;      // days; 0 means no limit
  std::shared_ptr<const logging::Formatter> Formatter;
};

class RotateFileHook final : public logging::Hook {
 public:
  // The writer is made from the configuration when none is given.
  RotateFileHook(RotateFileConfig config, std::vector<logging::Level> levels,
                 std::shared_ptr<RotatingWriter> writer = nullptr);

  // The configured levels, or all seven when none are.
  std::vector<logging::Level> Levels() const override;
  // A formatting error is returned; a failed write only loses the record for
  // this file.
  error Fire(const logging::Record& r) override;

  RotateFileConfig Config;

 private:
  std::vector<logging::Level> logLevels;
  std::shared_ptr<RotatingWriter> logWriter;
};

}  // namespace dorvane::impl::logging::file

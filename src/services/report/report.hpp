// The error report as a CSV file, and the client that hands it to the server
// when the server asks for it.
#pragma once

#include <string>
#include <vector>

#include "errors/errors.hpp"
#include "storage/report/report.hpp"

namespace dorvane::services::report {

// Writes the report file from the rows, replacing it as a whole.
class Generator {
 public:
  virtual ~Generator() = default;
  virtual error Write(const std::vector<storage::report::Report>& reports) = 0;
};

class Service {
 public:
  virtual ~Service() = default;
  // Whether the server wants a report now.
  virtual errors::Result<bool> ShouldGenerate() = 0;
  // Uploads the report file when there is one and deletes it once the
  // server has accepted it; nothing to do without a file.
  virtual error UploadReport() = 0;
};

inline constexpr const char* kDefaultReportFilename = "report.csv";

// The report file's name from the setting: the setting when it is a plain
// file name (no folder) ending in ".csv", otherwise "report.csv". The
// generator and the client both take this one name, so the file written is
// the file uploaded and deleted, and no other file can be.
std::string ReportFilename(const std::string& configured);

}  // namespace dorvane::services::report

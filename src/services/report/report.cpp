#include "services/report/report.hpp"

namespace dorvane::services::report {

std::string ReportFilename(const std::string& configured) {
  // The report is uploaded and then deleted: ending in ".csv", the name can
  // never be one of the service's own files (db, config.json, client.bin).
  // Both separators and the drive colon are refused: the file must stay in
  // the root directory on Windows too.
  constexpr std::string_view ext = ".csv";
  if (configured.size() <= ext.size() || !configured.ends_with(ext) ||
      configured.find_first_of("/\\:") != std::string::npos || configured.find('\0') != std::string::npos) {
    return kDefaultReportFilename;
  }
  return configured;
}

}  // namespace dorvane::services::report

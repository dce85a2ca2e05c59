#include "services/report/report.hpp"

namespace dorvane::services::report {

std::string ReportFilename(const std::string& configured) {
  // Both separators and the drive colon: the file must stay in the root
  // directory on Windows too.
  if (configured.empty() || configured == "." || configured == ".." ||
      configured.find_first_of("/\\:") != std::string::npos) {
    return kDefaultReportFilename;
  }
  return configured;
}

}  // namespace dorvane::services::report

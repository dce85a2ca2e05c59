#include "internal/pkg/servicepaths/servicepaths.hpp"

#include <filesystem>

#include "platform/platform.hpp"
#include "util/winpath.hpp"

namespace dorvane::internal::pkg::servicepaths {
namespace {

// Joins by the rules of the system the root directory belongs to.
std::string join(std::string_view root, std::string_view a, std::string_view b) {
  if (util::winpath::VolumeNameLen(root) > 0 || root.find('\\') != std::string_view::npos) {
    return util::winpath::Join(util::winpath::Join(root, a), b);
  }
  // Cleaned like the Windows form: no doubled separators, no "." parts and
  // ".." folded into its parent.
  return (std::filesystem::path(root) / a / b).lexically_normal().string();
}

}  // namespace

std::string RootDirFor(std::string_view osName, std::string_view programData) {
  if (osName != "windows") return "/var/lib/dorvane";
  std::string base = programData.empty() ? std::string("C:\\ProgramData") : std::string(programData);
  return util::winpath::Join(base, "Dorvane");
}

// Each system has its own rule, and reads its environment its own way.
std::string RootDir() { return platform::RootDir(); }

std::string BootstrapLogFile(std::string_view root) { return join(root, "logs", "bootstrap.log"); }

}  // namespace dorvane::internal::pkg::servicepaths

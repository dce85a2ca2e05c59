#include "internal/pkg/servicepaths/servicepaths.hpp"

#include <cstdlib>
#include <filesystem>

#include "util/winpath.hpp"

namespace dorvane::internal::pkg::servicepaths {
namespace {

#ifdef _WIN32
constexpr std::string_view kOSName = "windows";
#else
constexpr std::string_view kOSName = "linux";
#endif

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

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

std::string RootDir() {
  if (kOSName != "windows") {
    std::string override = env("DORVANE_ROOT");
    if (!override.empty()) return override;
  }
  return RootDirFor(kOSName, env("PROGRAMDATA"));
}

std::string BootstrapLogFile(std::string_view root) { return join(root, "logs", "bootstrap.log"); }

}  // namespace dorvane::internal::pkg::servicepaths

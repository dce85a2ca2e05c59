#include "internal/pkg/servicepaths/servicepaths.hpp"

#include <filesystem>
#include <map>
#include <mutex>

#include "platform/platform.hpp"
#include "util/winpath.hpp"
#include "util/u8path.hpp"

namespace dorvane::internal::pkg::servicepaths {
namespace {

// Joins by the rules of the system the root directory belongs to.
std::string join(std::string_view root, std::string_view a, std::string_view b) {
  if (util::winpath::VolumeNameLen(root) > 0 || root.find('\\') != std::string_view::npos) {
    return util::winpath::Join(util::winpath::Join(root, a), b);
  }
  // Cleaned like the Windows form: no doubled separators, no "." parts and
  // ".." folded into its parent.
  return util::U8String((util::U8Path(root) / util::U8Path(a) / util::U8Path(b)).lexically_normal());
}

}  // namespace

std::string RootDirFor(std::string_view osName, std::string_view programData) {
  if (osName != "windows") return "/var/lib/dorvane";
  std::string base = programData.empty() ? std::string("C:\\ProgramData") : std::string(programData);
  return util::winpath::Join(base, "Dorvane");
}

// Each system has its own rule, and reads its environment its own way.
std::string RootDir() { return platform::RootDir(); }

std::string AbsoluteFrom(std::string_view base, std::string_view path) {
  namespace fs = std::filesystem;
  if (path.empty()) return {};
  fs::path p = util::U8Path(path);
  if (!p.is_absolute()) p = util::U8Path(base) / p;
  p = p.lexically_normal();
  // "/srv/docs/" is the folder "/srv/docs"; a root stays itself.
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return util::U8String(p);
}

std::string Absolute(std::string_view path) {
  if (path.empty() || util::U8Path(path).is_absolute()) return AbsoluteFrom("", path);
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) return {};
  return AbsoluteFrom(util::U8String(cwd), path);
}

std::string AbsoluteOnce(const std::string& path) {
  static std::mutex mu;
  static std::map<std::string, std::string> resolved;
  std::lock_guard lock(mu);
  auto it = resolved.find(path);
  if (it != resolved.end()) return it->second;
  std::string abs = Absolute(path);
  if (abs.empty()) return path;
  return resolved.emplace(path, abs).first->second;
}

std::string BootstrapLogFile(std::string_view root) { return join(root, "logs", "bootstrap.log"); }

}  // namespace dorvane::internal::pkg::servicepaths

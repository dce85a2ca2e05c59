// std::filesystem paths from and to the program's UTF-8 text. A path built
// from a narrow string, or read back with string(), uses the ANSI code page
// on Windows, which mangles accented names ("São Paulo").
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace dorvane::util {

inline std::filesystem::path U8Path(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string U8String(const std::filesystem::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

}  // namespace dorvane::util

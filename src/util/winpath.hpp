// Path splitting, joining and cleaning by Windows rules, on every build:
// backslash and forward slash both separate elements, a volume name such as
// "C:" or "\\host\share" stays in front, and the cleaned result uses
// backslashes only.
#pragma once

#include <string>
#include <string_view>

namespace dorvane::util::winpath {

// Length of the leading volume name ("C:" -> 2, "\\host\share" -> its length).
size_t VolumeNameLen(std::string_view path);
// The shortest equivalent path: separators become "\", repeated separators
// and "." elements disappear, ".." elements are resolved.
std::string Clean(std::string_view path);
// Joins the non-empty elements with "\" and cleans the result.
std::string Join(std::string_view a, std::string_view b);
// Everything up to and including the last separator, and the rest.
void Split(std::string_view path, std::string& dir, std::string& file);

}  // namespace dorvane::util::winpath

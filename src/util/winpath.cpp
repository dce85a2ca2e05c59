/*
 * Handles Windows paths purely as text, without asking the file system. VolumeNameLen finds the
 * prefix that the other functions must leave in front, Clean rebuilds the remainder from its
 * elements, and Join relies on Clean to tidy up what it concatenates.
 */
#include "util/winpath.hpp"

#include <vector>

namespace dorvane::util::winpath {
namespace {
bool isSep(char c) { return c == '\\' || c == '/'; }
}  // namespace

size_t VolumeNameLen(std::string_view p) {
  if (p.size() >= 2 && p[1] == ':' &&
      ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z'))) {
    return 2;
  }
  // UNC: \\host\share
  if (p.size() >= 5 && isSep(p[0]) && isSep(p[1]) && !isSep(p[2]) && p[2] != '.') {
    size_t n = 3;
    while (n < p.size() && !isSep(p[n])) ++n;
    if (n + 1 < p.size() && isSep(p[n]) && !isSep(p[n + 1])) {
      ++n;
      while (n < p.size() && !isSep(p[n])) ++n;
      return n;
    }
  }
  return 0;
}

std::string Clean(std::string_view path) {
  size_t vl = VolumeNameLen(path);
  std::string vol(path.substr(0, vl));
  for (char& c : vol) {
    if (c == '/') c = '\\';
  }
  std::string_view rest = path.substr(vl);
  if (rest.empty()) {
    if (vl > 1 && !isSep(path[1])) return vol + ".";  // "C:" -> "C:."
    return vol;
  }
  bool rooted = isSep(rest[0]);
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && isSep(rest[i])) ++i;
    size_t j = i;
    while (j < rest.size() && !isSep(rest[j])) ++j;
    std::string_view el = rest.substr(i, j - i);
    i = j;
    if (el.empty() || el == ".") continue;
    if (el == "..") {
      // ".." removes the element before it. With none to remove, a rooted path drops it ("C:\..\a"
      // becomes "C:\a") and a relative one keeps it.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(el);
      }
      continue;
    }
    parts.push_back(el);
  }
  std::string out = vol;
  if (rooted) out += '\\';
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '\\';
    out += parts[k];
  }
  // Everything cancelled out, as in "a\..", which becomes ".".
  if (out == vol && !rooted) out += '.';
  return out;
}

std::string Join(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return Clean(b);
  if (b.empty()) return Clean(a);
  std::string s(a);
  s += '\\';
  s += b;
  return Clean(s);
}

void Split(std::string_view path, std::string& dir, std::string& file) {
  size_t vl = VolumeNameLen(path);
  // Stopping at the volume makes "C:file" split into "C:" and "file"; dir followed by file is the
  // original path.
  size_t i = path.size();
  while (i > vl && !isSep(path[i - 1])) --i;
  dir = std::string(path.substr(0, i));
  file = std::string(path.substr(i));
}

}  // namespace dorvane::util::winpath

/*
 * Finds a response header by scanning the list in stored order, so a repeated name yields its
 * earliest value.
 */
#include "clients/http/http.hpp"

#include <algorithm>
#include <cctype>

namespace dorvane::clients::http {

std::optional<std::string> Response::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    // The size test must come first: std::equal reads name for as long as k lasts.
    if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(), [](char x, char y) {
          return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
        }))
      return v;
  }
  return std::nullopt;
}

}  // namespace dorvane::clients::http

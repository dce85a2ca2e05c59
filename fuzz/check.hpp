// Invariant checks of the fuzz targets: a violation prints what broke and
// aborts, which libFuzzer records as a crash with the input that caused it.
// Unlike assert() it stays on in optimised builds.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#define FUZZ_CHECK(cond, ...)                                                       \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #cond); \
      ::fuzzsupport::Detail(__VA_ARGS__);                                           \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

namespace fuzzsupport {

inline void Detail() {}
template <class... T>
void Detail(std::string_view first, const T&... rest) {
  std::fprintf(stderr, "  %.*s\n", static_cast<int>(first.size()), first.data());
  Detail(rest...);
}

inline std::string_view AsText(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

}  // namespace fuzzsupport

// Default text forms of values ("%v") and a small printf-style formatter.
#pragma once

#include <charconv>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace dorvane::util {

std::string FormatDuration(std::chrono::nanoseconds d);  // duration.cpp

// Shortest text that reads back as the same double, exponent form only for
// very large or very small magnitudes (like "%v" of a float).
std::string FormatFloat(double v);

template <class T>
concept HasErrorText = requires(const T& t) {
  { t.Error() } -> std::convertible_to<std::string>;
};
template <class T>
concept HasStringText = requires(const T& t) {
  { t.String() } -> std::convertible_to<std::string>;
};

// The default text of a value.
template <class T>
std::string ToText(const T& v) {
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, std::nullptr_t>) {
    return "<nil>";
  } else if constexpr (std::is_pointer_v<std::remove_cvref_t<T>>) {
    // A null pointer (a null C string too) has no text to read.
    if (v == nullptr) return "<nil>";
    if constexpr (std::is_convertible_v<const D&, std::string_view>) {
      return std::string(std::string_view(v));
    } else {
      std::ostringstream os;
      os << "0x" << std::hex << reinterpret_cast<std::uintptr_t>(v);
      return os.str();
    }
  } else if constexpr (std::is_same_v<D, std::string>) {
    return v;
  } else if constexpr (std::is_convertible_v<const D&, std::string_view>) {
    return std::string(std::string_view(v));
  } else if constexpr (std::is_same_v<D, bool>) {
    return v ? "true" : "false";
  } else if constexpr (std::is_same_v<D, char>) {
    return std::string(1, v);
  } else if constexpr (std::is_integral_v<D>) {
    return std::to_string(v);
  } else if constexpr (std::is_floating_point_v<D>) {
    return FormatFloat(static_cast<double>(v));
  } else if constexpr (std::is_same_v<D, std::chrono::nanoseconds>) {
    return FormatDuration(v);
  } else if constexpr (requires { std::chrono::duration_cast<std::chrono::nanoseconds>(v); }) {
    return FormatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(v));
  } else if constexpr (HasErrorText<D>) {
    if constexpr (requires { static_cast<bool>(v); }) {
      if (!static_cast<bool>(v)) return "<nil>";
    }
    return v.Error();
  } else if constexpr (HasStringText<D>) {
    return v.String();
  } else if constexpr (requires { v.has_value(); *v; }) {
    return v.has_value() ? ToText(*v) : "<nil>";
  } else if constexpr (requires { v.begin(); v.end(); }) {
    std::string out = "[";
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ' ';
      first = false;
      out += ToText(e);
    }
    return out + "]";
  } else if constexpr (requires(std::ostream& os) { os << v; }) {
    std::ostringstream os;
    os << v;
    return os.str();
  } else {
    return "?";
  }
}

namespace detail {
std::string SprintfImpl(std::string_view fmt, const std::vector<std::string>& args);
}  // namespace detail

// printf-style formatting where every verb (%v, %s, %d, %w, %q ...) takes the
// next argument's default text; %q quotes it, %% is a percent sign. Extra
// arguments are appended as "%!(EXTRA ...)", missing ones print "%!v(MISSING)".
template <class... A>
std::string Sprintf(std::string_view fmt, const A&... args) {
  std::vector<std::string> texts;
  texts.reserve(sizeof...(A));
  (texts.push_back(ToText(args)), ...);
  return detail::SprintfImpl(fmt, texts);
}

// Double-quotes a text with Go-style escapes ("a\"b\n"); printable UTF-8
// stays as it is, other code points become \uNNNN or \UNNNNNNNN, invalid
// bytes \xNN.
std::string Quote(std::string_view s);
// Whether a code point is printable: a letter, mark, number, punctuation,
// symbol or the ASCII space (printable.cpp).
bool IsPrint(int32_t r);
// Decodes the UTF-8 sequence at s[i]: the code point and its length, or -1
// and 1 for an invalid byte (overlong forms and surrogates are invalid).
std::pair<int32_t, size_t> DecodeRune(std::string_view s, size_t i);

}  // namespace dorvane::util

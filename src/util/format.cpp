/*
 * Turns values into text in the manner of Go's fmt and strconv packages. SprintfImpl places
 * arguments that are already text into a format and passes those for %q to Quote, which walks its
 * input with DecodeRune to decide what must be escaped. Malformed UTF-8 and mismatched arguments
 * show up in the output instead of raising an error.
 */
#include "util/format.hpp"

#include <cmath>
#include <cstdio>

namespace dorvane::util {

std::string FormatFloat(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  double a = std::fabs(v);
  std::to_chars_result r;
  // Zero is kept out of the exponent form so that it prints as "0". The bounds also keep fixed
  // notation within buf; 1e300 would need 301 digits. Without a precision, to_chars gives the
  // shortest text that reads back as the same value.
  if (a != 0 && (a < 1e-4 || a >= 1e21)) {
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  } else {
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  }
  std::string s(buf, r.ptr);
  // Go writes exponents with at least two digits and a sign: 1e+21, 1e-05.
  auto e = s.find('e');
  if (e != std::string::npos) {
    std::string mant = s.substr(0, e);
    std::string exp = s.substr(e + 1);
    char sign = '+';
    if (!exp.empty() && (exp[0] == '-' || exp[0] == '+')) {
      sign = exp[0];
      exp.erase(0, 1);
    }
    std::string out;
    out.reserve(mant.size() + exp.size() + 4);
    out.append(mant).append(1, 'e').append(1, sign);
    if (exp.size() < 2) out.append(1, '0');
    out.append(exp);
    s = std::move(out);
  }
  return s;
}

// Decodes one UTF-8 sequence at s[i]; size 1 and -1 as rune for an invalid
// byte (overlong forms and surrogates count as invalid).
std::pair<int32_t, size_t> DecodeRune(std::string_view s, size_t i) {
  // The index i must lie inside s, since the first byte is read unchecked; the bytes after it are
  // checked by cont.
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  auto cont = [&](size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
  // Lead bytes C0 and C1 could only start overlong forms, so the range begins at C2.
  if (c >= 0xC2 && c <= 0xDF && cont(i + 1)) return {((c & 0x1F) << 6) | (b(i + 1) & 0x3F), 2};
  if (c >= 0xE0 && c <= 0xEF && cont(i + 1) && cont(i + 2)) {
    int32_t r = ((c & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
    // E2 82 AC gives 0x20AC and passes; E0 80 80 gives 0 and is refused as overlong.
    if (r >= 0x800 && (r < 0xD800 || r > 0xDFFF)) return {r, 3};
  }
  if (c >= 0xF0 && c <= 0xF4 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
    int32_t r = ((c & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
    // The upper bound is still needed with lead byte F4: F4 90 80 80 would give 0x110000, past the
    // last code point.
    if (r >= 0x10000 && r <= 0x10FFFF) return {r, 4};
  }
  return {-1, 1};
}

namespace {
constexpr char kHex[] = "0123456789abcdef";
}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      auto [r, n] = DecodeRune(s, i);
      // Only the one bad byte is escaped and skipped, so decoding resumes at the next byte and
      // valid text after it survives.
      if (r < 0) {
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      } else if (IsPrint(r)) {
        out.append(s.substr(i, n));
      } else {
        // Invisible and control characters (U+0085, U+2028, ...) would hide
        // or break the line they are written in.
        const bool big = r > 0xFFFF;
        out += big ? "\\U" : "\\u";
        // Writes hex digits from the highest down: four for U+2028 (shifts 12, 8, 4, 0), eight
        // above U+FFFF.
        for (int shift = big ? 28 : 12; shift >= 0; shift -= 4) out += kHex[(r >> shift) & 0xF];
      }
      i += n;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

namespace detail {

std::string SprintfImpl(std::string_view fmt, const std::vector<std::string>& args) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    // A lone % at the very end is copied as it stands.
    if (c != '%' || i + 1 >= fmt.size()) {
      out += c;
      continue;
    }
    // Skip flags and width so that "%02d" or "%-5s" still take one argument.
    size_t j = i + 1;
    while (j < fmt.size() && std::string_view("+-# 0123456789.").find(fmt[j]) != std::string_view::npos) ++j;
    // Only flags or digits followed the %, with no verb, so the rest is copied unchanged.
    if (j >= fmt.size()) {
      out.append(fmt.substr(i));
      break;
    }
    char verb = fmt[j];
    i = j;
    if (verb == '%') {
      out += '%';
      continue;
    }
    // Too few arguments leave a marker such as "%!s(MISSING)" in the text.
    if (next >= args.size()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const std::string& a = args[next++];
    // Other verbs all insert the text as given, and skipped flags have no effect: "%02d" with "7"
    // gives "7".
    out += verb == 'q' ? Quote(a) : a;
  }
  // Unused arguments are appended: format "a" with argument "b" gives "a%!(EXTRA b)".
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = next; k < args.size(); ++k) {
      if (k > next) out += ", ";
      out += args[k];
    }
    out += ")";
  }
  return out;
}

}  // namespace detail
}  // namespace dorvane::util

/*
 * Turns text into typed settings and names the settings for messages. SetFromText picks a parser
 * by the pointer type a leaf holds and writes through that pointer, so the record changes although
 * the leaf is const. The defaults, the environment variables and the flags come through it, and a
 * text that is refused leaves the member as it was.
 */
#include "storage/config/fields.hpp"

#include <limits>

#include "util/format.hpp"

namespace dorvane::storage::config {

std::string Leaf::Path() const {
  std::string out;
  for (const auto& n : Names) {
    if (!out.empty()) out += '.';
    out += n;
  }
  return out;
}

// Only these exact spellings count: "yes", "tRUE" and the empty text are errors.
errors::Result<bool> ParseBoolText(std::string_view text) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (auto t : kTrue)
    if (text == t) return {true, {}};
  for (auto f : kFalse)
    if (text == f) return {false, {}};
  return {false, errors::New("invalid boolean " + util::Quote(text))};
}

errors::Result<int64_t> ParseIntText(std::string_view text) {
  const std::string quoted = util::Quote(text);
  auto syntax = [&] { return errors::Result<int64_t>{0, errors::New("invalid integer " + quoted)}; };
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  // The prefix is looked for after the sign, so "-0x10" leaves "10" in base 16 and gives -16. A
  // leading zero alone changes nothing: "010" is ten. A bare "0x" leaves no digits and is a syntax
  // error.
  if (s.size() >= 2 && s[0] == '0') {
    switch (s[1]) {
      case 'x': case 'X': base = 16; break;
      case 'o': case 'O': base = 8; break;
      case 'b': case 'B': base = 2; break;
      default: break;
    }
    if (base != 10) s.remove_prefix(2);
  }
  if (s.empty()) return syntax();
  // Accumulate the magnitude unsigned so that the minimum value fits.
  const uint64_t limit = neg ? uint64_t{1} << 63 : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t v = 0;
  bool overflow = false;
  // Scanning goes on after an overflow, so a bad character further on is still reported as a
  // syntax error.
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return syntax();
    if (d >= base) return syntax();
    // Tests v * base + d > limit without computing it, as the product could wrap. For
    // "9223372036854775808" the last step has v = 922337203685477580 against (limit - 8) / 10 =
    // 922337203685477579, an overflow; with a minus sign the limit is one higher and the text
    // fits.
    if (v > (limit - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) overflow = true;
    if (!overflow) v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  if (overflow) return {0, errors::New("integer out of range " + quoted)};
  int64_t r = neg ? static_cast<int64_t>(~v + 1) : static_cast<int64_t>(v);
  return {r, {}};
}

namespace {

// Texts of the record are UTF-8: their JSON form (config.json, the sections
// stored in the database) cannot carry other bytes and would replace them.
bool validUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    auto [r, n] = util::DecodeRune(s, i);
    if (r < 0) return false;
    i += n;
  }
  return true;
}

}  // namespace

error SetFromText(const Leaf& leaf, std::string_view text, bool* accepted) {
  // Speaks only of the leaf's type: it stays true when the text fails to parse.
  if (accepted) *accepted = true;
  return std::visit(
      [&](auto* p) -> error {
        using T = std::remove_pointer_t<decltype(p)>;
        if constexpr (std::is_same_v<T, util::Duration>) {
          auto [d, err] = util::ParseDuration(text);
          if (err) return err;
          *p = d;
        } else if constexpr (std::is_same_v<T, int>) {
          auto [n, err] = ParseIntText(text);
          if (err) return err;
          if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
            return errors::New("integer out of range " + util::Quote(text));
          *p = static_cast<int>(n);
        } else if constexpr (std::is_same_v<T, bool>) {
          auto [b, err] = ParseBoolText(text);
          if (err) return err;
          *p = b;
        } else if constexpr (std::is_same_v<T, std::string>) {
          if (!validUTF8(text)) return errors::New("invalid UTF-8 text " + util::Quote(text));
          *p = std::string(text);
        } else {
          // Lists and optional values have no text form.
          if (accepted) *accepted = false;
        }
        return {};
      },
      leaf.Ref);
}

std::string TypeName(const FieldRef& ref) {
  // Indexed by the position of the alternative in FieldRef, so both lists must keep the same
  // order.
  static constexpr const char* kNames[] = {"duration", "int", "bool", "string", "list", "optional int", "optional string"};
  return kNames[ref.index()];
}

}  // namespace dorvane::storage::config

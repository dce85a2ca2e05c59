/*
 * Turns a log record into one line, either key=value text or a JSON object. Both formatters take
 * their fields from one helper that renames reserved names and keeps keys sorted, then differ in
 * how values are written. The JSON side has two recursive writers, one for logged values and one
 * for nlohmann::json trees; they share the string and float writers, so nested data gets the same
 * escapes and number forms. All helpers append to the caller's string, and a float JSON cannot
 * hold sends an error up to the formatter.
 */
#include "impl/logging/formatters.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "util/format.hpp"

namespace dorvane::impl::logging {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Works byte by byte, so text with a non-ASCII character is quoted: none of its UTF-8 bytes is in
// the accepted set.
bool needsQuoting(std::string_view s) {
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '_' || c == '/' || c == '@' || c == '^' || c == '+';
    if (!ok) return true;
  }
  return false;
}

void appendTextValue(std::string& out, std::string_view v) {
  if (needsQuoting(v)) {
    out += util::Quote(v);
  } else {
    out.append(v);
  }
}

bool isReserved(std::string_view k) { return k == "time" || k == "msg" || k == "level"; }

// The record's fields under their written names, sorted; reserved names get
// the "fields." prefix. A renamed field replaces a field that already has
// its new name, so that every key is written once.
std::vector<std::pair<std::string, const Value*>> writtenFields(const Record& r) {
  // The pointers lead into the record's own field map, so the list must not outlive the record.
  std::vector<std::pair<std::string, const Value*>> out;
  const Fields& d = r.Data();
  out.reserve(d.size());
  bool renamed = false;
  for (const auto& [k, v] : d) {
    // With the fields time=1 and fields.time=2, the first is written as fields.time=1 and the
    // second is dropped: without its 7-character prefix it is a reserved name that is also
    // present. Alone, fields.time=2 would stay.
    if (isReserved(k)) {
      out.emplace_back("fields." + k, &v);
      renamed = true;
    } else if (!(k.starts_with("fields.") && isReserved(std::string_view(k).substr(7)) &&
                 d.find(std::string_view(k).substr(7)) != d.end())) {
      out.emplace_back(k, &v);
    }
  }
  // The map is already in key order, so only a rename can disturb it: host, level becomes host,
  // fields.level.
  if (renamed) std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

error appendFloat(std::string& out, double f) {
  if (std::isnan(f) || std::isinf(f)) {
    return errors::New("json: unsupported value: " + util::FormatFloat(f));
  }
  // Room enough for the shortest round-trip text: the fixed form covers only magnitudes from 1e-6
  // to below 1e21, which takes about 25 characters at most.
  char buf[64];
  double a = std::fabs(f);
  // Zero is kept out of the small-number test, so it is written as 0 and not with an exponent.
  bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  auto res = std::to_chars(buf, buf + sizeof buf, f, exp ? std::chars_format::scientific : std::chars_format::fixed);
  std::string_view s(buf, static_cast<size_t>(res.ptr - buf));
  size_t n = s.size();
  // 1e-07 is written 1e-7, as JSON encoders commonly do.
  if (exp && n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') {
    // For 1e-07 (n = 5) this keeps the first three characters, "1e-", and the next line adds the
    // 7.
    out.append(s.substr(0, n - 2));
    out += s[n - 1];
  } else {
    out.append(s);
  }
  return {};
}

// Walks the tree itself because dump() would leave "<", ">" and "&" unescaped. On an error, out
// keeps the part already written; the formatter cuts it off.
error appendJSON(std::string& out, const nlohmann::json& j) {
  using T = nlohmann::json::value_t;
  switch (j.type()) {
    case T::object: {
      out += '{';
      bool first = true;
      for (const auto& [k, v] : j.items()) {
        if (!first) out += ',';
        first = false;
        AppendJSONString(out, k);
        out += ':';
        if (auto err = appendJSON(out, v); err) return err;
      }
      out += '}';
      return {};
    }
    case T::array: {
      out += '[';
      bool first = true;
      for (const auto& v : j) {
        if (!first) out += ',';
        first = false;
        if (auto err = appendJSON(out, v); err) return err;
      }
      out += ']';
      return {};
    }
    case T::string: AppendJSONString(out, j.get_ref<const std::string&>()); return {};
    case T::boolean: out += j.get<bool>() ? "true" : "false"; return {};
    case T::number_integer: out += std::to_string(j.get<int64_t>()); return {};
    case T::number_unsigned: out += std::to_string(j.get<uint64_t>()); return {};
    case T::number_float: return appendFloat(out, j.get<double>());
    // Null lands here, as do the kinds without a JSON form, such as binary.
    default: out += "null"; return {};
  }
}

}  // namespace

void AppendJSONString(std::string& out, std::string_view s) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      // n is the number of bytes consumed and must be at least 1 even for a malformed sequence, or
      // the loop would not advance.
      auto [r, n] = util::DecodeRune(s, i);
      if (r < 0) {
        out += "\\ufffd";
      } else if (r == 0x2028 || r == 0x2029) {
        // JSON allows these two separators in strings, but older JavaScript treats them as line
        // ends, so they are escaped.
        out += r == 0x2028 ? "\\u2028" : "\\u2029";
      } else {
        out.append(s.substr(i, n));
      }
      i += n;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == '<' || c == '>' || c == '&') {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

error AppendJSONValue(std::string& out, const Value& v) {
  using K = Value::Kind;
  switch (v.kind()) {
    case K::Null: out += "null"; return {};
    case K::String: AppendJSONString(out, v.Str()); return {};
    case K::Int: out += std::to_string(v.Int()); return {};
    case K::Uint: out += std::to_string(v.Uint()); return {};
    case K::Float: return appendFloat(out, v.Float());
    case K::Bool: out += v.Bool() ? "true" : "false"; return {};
    case K::Error:
      // An error field may hold no error; it is then written as null, not as an empty string.
      if (!v.Err()) {
        out += "null";
      } else {
        AppendJSONString(out, v.Err().Error());
      }
      return {};
    case K::List: {
      out += '[';
      bool first = true;
      for (const auto& e : v.List()) {
        if (!first) out += ',';
        first = false;
        if (auto err = AppendJSONValue(out, e); err) return err;
      }
      out += ']';
      return {};
    }
    case K::Json: return appendJSON(out, v.Json());
  }
  return {};
}

error TextFormatter::Format(const Record& r, std::string& out) const {
  out += "time=";
  appendTextValue(out, util::FormatRFC3339(r.Time));
  out += " level=";
  out += LevelName(r.Level);
  out += " msg=";
  appendTextValue(out, r.Message);
  for (const auto& [k, v] : writtenFields(r)) {
    out += ' ';
    out += k;
    out += '=';
    if (v->kind() == Value::Kind::String) {
      appendTextValue(out, v->Str());
    } else {
      appendTextValue(out, v->String());
    }
  }
  out += '\n';
  return {};
}

error JSONFormatter::Format(const Record& r, std::string& out) const {
  auto fields = writtenFields(r);
  // The record's own members go between the fields in name order.
  const std::string time = util::FormatRFC3339(r.Time);
  // These must live until the loop below is done, since the list holds only their addresses. Their
  // names cannot clash with a field, because writtenFields has renamed such fields.
  Value timeV(time), levelV(std::string(LevelName(r.Level))), msgV(r.Message);
  fields.emplace_back("level", &levelV);
  fields.emplace_back("msg", &msgV);
  fields.emplace_back("time", &timeV);
  std::sort(fields.begin(), fields.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  size_t start = out.size();
  out += '{';
  bool first = true;
  for (const auto& [k, v] : fields) {
    if (!first) out += ',';
    first = false;
    AppendJSONString(out, k);
    out += ':';
    if (auto err = AppendJSONValue(out, *v); err) {
      // Drops the half-written object, so that out is again as the caller passed it, with earlier
      // content intact.
      out.resize(start);
      return errors::E(errors::Op("logging.JSONFormatter.Format"),
                       errors::New("failed to marshal fields to JSON, " + err.Error()));
    }
  }
  out += "}\n";
  return {};
}

}  // namespace dorvane::impl::logging

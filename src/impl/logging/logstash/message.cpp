/*
 * Builds the shipped message from a log record and writes it as JSON text by hand. NewLogMessage
 * does the light work of copying texts and sharing the field map; AppendJSON later does the
 * encoding, and MarshalBatch joins the objects into an array. Texts pass through appendString,
 * which masks the secret before escaping, so a secret holding a quote is still found.
 */
#include "impl/logging/logstash/message.hpp"

#include <cctype>

#include "impl/logging/formatters.hpp"
#include "util/format.hpp"
#include "util/timestamp.hpp"

namespace dorvane::impl::logging::logstash {

namespace {

bool isSpace(int32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

const std::string kMask = "xxxxx";

// The text with every occurrence of secret masked; the text itself when it
// holds none (the common case costs one search).
const std::string& masked(const std::string& s, std::string_view secret, std::string& tmp) {
  // An empty secret has to leave here: it would match at every position and the loop below would
  // never advance.
  if (secret.empty() || s.find(secret) == std::string::npos) return s;
  tmp.clear();
  size_t from = 0;
  // The search resumes after each match, so with the secret "ab" the text "1ab2ab" becomes
  // "1xxxxx2xxxxx".
  for (size_t at; (at = s.find(secret, from)) != std::string::npos; from = at + secret.size()) {
    tmp.append(s, from, at - from);
    tmp += kMask;
  }
  tmp.append(s, from);
  return tmp;
}

void appendString(std::string& out, const std::string& s, std::string_view secret) {
  std::string tmp;
  AppendJSONString(out, masked(s, secret, tmp));
}

error appendExtraValue(std::string& out, const Value& v, std::string_view secret) {
  if (v.kind() == Value::Kind::String) {
    appendString(out, v.Str(), secret);
    return {};
  }
  // An error value is shipped as its text; an empty one falls through to AppendJSONValue.
  if (v.IsError() && v.Err()) {
    appendString(out, v.Err().Error(), secret);
    return {};
  }
  return AppendJSONValue(out, v);
}

}  // namespace

std::string TrimSpace(std::string_view s) {
  // begin starts at the size and end at 0, so a text of spaces alone fails the test below and
  // gives an empty string. For "  a b " the loop ends with begin 2 and end 5, which gives "a b".
  size_t begin = s.size(), end = 0;
  for (size_t i = 0; i < s.size();) {
    auto [r, n] = static_cast<unsigned char>(s[i]) < 0x80 ? std::pair<int32_t, size_t>{s[i], 1} : util::DecodeRune(s, i);
    if (!isSpace(r)) {
      if (begin == s.size()) begin = i;
      end = i + n;
    }
    i += n;
  }
  if (begin >= end) return {};
  return std::string(s.substr(begin, end - begin));
}

LogMessage NewLogMessage(const Record& r) {
  LogMessage m;
  std::string_view name = LevelName(r.Level);
  m.Level = name == "unknown" ? "UNKNOWN" : upper(name);
  m.Message = TrimSpace(r.Message);
  m.Timestamp = util::FormatRFC3339(r.Time);
  const char* file = r.Caller.file_name();
  if (file && *file) {
    m.File = file;
    m.Line = r.Caller.line();
  } else {
    m.File = "???";
    m.Line = 0;
  }
  m.Extra.fields = r.data;
  if (const Value* host = r.Field("hostname"); host && host->kind() == Value::Kind::String) {
    m.Beat = BeatType{host->Str(), "DAEMON"};
  }
  if (const Value* err = r.Field("error"); err && err->IsError() && err->Err()) {
    m.Error = err->Err().Error();
    // The fields are shared and const, so the entry is flagged for AppendJSON to skip rather than
    // erased.
    m.Extra.withoutError = true;
  }
  return m;
}

error AppendJSON(std::string& out, const LogMessage& m, std::string_view secret) {
  out += "{\"level\":";
  appendString(out, m.Level, secret);
  out += ",\"extra\":{";
  if (m.Extra.fields) {
    bool first = true;
    for (const auto& [k, v] : *m.Extra.fields) {
      // Skipped before the comma is written, so leaving out the first field does not leave a stray
      // comma.
      if (m.Extra.withoutError && k == "error") continue;
      if (!first) out += ',';
      first = false;
      AppendJSONString(out, k);
      out += ':';
      // On failure out keeps a half-written object, which the caller must discard.
      if (auto err = appendExtraValue(out, v, secret); err) return err;
    }
  }
  out += "},\"beat\":{\"hostname\":";
  appendString(out, m.Beat.Hostname, secret);
  out += ",\"name\":";
  appendString(out, m.Beat.Name, secret);
  out += "},\"message\":";
  appendString(out, m.Message, secret);
  out += ",\"timestamp\":";
  appendString(out, m.Timestamp, secret);
  out += ",\"line\":";
  out += std::to_string(m.Line);
  out += ",\"file\":";
  appendString(out, m.File, secret);
  out += ",\"error\":";
  appendString(out, m.Error, secret);
  out += '}';
  return {};
}

errors::Result<std::string> MarshalBatch(const LogMessage* first, size_t n, std::string_view secret) {
  std::string out;
  out.reserve(n * 512);
  out += '[';
  for (size_t i = 0; i < n; ++i) {
    if (i) out += ',';
    // One message that cannot be encoded fails the whole batch, and the partial text is not
    // returned. With n at 0 the result is "[]".
    if (auto err = AppendJSON(out, first[i], secret); err) return {{}, err};
  }
  out += ']';
  return {std::move(out), {}};
}

}  // namespace dorvane::impl::logging::logstash

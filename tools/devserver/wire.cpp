/*
 * Decodes form and multipart request bodies and encodes answer text, working on byte strings held
 * whole in memory. The multipart reader uses the header parameter reader twice: for the boundary
 * in the content type, then for the names in a part's own headers. Malformed input gives nullopt
 * and drops what was parsed so far, while a zlib failure is thrown as std::runtime_error. Nothing
 * is kept between calls, so they need no particular order.
 */
#include "devserver/wire.hpp"

#include <zlib.h>

#include <array>
#include <cctype>
#include <stdexcept>

namespace dorvane::tools::devserver {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> FormUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // Both hex digits must lie inside the text: "%41" decodes to "A", while "%4" at the end
      // fails the whole text.
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// The casts to unsigned char matter because std::tolower is undefined for the negative values a
// signed char can hold.
bool IEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string Lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Splits on "&" and "=" before unescaping, so an escaped "%26" or "%3D" stays part of the data.
// "a=1&&b" gives ("a", "1") and ("b", ""): empty pairs are skipped, and a missing "=" means an
// empty value. Repeated keys are all kept.
std::optional<Fields> ParseForm(std::string_view body) {
  Fields out;
  while (!body.empty()) {
    size_t amp = body.find('&');
    std::string_view pair = body.substr(0, amp);
    body = amp == std::string_view::npos ? std::string_view{} : body.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    auto k = FormUnescape(pair.substr(0, eq));
    auto v = FormUnescape(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
    if (!k || !v) return std::nullopt;
    out.emplace_back(std::move(*k), std::move(*v));
  }
  return out;
}

std::optional<std::string> HeaderParam(std::string_view value, std::string_view name) {
  // Walk the ";"-separated parameters after the first token, honouring quotes.
  size_t i = value.find(';');
  // At the top of each round i stands on a ";". The first parameter whose name matches, ignoring
  // case, is returned.
  while (i != std::string_view::npos && i < value.size()) {
    ++i;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    size_t eq = value.find('=', i);
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view key = Trim(value.substr(i, eq - i));
    size_t j = eq + 1;
    std::string val;
    if (j < value.size() && value[j] == '"') {
      ++j;
      bool closed = false;
      for (; j < value.size(); ++j) {
        // An escaped character is taken literally, so \" does not close the value. A backslash as
        // the very last byte is kept as text, and the value then fails as unclosed.
        if (value[j] == '\\' && j + 1 < value.size()) {
          val += value[++j];
        } else if (value[j] == '"') {
          closed = true;
          ++j;
          break;
        } else {
          val += value[j];
        }
      }
      if (!closed) return std::nullopt;
      while (j < value.size() && value[j] != ';') ++j;
    } else {
      size_t end = value.find(';', j);
      val = std::string(Trim(value.substr(j, end == std::string_view::npos ? std::string_view::npos : end - j)));
      j = end == std::string_view::npos ? value.size() : end;
    }
    if (IEqual(key, name)) return val;
    // j is now on the next ";" or at the end. A ";" inside quotes was consumed with the value, so
    // name="a;b" yields a;b.
    i = j < value.size() ? j : std::string_view::npos;
  }
  return std::nullopt;
}

std::optional<std::vector<FormPart>> ParseMultipart(std::string_view contentType, std::string_view body) {
  size_t semi = contentType.find(';');
  if (!IEqual(Trim(contentType.substr(0, semi)), "multipart/form-data")) return std::nullopt;
  auto boundary = HeaderParam(contentType, "boundary");
  if (!boundary || boundary->empty() || boundary->size() > 200) return std::nullopt;
  const std::string delim = "--" + *boundary;
  // The line break before a delimiter belongs to the delimiter, not to the content. Only a
  // delimiter at the very start of the body may lack it, which is why that case is tested
  // separately below.
  const std::string next = "\r\n" + delim;

  // A preamble before the first delimiter is allowed and ignored.
  size_t pos;
  if (body.substr(0, delim.size()) == delim) {
    pos = delim.size();
  } else {
    size_t first = body.find(next);
    if (first == std::string_view::npos) return std::nullopt;
    pos = first + next.size();
  }
  std::vector<FormPart> parts;
  // On entry pos is just past a delimiter and never beyond the end of the body, so the substr
  // calls cannot throw. The closing "--" is the only successful way out.
  for (;;) {
    // After a delimiter: "--" ends the body, CRLF starts a part.
    if (body.substr(pos, 2) == "--") return parts;
    if (body.substr(pos, 2) != "\r\n") return std::nullopt;
    pos += 2;
    size_t headEnd = body.find("\r\n\r\n", pos);
    // A part without headers starts with its blank line at once. This is tested before headEnd is
    // used, because headEnd could then match a blank line inside the content and take content for
    // headers.
    size_t bareEnd = body.substr(pos, 2) == "\r\n" ? pos : std::string_view::npos;
    FormPart part;
    size_t contentStart;
    if (bareEnd != std::string_view::npos) {
      contentStart = pos + 2;  // a part without headers
    } else {
      if (headEnd == std::string_view::npos) return std::nullopt;
      std::string_view head = body.substr(pos, headEnd - pos);
      while (!head.empty()) {
        size_t le = head.find("\r\n");
        std::string_view line = head.substr(0, le);
        head = le == std::string_view::npos ? std::string_view{} : head.substr(le + 2);
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        std::string_view key = Trim(line.substr(0, colon));
        std::string_view val = Trim(line.substr(colon + 1));
        if (IEqual(key, "Content-Disposition")) {
          part.name = HeaderParam(val, "name").value_or("");
          // fileName stays nullopt when the parameter is absent, which keeps a plain field
          // distinct from a file sent with an empty name.
          part.fileName = HeaderParam(val, "filename");
        } else if (IEqual(key, "Content-Type")) {
          part.contentType = std::string(val);
        }
      }
      contentStart = headEnd + 4;
    }
    // Searching from contentStart lets an empty part match at once. Content "abc" plus a line
    // break of its own keeps that break, since only the last one before the delimiter is removed.
    size_t end = body.find(next, contentStart);
    if (end == std::string_view::npos) return std::nullopt;
    part.content = std::string(body.substr(contentStart, end - contentStart));
    parts.push_back(std::move(part));
    pos = end + next.size();
  }
}

namespace {
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Encode64(std::string_view data, bool url) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  auto at = [&](size_t k) { return static_cast<unsigned char>(data[k]); };
  for (; i + 2 < data.size(); i += 3) {
    unsigned v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    for (int s = 18; s >= 0; s -= 6) out += kB64[(v >> s) & 63];
  }
  // One or two bytes are left over. For "M" (77), v is 77 << 16, giving the indexes 19 and 16:
  // "TQ==" with padding, "TQ" in the URL form.
  if (i < data.size()) {
    unsigned v = at(i) << 16 | (i + 1 < data.size() ? at(i + 1) << 8 : 0);
    out += kB64[(v >> 18) & 63];
    out += kB64[(v >> 12) & 63];
    if (i + 1 < data.size()) out += kB64[(v >> 6) & 63];
    if (!url) out.append(i + 1 < data.size() ? 1 : 2, '=');
  }
  if (url)
    for (auto& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}
}  // namespace

std::string Base64(std::string_view data) { return Encode64(data, false); }
std::string Base64URL(std::string_view data) { return Encode64(data, true); }

// Gathers six bits per character and emits a byte once eight are held. "TQ" gives 19 and 16, so
// acc is 1232 with 12 bits, and 1232 >> 4 is 77, "M". Padding, "+" and "/" are refused.
std::optional<std::string> DecodeBase64URL(std::string_view text) {
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '-') v = 62;
    else if (c == '_') v = 63;
    else return std::nullopt;
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  // The bits left over are 0, 2 or 4 for a possible length. Six remain only when the length is one
  // more than a multiple of four, and one character cannot hold a byte.
  if (bits >= 6) return std::nullopt;  // a dangling single character
  return out;
}

std::string Gzip(std::string_view data) {
  z_stream zs{};
  // Adding 16 to the window bits of 15 makes zlib write a gzip header and trailer instead of its
  // own.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("gzip: deflateInit2 failed");
  std::string out;
  // The output is compressed in a single deflate call, so the buffer must hold the worst case from
  // the start. It is cut to the real length afterwards.
  out.resize(deflateBound(&zs, static_cast<uLong>(data.size())) + 32);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  // The length is read before deflateEnd, and the stream is released before rc is tested, so the
  // throw below leaks nothing.
  size_t n = zs.total_out;
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("gzip: deflate failed");
  out.resize(n);
  return out;
}

// Bytes from 0x80 up are kept, so UTF-8 names survive. "..\x/a:b.xml" becomes "ab.xml", and "dir/"
// becomes "unnamed".
std::string SafeFileName(std::string_view name) {
  size_t cut = name.find_last_of("/\\");
  if (cut != std::string_view::npos) name = name.substr(cut + 1);
  std::string out;
  for (char c : name)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f && c != ':') out += c;
  // Tested after the filtering, because dropping characters can itself leave such a name: ":.." is
  // reduced to "..".
  if (out.empty() || out == "." || out == "..") return "unnamed";
  return out;
}

// Works in one pass over the input, so the "&" of an entity just written is not escaped again.
std::string HTMLEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace dorvane::tools::devserver

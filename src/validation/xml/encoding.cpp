#include "validation/xml/encoding.hpp"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <unordered_map>

namespace dorvane::validation::xml {

namespace {

struct encoding {
  const char* name;       // the Standard's name
  const char* iconvName;  // glibc's converter; nullptr when decoded here
  std::initializer_list<const char*> labels;
};

// The Standard's label table. Where the Standard's encoding is a superset of
// the one its labels suggest (iso-8859-1 is read as windows-1252, shift_jis
// as windows-31j, euc-kr as windows-949), the converter of the superset is
// used, as the Standard requires.
const encoding kEncodings[] = {
    {"UTF-8",
     nullptr,
     {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"}},
    {"IBM866", "IBM866", {"866", "cp866", "csibm866", "ibm866"}},
    {"ISO-8859-2",
     "ISO-8859-2",
     {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2",
      "iso_8859-2:1987", "l2", "latin2"}},
    {"ISO-8859-3",
     "ISO-8859-3",
     {"csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593", "iso_8859-3",
      "iso_8859-3:1988", "l3", "latin3"}},
    {"ISO-8859-4",
     "ISO-8859-4",
     {"csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594", "iso_8859-4",
      "iso_8859-4:1988", "l4", "latin4"}},
    {"ISO-8859-5",
     "ISO-8859-5",
     {"csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5", "iso88595",
      "iso_8859-5", "iso_8859-5:1988"}},
    {"ISO-8859-6",
     "ISO-8859-6",
     {"arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic", "ecma-114",
      "iso-8859-6", "iso-8859-6-e", "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596",
      "iso_8859-6", "iso_8859-6:1987"}},
    {"ISO-8859-7",
     "ISO-8859-7",
     {"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7", "iso-ir-126",
      "iso8859-7", "iso88597", "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek"}},
    {"ISO-8859-8",
     "ISO-8859-8",
     {"csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e", "iso-ir-138",
      "iso8859-8", "iso88598", "iso_8859-8", "iso_8859-8:1988", "visual"}},
    {"ISO-8859-8-I", "ISO-8859-8", {"csiso88598i", "iso-8859-8-i", "logical"}},
    {"ISO-8859-10",
     "ISO-8859-10",
     {"csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6"}},
    {"ISO-8859-13", "ISO-8859-13", {"iso-8859-13", "iso8859-13", "iso885913"}},
    {"ISO-8859-14", "ISO-8859-14", {"iso-8859-14", "iso8859-14", "iso885914"}},
    {"ISO-8859-15",
     "ISO-8859-15",
     {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"}},
    {"ISO-8859-16", "ISO-8859-16", {"iso-8859-16"}},
    {"KOI8-R", "KOI8-R", {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}},
    {"KOI8-U", "KOI8-U", {"koi8-ru", "koi8-u"}},
    {"macintosh", "MACINTOSH", {"csmacintosh", "mac", "macintosh", "x-mac-roman"}},
    {"windows-874",
     "CP874",
     {"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"}},
    {"windows-1250", "CP1250", {"cp1250", "windows-1250", "x-cp1250"}},
    {"windows-1251", "CP1251", {"cp1251", "windows-1251", "x-cp1251"}},
    {"windows-1252",
     "CP1252",
     {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1",
      "iso-ir-100", "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1",
      "us-ascii", "windows-1252", "x-cp1252"}},
    {"windows-1253", "CP1253", {"cp1253", "windows-1253", "x-cp1253"}},
    {"windows-1254",
     "CP1254",
     {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9",
      "iso_8859-9:1989", "l5", "latin5", "windows-1254", "x-cp1254"}},
    {"windows-1255", "CP1255", {"cp1255", "windows-1255", "x-cp1255"}},
    {"windows-1256", "CP1256", {"cp1256", "windows-1256", "x-cp1256"}},
    {"windows-1257", "CP1257", {"cp1257", "windows-1257", "x-cp1257"}},
    {"windows-1258", "CP1258", {"cp1258", "windows-1258", "x-cp1258"}},
    {"x-mac-cyrillic", "MAC-CYRILLIC", {"x-mac-cyrillic", "x-mac-ukrainian"}},
    {"GBK",
     "GBK",
     {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk",
      "iso-ir-58", "x-gbk"}},
    {"gb18030", "GB18030", {"gb18030"}},
    {"Big5", "BIG5-HKSCS", {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}},
    {"EUC-JP", "EUC-JP", {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"}},
    {"ISO-2022-JP", "ISO-2022-JP", {"csiso2022jp", "iso-2022-jp"}},
    {"Shift_JIS",
     "CP932",
     {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j",
      "x-sjis"}},
    {"EUC-KR",
     "CP949",
     {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987",
      "ks_c_5601-1989", "ksc5601", "ksc_5601", "windows-949"}},
    {"replacement",
     nullptr,
     {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr", "replacement"}},
    {"UTF-16BE", "UTF-16BE", {"unicodefffe", "utf-16be"}},
    {"UTF-16LE",
     "UTF-16LE",
     {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"}},
    {"x-user-defined", nullptr, {"x-user-defined"}},
};

const encoding* lookup(std::string_view label) {
  static const std::unordered_map<std::string, const encoding*> byLabel = [] {
    std::unordered_map<std::string, const encoding*> m;
    for (const auto& e : kEncodings) {
      for (const char* l : e.labels) m.emplace(l, &e);
    }
    return m;
  }();
  auto isBlank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
  };
  while (!label.empty() && isBlank(label.front())) label.remove_prefix(1);
  while (!label.empty() && isBlank(label.back())) label.remove_suffix(1);
  std::string key(label);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  auto it = byLabel.find(key);
  return it == byLabel.end() ? nullptr : it->second;
}

constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";

void appendUTF8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

class iconvDecoder final : public decoder {
 public:
  explicit iconvDecoder(iconv_t cd) : cd_(cd) {}
  ~iconvDecoder() override { iconv_close(cd_); }

  void Decode(std::string_view& in, std::string& out, size_t limit, bool final) override {
    size_t start = out.size();
    out.resize(start + limit);
    char* inp = const_cast<char*>(in.data());
    size_t inLeft = in.size();
    char* outp = out.data() + start;
    size_t outLeft = limit;
    size_t r = iconv(cd_, &inp, &inLeft, &outp, &outLeft);
    int e = errno;
    out.resize(out.size() - outLeft);
    in.remove_prefix(in.size() - inLeft);
    if (r == static_cast<size_t>(-1)) {
      if (e == EILSEQ) {
        // An invalid byte: one replacement character, then go on.
        out += kReplacementChar;
        in.remove_prefix(1);
      } else if (e == EINVAL && final) {
        // A sequence cut off by the end of the input.
        out += kReplacementChar;
        in = {};
      }
      // EINVAL before the end: the rest of the sequence comes with the next bytes.
      // E2BIG: the output is full; the caller comes back for the rest.
    }
    if (final && in.empty()) {
      // Return a stateful encoding (ISO-2022-JP) to its initial state.
      char tail[16];
      char* tp = tail;
      size_t tl = sizeof tail;
      iconv(cd_, nullptr, nullptr, &tp, &tl);
      out.append(tail, sizeof tail - tl);
    }
  }

 private:
  iconv_t cd_;
};

// Bytes 0x80-0xFF map to the private-use range U+F780-U+F7FF.
class userDefinedDecoder final : public decoder {
 public:
  void Decode(std::string_view& in, std::string& out, size_t limit, bool) override {
    size_t n = std::min(in.size(), limit / 3 + 1);
    for (size_t i = 0; i < n; ++i) {
      auto b = static_cast<unsigned char>(in[i]);
      appendUTF8(out, b < 0x80 ? b : 0xF780u + (b - 0x80u));
    }
    in.remove_prefix(n);
  }
};

// The Standard's replacement encoding: any input reads as one U+FFFD.
class replacementDecoder final : public decoder {
 public:
  void Decode(std::string_view& in, std::string& out, size_t, bool) override {
    if (!in.empty() && !emitted_) {
      out += kReplacementChar;
      emitted_ = true;
    }
    in = {};
  }

 private:
  bool emitted_ = false;
};

}  // namespace

const char* EncodingName(std::string_view label) {
  const encoding* e = lookup(label);
  return e ? e->name : nullptr;
}

std::unique_ptr<decoder> NewDecoder(std::string_view label, std::string& err) {
  const encoding* e = lookup(label);
  if (!e || std::string_view(e->name) == "UTF-8") return nullptr;
  if (std::string_view(e->name) == "replacement") return std::make_unique<replacementDecoder>();
  if (std::string_view(e->name) == "x-user-defined") return std::make_unique<userDefinedDecoder>();
  iconv_t cd = iconv_open("UTF-8", e->iconvName);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    err = std::string("no converter for ") + e->name;
    return nullptr;
  }
  return std::make_unique<iconvDecoder>(cd);
}

}  // namespace dorvane::validation::xml

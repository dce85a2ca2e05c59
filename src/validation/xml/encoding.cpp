/*
 * Turns an encoding label from a document into a decoder that produces UTF-8. lookup maps the
 * label to an entry of kEncodings, and NewDecoder picks the decoder by that entry's name: iconv
 * does most of the work on other systems, while Windows uses fixed tables, code pages and its own
 * UTF-16 and ISO-2022-JP decoders. Decoding is incremental: each Decode call removes what it
 * consumed from the front of in and appends text to out. Bytes left in in must be presented again
 * with more data behind them, and final says that no more will come.
 */
#include "validation/xml/encoding.hpp"

#ifdef _WIN32
#include <array>
#include <cstdint>

#include "platform/platform.hpp"
#else
#include <iconv.h>
#endif

#include <algorithm>
#include <cerrno>
#include <string>
#include <unordered_map>

namespace dorvane::validation::xml {

namespace {

// The labels must be written in lower case, because lookup lowers its key before comparing. The
// name also selects the decoder in NewDecoder and windowsDecoder, so a changed spelling has to be
// changed there as well.
struct encoding {
  const char* name;       // the Standard's name
  const char* iconvName;  // glibc's converter; nullptr when decoded here (Windows: see windowsDecoder)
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
  // Built once, on the first call. The pointers stay valid because kEncodings has static storage,
  // and emplace would keep the earlier entry if a label appeared twice.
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
  // Only ASCII letters are lowered, independent of the locale. " Latin1\n" is trimmed and lowered
  // to "latin1", which finds windows-1252.
  std::string key(label);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  auto it = byLabel.find(key);
  return it == byLabel.end() ? nullptr : it->second;
}

constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";

// Writes one to three bytes, enough for code points up to U+FFFF; utf16Decoder writes the
// four-byte form itself. U+0104 gives C4 84 and U+20AC gives E2 82 AC. Surrogates are not checked
// here, so callers must filter them out.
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

#ifndef _WIN32
// Owns the iconv descriptor and closes it when destroyed. The descriptor carries the shift state
// of encodings such as ISO-2022-JP from one call to the next, so one decoder serves one input,
// read in order.
class iconvDecoder final : public decoder {
 public:
  explicit iconvDecoder(iconv_t cd) : cd_(cd) {}
  ~iconvDecoder() override { iconv_close(cd_); }

  // The limit bounds what iconv writes in this call; a replacement character or the closing reset
  // may add a few bytes to it. It must leave room for at least one character, or iconv stops with
  // E2BIG without consuming anything and the caller makes no progress.
  void Decode(std::string_view& in, std::string& out, size_t limit, bool final) override {
    size_t start = out.size();
    // Grows out by the full limit so that iconv can write straight into it; the unused end is cut
    // off after the call.
    out.resize(start + limit);
    // iconv's signature wants a non-const pointer, though it only reads the input.
    char* inp = const_cast<char*>(in.data());
    size_t inLeft = in.size();
    char* outp = out.data() + start;
    size_t outLeft = limit;
    size_t r = iconv(cd_, &inp, &inLeft, &outp, &outLeft);
    // Saved at once, before later calls can overwrite errno.
    int e = errno;
    out.resize(out.size() - outLeft);
    // iconv leaves inLeft at the bytes it did not convert, so in now starts at the offending or
    // incomplete sequence, if there is one.
    in.remove_prefix(in.size() - inLeft);
    if (r == static_cast<size_t>(-1)) {
      if (e == EILSEQ) {
        // An invalid byte: one replacement character, then go on.
        out += kReplacementChar;
        // Skipping a single byte lets decoding resume at the next one, which may begin a valid
        // character.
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
      // A null input asks iconv for the bytes that return the output to its initial state. This
      // waits until in is empty, since with E2BIG there can still be input to convert after a call
      // marked final.
      char* tp = tail;
      size_t tl = sizeof tail;
      iconv(cd_, nullptr, nullptr, &tp, &tl);
      out.append(tail, sizeof tail - tl);
    }
  }

 private:
  iconv_t cd_;
};

#endif

#ifdef _WIN32
// Windows has no iconv: its code pages convert, through the platform layer.

// A single-byte encoding: each byte's text, worked out once.
class byteTableDecoder final : public decoder {
 public:
  explicit byteTableDecoder(const std::array<std::string, 256>& table) : table_(table) {}

  void Decode(std::string_view& in, std::string& out, size_t limit, bool) override {
    // A byte becomes at most three bytes of UTF-8, so limit / 3 bytes fit. The extra one
    // guarantees progress even for a limit below 3, at the cost of a small overshoot: limit 10
    // takes 4 bytes and may write 12.
    size_t n = std::min(in.size(), limit / 3 + 1);
    for (size_t i = 0; i < n; ++i) out += table_[static_cast<unsigned char>(in[i])];
    in.remove_prefix(n);
  }

 private:
  std::array<std::string, 256> table_;
};

// The upper halves (0xA0-0xFF) of the ISO 8859 parts that Windows has no
// code page for; below 0xA0 they are ISO 8859-1.
constexpr uint16_t kIso8859_10[96] = {
    0x00A0, 0x0104, 0x0112, 0x0122, 0x012A, 0x0128, 0x0136, 0x00A7, 0x013B, 0x0110, 0x0160, 0x0166,
    0x017D, 0x00AD, 0x016A, 0x014A, 0x00B0, 0x0105, 0x0113, 0x0123, 0x012B, 0x0129, 0x0137, 0x00B7,
    0x013C, 0x0111, 0x0161, 0x0167, 0x017E, 0x2015, 0x016B, 0x014B, 0x0100, 0x00C1, 0x00C2, 0x00C3,
    0x00C4, 0x00C5, 0x00C6, 0x012E, 0x010C, 0x00C9, 0x0118, 0x00CB, 0x0116, 0x00CD, 0x00CE, 0x00CF,
    0x00D0, 0x0145, 0x014C, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x0168, 0x00D8, 0x0172, 0x00DA, 0x00DB,
    0x00DC, 0x00DD, 0x00DE, 0x00DF, 0x0101, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x012F,
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x0117, 0x00ED, 0x00EE, 0x00EF, 0x00F0, 0x0146, 0x014D, 0x00F3,
    0x00F4, 0x00F5, 0x00F6, 0x0169, 0x00F8, 0x0173, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x0138};
constexpr uint16_t kIso8859_14[96] = {
    0x00A0, 0x1E02, 0x1E03, 0x00A3, 0x010A, 0x010B, 0x1E0A, 0x00A7, 0x1E80, 0x00A9, 0x1E82, 0x1E0B,
    0x1EF2, 0x00AD, 0x00AE, 0x0178, 0x1E1E, 0x1E1F, 0x0120, 0x0121, 0x1E40, 0x1E41, 0x00B6, 0x1E56,
    0x1E81, 0x1E57, 0x1E83, 0x1E60, 0x1EF3, 0x1E84, 0x1E85, 0x1E61, 0x00C0, 0x00C1, 0x00C2, 0x00C3,
    0x00C4, 0x00C5, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x0174, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x1E6A, 0x00D8, 0x00D9, 0x00DA, 0x00DB,
    0x00DC, 0x00DD, 0x0176, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x0175, 0x00F1, 0x00F2, 0x00F3,
    0x00F4, 0x00F5, 0x00F6, 0x1E6B, 0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x0177, 0x00FF};
constexpr uint16_t kIso8859_16[96] = {
    0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7, 0x0161, 0x00A9, 0x0218, 0x00AB,
    0x0179, 0x00AD, 0x017A, 0x017B, 0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7,
    0x017E, 0x010D, 0x0219, 0x00BB, 0x0152, 0x0153, 0x0178, 0x017C, 0x00C0, 0x00C1, 0x00C2, 0x0102,
    0x00C4, 0x0106, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A, 0x0170, 0x00D9, 0x00DA, 0x00DB,
    0x00DC, 0x0118, 0x021A, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x0111, 0x0144, 0x00F2, 0x00F3,
    0x00F4, 0x0151, 0x00F6, 0x015B, 0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF};

// Builds the whole table up front. Bytes below 0xA0 stand for the code point of the same number,
// and the others index upper from 0, so 0xA1 reads upper[1].
std::unique_ptr<decoder> fixedTableDecoder(const uint16_t (&upper)[96]) {
  std::array<std::string, 256> table;
  for (unsigned b = 0; b < 256; ++b) appendUTF8(table[b], b < 0xA0 ? b : upper[b - 0xA0]);
  return std::make_unique<byteTableDecoder>(table);
}

// A code page of one byte per character, asked byte by byte; a byte it does
// not define reads as U+FFFD.
std::unique_ptr<decoder> codePageTableDecoder(unsigned codePage, std::string& err) {
  std::array<std::string, 256> table;
  int defined = 0;
  for (unsigned b = 0; b < 256; ++b) {
    const char byte = static_cast<char>(b);
    if (platform::CodePageToUTF8(codePage, std::string_view(&byte, 1), true, table[b])) {
      ++defined;
    } else {
      // Assigned rather than appended, so anything a failed conversion may have left in the entry
      // is replaced.
      table[b] = kReplacementChar;
    }
  }
  // When fewer than half of the 256 bytes convert, the code page counts as unavailable. Reporting
  // that is better than returning a decoder whose output would be mostly U+FFFD.
  if (defined < 128) {
    err = "no converter for code page " + std::to_string(codePage);
    return nullptr;
  }
  return std::make_unique<byteTableDecoder>(table);
}

// A code page of one to four bytes per character (the East Asian ones): the
// bytes below 0x80 are ASCII, the rest are asked a character at a time, the
// shortest sequence the code page accepts.
class multiByteDecoder final : public decoder {
 public:
  explicit multiByteDecoder(unsigned codePage) : codePage_(codePage) {}

  void Decode(std::string_view& in, std::string& out, size_t limit, bool final) override {
    size_t i = 0;
    const size_t start = out.size();
    // The limit is checked between characters, so the last one may run past it. A limit of 0 would
    // consume nothing.
    while (i < in.size() && out.size() - start < limit) {
      const auto b = static_cast<unsigned char>(in[i]);
      if (b < 0x80) {
        out += static_cast<char>(b);
        ++i;
        continue;
      }
      size_t len = 1;
      // Tries one byte, then two, up to four or the end of the input. The successful call has
      // already appended its text to out; a failed one must add nothing, because nothing here
      // takes it back.
      for (; len <= 4 && i + len <= in.size(); ++len) {
        if (platform::CodePageToUTF8(codePage_, in.substr(i, len), true, out)) break;
      }
      // The loop leaves both conditions true only through its break, so this asks whether some
      // length was accepted. Otherwise, with a lone lead byte at the end of a chunk, one byte
      // remains and the loop waits for more; with four bytes at hand, or at the end of the input,
      // waiting cannot help and the byte is invalid.
      if (len <= 4 && i + len <= in.size()) {
        i += len;
      } else if (!final && in.size() - i < 4) {
        break;  // perhaps cut off: the rest comes with the next bytes
      } else {
        out += kReplacementChar;
        // Only one byte is given up, so the one after it is tried as the start of a character.
        ++i;
      }
    }
    in.remove_prefix(i);
  }

 private:
  unsigned codePage_;
};

// ISO-2022-JP keeps a state across escape sequences, and Windows converts
// it only whole: a call takes the text up to where it is back in ASCII.
class iso2022jpDecoder final : public decoder {
 public:
  void Decode(std::string_view& in, std::string& out, size_t, bool final) override {
    // cut is the number of bytes to convert now. At the end of the input that is everything,
    // whatever the state.
    size_t cut = final ? in.size() : 0;
    if (!final) {
      // Each earlier call stopped at a point where the text was in ASCII, so a new call can assume
      // that state without storing it.
      bool ascii = true;
      for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '\x1B') {
          // The escape sequence is not complete yet, so its meaning is unknown until more bytes
          // arrive.
          if (i + 2 >= in.size()) break;
          // Both ESC ( B and ESC ( J count as a return to ASCII. Any other escape leaves cut in
          // front of it: in "ab" followed by ESC $ B and more bytes, cut stays at 2, so "ab" is
          // converted and the rest waits for the return.
          ascii = in[i + 1] == '(' && (in[i + 2] == 'B' || in[i + 2] == 'J');
          i += 2;
          if (ascii) cut = i + 1;
        } else if (ascii) {
          cut = i + 1;
        }
      }
    }
    // No stopping point was found, so in stays whole and the caller has to supply more bytes.
    if (cut == 0) return;
    // The limit is not applied, since a piece cannot be divided. If the conversion fails, one
    // U+FFFD is added, and the piece is still consumed so that decoding moves on.
    if (!platform::CodePageToUTF8(50220, in.substr(0, cut), false, out)) out += kReplacementChar;
    in.remove_prefix(cut);
  }
};

// UTF-16 in either byte order; an unpaired surrogate reads as U+FFFD.
class utf16Decoder final : public decoder {
 public:
  explicit utf16Decoder(bool bigEndian) : big_(bigEndian) {}

  void Decode(std::string_view& in, std::string& out, size_t limit, bool final) override {
    size_t i = 0;
    const size_t start = out.size();
    // Reads the two bytes at a position as one code unit: 0x20 0xAC is 0x20AC in big-endian order
    // and 0xAC20 in little-endian order. The caller must make sure that both bytes exist.
    auto unit = [&](size_t at) {
      const auto a = static_cast<unsigned char>(in[at]), b = static_cast<unsigned char>(in[at + 1]);
      return big_ ? (a << 8 | b) : (b << 8 | a);
    };
    while (i + 2 <= in.size() && out.size() - start < limit) {
      const unsigned u = static_cast<unsigned>(unit(i));
      if (u >= 0xD800 && u < 0xDC00) {
        // A high surrogate needs the following unit as well. Before the end of the input it is
        // left in in for the next call; at the end it is unpaired.
        if (i + 4 > in.size()) {
          if (!final) break;
          out += kReplacementChar;
          i += 2;
          continue;
        }
        const unsigned low = static_cast<unsigned>(unit(i + 2));
        if (low >= 0xDC00 && low < 0xE000) {
          // Each half carries ten bits. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600,
          // written as F0 9F 98 80.
          const unsigned cp = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
          out += static_cast<char>(0xF0 | (cp >> 18));
          out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
          out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
          out += static_cast<char>(0x80 | (cp & 0x3F));
          i += 4;
          continue;
        }
        // Only the high surrogate is replaced. The unit after it has not been used and is examined
        // on its own in the next round.
        out += kReplacementChar;
        i += 2;
      } else if (u >= 0xDC00 && u < 0xE000) {
        // A low surrogate reached here has no high one before it, because pairs are consumed
        // together above.
        out += kReplacementChar;
        i += 2;
      } else {
        appendUTF8(out, u);
        i += 2;
      }
    }
    // An odd byte at the very end cannot form a unit. Before the end it simply stays in in.
    if (final && i + 1 == in.size()) {
      out += kReplacementChar;
      ++i;
    }
    in.remove_prefix(i);
  }

 private:
  bool big_;
};

// Chooses by the name in kEncodings, compared exactly. NewDecoder has already dealt with UTF-8,
// replacement and x-user-defined, so these need no case here. An encoding added to kEncodings
// needs one, or it ends in the error at the bottom.
std::unique_ptr<decoder> windowsDecoder(std::string_view name, std::string& err) {
  if (name == "UTF-16BE") return std::make_unique<utf16Decoder>(true);
  if (name == "UTF-16LE") return std::make_unique<utf16Decoder>(false);
  if (name == "ISO-2022-JP") return std::make_unique<iso2022jpDecoder>();
  if (name == "ISO-8859-10") return fixedTableDecoder(kIso8859_10);
  if (name == "ISO-8859-14") return fixedTableDecoder(kIso8859_14);
  if (name == "ISO-8859-16") return fixedTableDecoder(kIso8859_16);
  static const std::pair<std::string_view, unsigned> kMultiByte[] = {
      {"GBK", 936}, {"gb18030", 54936}, {"Big5", 950}, {"EUC-JP", 20932}, {"Shift_JIS", 932}, {"EUC-KR", 949}};
  for (const auto& [n, cp] : kMultiByte) {
    if (n == name) return std::make_unique<multiByteDecoder>(cp);
  }
  // ISO-8859-8-I shares the code page of ISO-8859-8, just as the two share one iconv converter in
  // kEncodings.
  static const std::pair<std::string_view, unsigned> kSingleByte[] = {
      {"IBM866", 866},          {"ISO-8859-2", 28592},    {"ISO-8859-3", 28593},   {"ISO-8859-4", 28594},
      {"ISO-8859-5", 28595},    {"ISO-8859-6", 28596},    {"ISO-8859-7", 28597},   {"ISO-8859-8", 28598},
      {"ISO-8859-8-I", 28598},  {"ISO-8859-13", 28603},   {"ISO-8859-15", 28605},  {"KOI8-R", 20866},
      {"KOI8-U", 21866},        {"macintosh", 10000},     {"windows-874", 874},    {"windows-1250", 1250},
      {"windows-1251", 1251},   {"windows-1252", 1252},   {"windows-1253", 1253},  {"windows-1254", 1254},
      {"windows-1255", 1255},   {"windows-1256", 1256},   {"windows-1257", 1257},  {"windows-1258", 1258},
      {"x-mac-cyrillic", 10007}};
  for (const auto& [n, cp] : kSingleByte) {
    if (n == name) return codePageTableDecoder(cp, err);
  }
  err = std::string("no converter for ") + std::string(name);
  return nullptr;
}
#endif

// Bytes 0x80-0xFF map to the private-use range U+F780-U+F7FF.
class userDefinedDecoder final : public decoder {
 public:
  void Decode(std::string_view& in, std::string& out, size_t limit, bool) override {
    // The private-use characters take three bytes each, hence the division; the added one keeps a
    // small limit from stalling the input.
    size_t n = std::min(in.size(), limit / 3 + 1);
    for (size_t i = 0; i < n; ++i) {
      auto b = static_cast<unsigned char>(in[i]);
      // Byte 0x80 gives U+F780 and 0xFF gives 0xF780 + 0x7F = U+F7FF.
      appendUTF8(out, b < 0x80 ? b : 0xF780u + (b - 0x80u));
    }
    in.remove_prefix(n);
  }
};

// The Standard's replacement encoding: any input reads as one U+FFFD.
class replacementDecoder final : public decoder {
 public:
  void Decode(std::string_view& in, std::string& out, size_t, bool) override {
    // The flag lasts across calls, so input arriving in several chunks still yields a single
    // U+FFFD, and empty input yields none.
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

// Returns nullptr for an unknown label. The name is a string literal, so the caller may keep the
// pointer and must not free it.
const char* EncodingName(std::string_view label) {
  const encoding* e = lookup(label);
  return e ? e->name : nullptr;
}

// A nullptr result has several meanings. For UTF-8, which needs no conversion, and for an unknown
// label err is left alone; when no converter can be had, err is set. EncodingName tells the first
// two apart, and err should be empty before the call.
std::unique_ptr<decoder> NewDecoder(std::string_view label, std::string& err) {
  const encoding* e = lookup(label);
  if (!e || std::string_view(e->name) == "UTF-8") return nullptr;
  // This entry and x-user-defined have no iconvName, so both must be handled before iconv_open is
  // reached.
  if (std::string_view(e->name) == "replacement") return std::make_unique<replacementDecoder>();
  if (std::string_view(e->name) == "x-user-defined") return std::make_unique<userDefinedDecoder>();
#ifdef _WIN32
  return windowsDecoder(e->name, err);
#else
  // iconv_open takes the target encoding first and the source second.
  iconv_t cd = iconv_open("UTF-8", e->iconvName);
  // iconv_open signals failure with the value -1 rather than a null descriptor.
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    err = std::string("no converter for ") + e->name;
    return nullptr;
  }
  // From here on the decoder owns the descriptor.
  return std::make_unique<iconvDecoder>(cd);
#endif
}

}  // namespace dorvane::validation::xml

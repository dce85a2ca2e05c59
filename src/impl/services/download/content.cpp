/*
 * Decodes base64 text and inflates gzip data, working on whole buffers in memory and keeping no
 * state between calls. The output of DecodeBase64 is what CheckGzipHeader and then Gunzip take:
 * the first looks at two bytes, the second runs zlib over the stream in pieces of 64 KiB. Bad
 * input comes back as an error with an empty string, so partial output never reaches a caller.
 */
#include "impl/services/download/content.hpp"

#include <zlib.h>

#include <array>

#include "services/download/download.hpp"

namespace dorvane::impl::services::download {

namespace api = dorvane::services::download;

namespace {

// Built at compile time and indexed by an unsigned byte, so no input can fall outside its 256
// entries; -1 marks bytes outside the alphabet, a value no sextet (0 to 63) can have.
constexpr std::array<int8_t, 256> kDecodeTable = [] {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
  return t;
}();

}  // namespace

errors::Result<std::string> DecodeBase64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t acc = 0;
  int have = 0;     // sextets in acc
  int padding = 0;  // '=' seen
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r' || c == '\n') continue;
    auto illegal = [&] { return errors::Errorf("illegal base64 data at input byte %d", i); };
    if (c == '=') {
      // Padding only completes a quantum of two or three sextets.
      if (have < 2 || have + padding >= 4) return {{}, illegal()};
      ++padding;
      if (have + padding == 4) {
        // Two sextets hold 12 bits, of which the top 8 are the byte. For "TQ==" acc is 19 * 64 +
        // 16 = 1232, and 1232 >> 4 is 77, 'M'.
        if (have == 2) out += static_cast<char>(acc >> 4);
        if (have == 3) {
          out += static_cast<char>(acc >> 10);
          out += static_cast<char>(acc >> 2);
        }
        acc = 0;
        have = 0;
        padding = -1;  // nothing may follow a complete padded quantum
      }
      continue;
    }
    if (padding != 0) return {{}, illegal()};
    const int8_t v = kDecodeTable[c];
    if (v < 0) return {{}, illegal()};
    acc = (acc << 6) | static_cast<uint32_t>(v);
    if (++have == 4) {
      out += static_cast<char>(acc >> 16);
      out += static_cast<char>(acc >> 8);
      out += static_cast<char>(acc);
      acc = 0;
      have = 0;
    }
  }
  // A quantum left open is an error, so "TWE" without its '=' is refused.
  if (have != 0 || padding > 0) return {{}, errors::Errorf("illegal base64 data at input byte %d", text.size())};
  return {std::move(out), {}};
}

error CheckGzipHeader(std::string_view data) {
  if (data.empty()) return errors::New("gzip: empty content");
  if (data.size() < 2 || static_cast<unsigned char>(data[0]) != 0x1f || static_cast<unsigned char>(data[1]) != 0x8b)
    return errors::New("gzip: invalid header");
  return {};
}

errors::Result<std::string> Gunzip(std::string_view data, size_t limit) {
  if (data.empty()) return {{}, errors::New("gzip: empty content")};
  z_stream zs{};
  // Adding 16 to the window bits makes zlib accept only the gzip wrapper and check the checksum in
  // its trailer.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return {{}, errors::New("gzip: cannot initialise reader")};
  struct closer {
    z_stream* z;
    ~closer() { inflateEnd(z); }
  } close{&zs};

  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buf[64 * 1024];
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    const int rc = inflate(&zs, Z_NO_FLUSH);
    const size_t got = sizeof buf - zs.avail_out;
    // out never grows past limit, so the subtraction cannot wrap, and the test comes before the
    // append. With a limit of 100000 and 65536 bytes held, a piece of 34465 bytes is refused.
    if (got > limit - out.size()) {
      return {{}, error(std::make_shared<const api::ContentTooLarge>(limit))};
    }
    out.append(buf, got);
    switch (rc) {
      case Z_STREAM_END:
        if (zs.avail_in == 0) return {std::move(out), {}};
        // Another member follows, or what is left must fail as one.
        inflateReset(&zs);
        continue;
      case Z_OK:
        if (got == 0 && zs.avail_in == 0) return {{}, errors::New("gzip: unexpected end of data")};
        continue;
      case Z_BUF_ERROR:
        // No progress with a whole free buffer: the input ended in a member.
        return {{}, errors::New("gzip: unexpected end of data")};
      case Z_DATA_ERROR: {
        std::string_view why = zs.msg ? zs.msg : "";
        // inflateReset sets total_out back to zero, so stray bytes after a complete member can end
        // up here too.
        if (zs.total_out == 0 && why.find("header") != std::string_view::npos)
          return {{}, errors::New("gzip: invalid header")};
        return {{}, errors::New("gzip: corrupt data: " + std::string(why))};
      }
      case Z_MEM_ERROR:
        return {{}, errors::New("gzip: out of memory")};
      default:
        return {{}, errors::New("gzip: corrupt data")};
    }
  }
}

}  // namespace dorvane::impl::services::download

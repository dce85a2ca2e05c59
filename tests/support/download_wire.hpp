// Documents as the remote service sends them: gzip, then standard base64.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <vector>

#include <string>
#include <string_view>

namespace dorvane::testing {

inline std::string Gzip(std::string_view data) {
  z_stream zs{};
  // Adding 16 to MAX_WBITS makes zlib write a gzip header and trailer instead of the zlib ones.
  deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound needs the initialised stream. Sizing the buffer by it lets the single Z_FINISH
  // call below write everything.
  std::string out(deflateBound(&zs, data.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  // Cuts the unused tail, so no zero bytes follow the gzip data.
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

inline std::string Base64(std::string_view data) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < data.size(); i += 3) {
    // Without the uint8_t casts, bytes from 0x80 up would be sign-extended where char is signed
    // and spoil the neighbouring bits.
    uint32_t v = (uint8_t(data[i]) << 16) | (uint8_t(data[i + 1]) << 8) | uint8_t(data[i + 2]);
    // Takes 24 bits as four groups of six: "Man" is 0x4D616E, giving 19, 22, 5, 46, or "TWFu".
    for (int s = 18; s >= 0; s -= 6) out += a[(v >> s) & 63];
  }
  if (data.size() - i == 1) {
    // One byte left fills two characters: "M" becomes "TQ==".
    uint32_t v = uint8_t(data[i]) << 16;
    out += a[v >> 18];
    out += a[(v >> 12) & 63];
    out += "==";
  } else if (data.size() - i == 2) {
    // Two bytes left fill three characters: "Ma" becomes "TWE=".
    uint32_t v = (uint8_t(data[i]) << 16) | (uint8_t(data[i + 1]) << 8);
    out += a[v >> 18];
    out += a[(v >> 12) & 63];
    out += a[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// One entry of the fetch answer's document list.
inline std::string WireDocument(const std::string& key, const std::string& folder, const std::string& name,
                                const std::string& content) {
  // The arguments are pasted in without JSON escaping, so key, folder and name must hold no quotes
  // or backslashes. The content may be any bytes, since base64 needs no escaping.
  return R"({"Key":")" + key + R"(","DocumentType":"NFE","Folder":")" + folder + R"(","Filename":")" + name +
         R"(","Content":")" + Base64(Gzip(content)) + R"("})";
}

inline std::string FetchAnswer(const std::vector<std::string>& docs) {
  std::string list;
  for (const auto& d : docs) list += (list.empty() ? "" : ",") + d;
  return R"({"Data":{"Total":)" + std::to_string(docs.size()) + R"(,"Documents":[)" + list + "]}}";
}

}  // namespace dorvane::testing

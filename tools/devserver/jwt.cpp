/*
 * Signs and checks compact HS256 tokens and produces hexadecimal MACs. SignHS256 and VerifyHS256
 * both compute the MAC through HMAC256 over the encoded "header.payload" text, so they agree byte
 * for byte without serialising the JSON again.
 */
#include "devserver/jwt.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "devserver/wire.hpp"

namespace dorvane::tools::devserver {

namespace {

std::string HMAC256(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out, &len);
  // The result is raw bytes, 32 for SHA-256, and may contain zeros, hence the explicit length.
  return std::string(reinterpret_cast<char*>(out), len);
}

}  // namespace

std::string HMACHex(std::string_view key, std::string_view data) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string mac = HMAC256(key, data), out;
  for (unsigned char c : mac) {
    // The high half of the byte comes first: 0xAF becomes "af".
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::string SignHS256(const nlohmann::json& claims, std::string_view key) {
  std::string input = Base64URL(R"({"alg":"HS256","typ":"JWT"})") + "." + Base64URL(claims.dump());
  return input + "." + Base64URL(HMAC256(key, input));
}

std::optional<nlohmann::json> VerifyHS256(std::string_view token, std::string_view key, int64_t nowUnix) {
  size_t a = token.find('.');
  if (a == std::string_view::npos) return std::nullopt;
  size_t b = token.find('.', a + 1);
  // Exactly two dots are required, so a token with a fourth part is refused.
  if (b == std::string_view::npos || token.find('.', b + 1) != std::string_view::npos) return std::nullopt;
  auto header = DecodeBase64URL(token.substr(0, a));
  auto payload = DecodeBase64URL(token.substr(a + 1, b - a - 1));
  auto sig = DecodeBase64URL(token.substr(b + 1));
  if (!header || !payload || !sig) return std::nullopt;
  auto h = nlohmann::json::parse(*header, nullptr, false);
  // Parsing without exceptions turns bad JSON into a discarded value, which is not an object.
  if (!h.is_object() || h.value("alg", "") != "HS256") return std::nullopt;
  std::string want = HMAC256(key, token.substr(0, b));
  // The sizes must match first, because CRYPTO_memcmp reads want.size() bytes from both sides; its
  // running time does not depend on where they differ.
  if (sig->size() != want.size() || CRYPTO_memcmp(sig->data(), want.data(), want.size()) != 0) return std::nullopt;
  auto claims = nlohmann::json::parse(*payload, nullptr, false);
  if (!claims.is_object()) return std::nullopt;
  if (auto it = claims.find("exp"); it != claims.end()) {
    // A token expiring exactly at nowUnix is already refused. One without "exp" has no time limit.
    if (!it->is_number() || it->get<double>() <= static_cast<double>(nowUnix)) return std::nullopt;
  }
  return claims;
}

}  // namespace dorvane::tools::devserver

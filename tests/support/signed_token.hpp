// Tokens signed the way the authentication server signs them, for tests of
// the clients that unpack them.
#pragma once

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "dorvane/settings.hpp"
#include "impl/token/token.hpp"

namespace dorvane::testing {

inline std::string SignToken(const nlohmann::json& header, const nlohmann::json& claims,
                             const std::string& key = dorvane::settings::kTokenKey) {
  using dorvane::impl::token::EncodeSegment;
  std::string input = EncodeSegment(header.dump()) + "." + EncodeSegment(claims.dump());
  std::string alg = header.value("alg", "");
  const EVP_MD* md = alg == "HS384" ? EVP_sha384() : alg == "HS512" ? EVP_sha512() : EVP_sha256();
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(md, key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(input.data()), input.size(),
       mac, &len);
  return input + "." + EncodeSegment(std::string(reinterpret_cast<char*>(mac), len));
}

inline long long UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A valid HS256 token holding the two credential claims.
inline std::string CredentialsToken(const std::string& hash, const std::string& pairingToken) {
  return SignToken({{"alg", "HS256"}, {"typ", "JWT"}},
                   {{"hash", hash}, {"pairingToken", pairingToken}, {"iat", UnixNow() - 5}, {"exp", UnixNow() + 3600}});
}

}  // namespace dorvane::testing

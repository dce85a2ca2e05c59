// Tokens signed the way the authentication server signs them, for tests of
// the clients that unpack them.
#pragma once

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "dorvane/settings.hpp"
#include "impl/token/token.hpp"
#include "platform/crypto.hpp"

namespace dorvane::testing {

inline std::string SignToken(const nlohmann::json& header, const nlohmann::json& claims,
                             const std::string& key = dorvane::settings::kTokenKey) {
  using dorvane::impl::token::EncodeSegment;
  std::string input = EncodeSegment(header.dump()) + "." + EncodeSegment(claims.dump());
  std::string alg = header.value("alg", "");
  using dorvane::platform::HashAlgorithm;
  const HashAlgorithm hash = alg == "HS384"   ? HashAlgorithm::SHA384
                             : alg == "HS512" ? HashAlgorithm::SHA512
                                              : HashAlgorithm::SHA256;
  // The digests themselves are checked against known answers in
  // tests/platform/crypto_test.cpp.
  auto [mac, err] = dorvane::platform::HMAC(hash, key, input);
  if (err) return "";
  return input + "." + EncodeSegment(mac);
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

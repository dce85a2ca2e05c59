// Verifies the signed token of an authentication answer and takes the
// client's two credential texts out of it.
//
//   auto [claims, err] = token::Unpack(text);
//   if (err) ...          // bad signature, wrong method, expired, malformed
//   use(claims.hash, claims.pairingToken);
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "errors/errors.hpp"

namespace dorvane::impl::token {

struct Claims {
  std::string hash;
  std::string pairingToken;
};

// Parses a compact JSON Web Token, checks its HMAC signature (HS256, HS384
// or HS512) with the build's verification key and its time claims ("exp" not
// past, "nbf" and "iat" not in the future), and returns the "hash" and
// "pairingToken" claims, both required as texts. Any other signing method
// fails with Op "token.Unpack" and "unexpected signing method: <alg>".
// `now` replaces the clock (tests).
errors::Result<Claims> Unpack(std::string_view token,
                              std::optional<std::chrono::system_clock::time_point> now = std::nullopt);

// Strict unpadded base64url (RFC 4648 section 5): no padding, no blanks, no
// stray bits in the last character. Nothing when the text is not that.
std::optional<std::string> DecodeSegment(std::string_view s);
std::string EncodeSegment(std::string_view bytes);

}  // namespace dorvane::impl::token

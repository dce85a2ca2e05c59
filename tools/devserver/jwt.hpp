// HS256 JSON Web Tokens (compact form), as the stand-in signs its login
// tokens and checks the "Authorization-Token" header.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace dorvane::tools::devserver {

// Header {"alg":"HS256","typ":"JWT"}, the claims as given.
std::string SignHS256(const nlohmann::json& claims, std::string_view key);

// The claims of a token signed with `key` under HS256 whose "exp" (when
// present) lies after `nowUnix`; nullopt for anything else.
std::optional<nlohmann::json> VerifyHS256(std::string_view token, std::string_view key, int64_t nowUnix);

// Lower-case hexadecimal HMAC-SHA256 of `data` under `key`.
std::string HMACHex(std::string_view key, std::string_view data);

}  // namespace dorvane::tools::devserver

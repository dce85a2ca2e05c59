// The digests the product needs, from the system's own cryptography: OpenSSL
// on POSIX, CNG (BCrypt) on Windows. File checksums are MD5; the account's
// token is signed with HMAC-SHA2.
//
//   platform::MD5 md5;
//   if (auto err = md5.Update(buf, n)) ...
//   auto [digest, err] = md5.Final();             // 16 bytes
//   auto [mac, herr] = platform::HMAC(platform::HashAlgorithm::SHA256, key, data);
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "errors/errors.hpp"

namespace dorvane::platform {

// An MD5 digest fed piece by piece. Move-only; Final ends it.
class MD5 {
 public:
  MD5();
  ~MD5();
  MD5(MD5&&) noexcept;
  MD5& operator=(MD5&&) noexcept;
  MD5(const MD5&) = delete;
  MD5& operator=(const MD5&) = delete;

  error Update(const void* data, size_t n);
  // The 16 bytes of the digest; a second call fails.
  errors::Result<std::string> Final();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

enum class HashAlgorithm { SHA256, SHA384, SHA512 };

// The HMAC of data under key, as raw bytes (32, 48 or 64 of them).
errors::Result<std::string> HMAC(HashAlgorithm alg, std::string_view key, std::string_view data);

// Whether a and b hold the same bytes, in a time that does not depend on
// where they differ (signatures are compared with it).
bool ConstantTimeEqual(std::string_view a, std::string_view b);

// Overwrites n bytes at p with zeros in a way the compiler keeps (a secret's
// last copy before its memory is freed).
void SecureZero(void* p, size_t n);

}  // namespace dorvane::platform

// Built for Linux (OpenSSL) and for Windows (CNG, under wine): both must give
// the same bytes.
#include "platform/crypto.hpp"

#include <gtest/gtest.h>

#include <string>

namespace dorvane::platform {
namespace {

std::string hex(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Unsigned, because a byte from 0x80 up could be negative as a plain char and index outside
  // kHex. Byte 0xd4 gives "d4".
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 0x0f];
  }
  return out;
}

std::string md5Of(std::initializer_list<std::string> pieces) {
  MD5 md5;
  // Update returns an error value, so false means success. An empty list goes straight to Final
  // and gives the digest of no data.
  for (const auto& p : pieces) EXPECT_FALSE(md5.Update(p.data(), p.size()));
  auto [digest, err] = md5.Final();
  EXPECT_FALSE(err) << err.Error();
  return hex(digest);
}

TEST(CryptoTest, MD5KnownDigestsWholeOrInPieces) {
  EXPECT_EQ(md5Of({}), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5Of({"abc"}), "900150983cd24fb0d6963f7d28e17f72");
  // Neither the cuts between pieces nor an empty piece may change the digest.
  EXPECT_EQ(md5Of({"a", "", "bc"}), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(md5Of({std::string(1000000, 'a')}), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(CryptoTest, MD5EndsOnce) {
  MD5 md5;
  ASSERT_FALSE(md5.Final().err);
  // Once ended, the object answers further calls with an error, and moving it carries that ended
  // state along.
  EXPECT_TRUE(md5.Final().err);
  EXPECT_TRUE(md5.Update("x", 1));
  MD5 moved = std::move(md5);
  EXPECT_TRUE(moved.Final().err);
}

TEST(CryptoTest, HMACKnownAnswers) {
  // Test case 2 of RFC 4231.
  const std::string key = "Jefe", data = "what do ya want for nothing?";
  struct {
    HashAlgorithm alg;
    const char* want;
  } cases[] = {
      {HashAlgorithm::SHA256, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {HashAlgorithm::SHA384,
       "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649"},
      {HashAlgorithm::SHA512,
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
       "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
  };
  for (const auto& c : cases) {
    auto [mac, err] = HMAC(c.alg, key, data);
    ASSERT_FALSE(err) << err.Error();
    EXPECT_EQ(hex(mac), c.want);
  }
}

TEST(CryptoTest, ConstantTimeEqualComparesBytes) {
  EXPECT_TRUE(ConstantTimeEqual("", ""));
  // The explicit length keeps the bytes after the NUL. Built from the bare literal, both strings
  // would be just "a", and the differing last byte in the next check would be lost.
  EXPECT_TRUE(ConstantTimeEqual(std::string("a\0b", 3), std::string("a\0b", 3)));
  EXPECT_FALSE(ConstantTimeEqual(std::string("a\0b", 3), std::string("a\0c", 3)));
  EXPECT_FALSE(ConstantTimeEqual("abc", "ab"));
}

TEST(CryptoTest, SecureZeroClears) {
  char secret[] = "s3cr3t";
  // sizeof counts the terminator too, so seven bytes are cleared and checked.
  SecureZero(secret, sizeof secret);
  for (char c : secret) EXPECT_EQ(c, '\0');
}

}  // namespace
}  // namespace dorvane::platform

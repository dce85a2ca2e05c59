/*
 * Checks that Unpack accepts a token only when its form, signing method, signature, times and
 * claims all hold, and that a refused token yields empty claims. Tokens are built from JSON by
 * sign and then bent in one respect per case. Unpack takes the current time as an optional second
 * argument, which lets the time checks run without waiting. The segment coding beneath the tokens
 * is tested on its own at the end.
 */
#include "impl/token/token.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "dorvane/settings.hpp"
#include "support/signed_token.hpp"

namespace dorvane::impl::token {
namespace {

using json = nlohmann::json;
using clock = std::chrono::system_clock;

long long nowSec() { return testing::UnixNow(); }

// Uses the build's key unless told otherwise, so only the wrong-key case has to name one.
std::string sign(const json& header, const json& claims, const std::string& key = settings::kTokenKey) {
  return testing::SignToken(header, claims, key);
}

// Built anew on each call, so the times stay right relative to the clock: valid for another hour
// and issued 5 seconds ago.
json goodClaims() { return {{"hash", "h-1"}, {"pairingToken", "p-1"}, {"exp", nowSec() + 3600}, {"iat", nowSec() - 5}}; }

TEST(TokenUnpack, AcceptsEveryHMACMethodWithTheBuildKey) {
  for (const char* alg : {"HS256", "HS384", "HS512"}) {
    auto [claims, err] = Unpack(sign({{"alg", alg}, {"typ", "JWT"}}, goodClaims()));
    ASSERT_FALSE(err) << alg << ": " << err.Error();
    EXPECT_EQ(claims.hash, "h-1");
    EXPECT_EQ(claims.pairingToken, "p-1");
  }
}

TEST(TokenUnpack, RefusesOtherSigningMethodsByName) {
  // The name is matched exactly, so lower-case hs256 is refused although HS256 is accepted.
  for (const char* alg : {"RS256", "none", "ES256", "hs256"}) {
    auto [claims, err] = Unpack(sign({{"alg", alg}}, goodClaims()));
    ASSERT_TRUE(err) << alg;
    EXPECT_EQ(err.Error(), std::string("token.Unpack: unexpected signing method: ") + alg);
    EXPECT_TRUE(claims.hash.empty() && claims.pairingToken.empty());
  }
  // "none" with an empty signature, as such tokens are usually sent.
  std::string none = EncodeSegment(R"({"alg":"none"})") + "." + EncodeSegment(goodClaims().dump()) + ".";
  // The method is judged before the signature, or this token would fail for its empty signature
  // instead.
  EXPECT_EQ(Unpack(none).err.Error(), "token.Unpack: unexpected signing method: none");
  // A header without "alg" is refused too, with <nil> in place of the name.
  EXPECT_EQ(Unpack(sign({{"typ", "JWT"}}, goodClaims())).err.Error(), "token.Unpack: unexpected signing method: <nil>");
}

TEST(TokenUnpack, RefusesTokensThatDoNotVerify) {
  // Read once and handed to each Unpack, so all cases are judged at the same moment.
  auto t = clock::now();
  long long s = nowSec();
  json hs = {{"alg", "HS256"}};
  std::string good = sign(hs, goodClaims());
  std::string tampered = good;
  // Writes A, or B where an A already stands, so the character is sure to change.
  tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'A' ? 'B' : 'A';
  // Each copy has one claim altered and the others valid, so the error can be laid to that claim.
  json noHash = goodClaims(), numericPairing = goodClaims(), stringExp = goodClaims(), hugeExp = goodClaims();
  noHash.erase("hash");
  numericPairing["pairingToken"] = 42;
  stringExp["exp"] = "tomorrow";
  // A proper JSON number, but far beyond what a 64-bit count of seconds can hold.
  hugeExp["exp"] = 1e300;
  struct Case {
    const char* name;
    std::string token;
    // The exact error expected. Empty means that any error will do, as for the tampered token,
    // where the message depends on what the changed character breaks.
    std::string text;
  } cases[] = {
      {"wrong key", sign(hs, goodClaims(), "otherKey01"), "signature is invalid"},
      {"tampered", tampered, ""},
      {"expired", sign(hs, {{"hash", "h"}, {"pairingToken", "p"}, {"exp", s - 1}}), "token is expired"},
      {"nbf ahead", sign(hs, {{"hash", "h"}, {"pairingToken", "p"}, {"nbf", s + 600}}), "token is not valid yet"},
      {"iat ahead", sign(hs, {{"hash", "h"}, {"pairingToken", "p"}, {"iat", s + 600}}), "token used before issued"},
      {"missing claim", sign(hs, noHash), "token has no \"hash\" claim"},
      {"non-text claim", sign(hs, numericPairing), "token claim \"pairingToken\" is not a text"},
      {"exp not a number", sign(hs, stringExp), "token claim \"exp\" is not a number"},
      {"exp out of range", sign(hs, hugeExp), "token claim \"exp\" is out of range"},
      {"two segments", good.substr(0, good.rfind('.')), "token contains an invalid number of segments"},
      {"four segments", good + ".x", "token contains an invalid number of segments"},
      {"not a token", "hello", "token contains an invalid number of segments"},
      {"padded base64", good.substr(0, good.find('.')) + "=" + good.substr(good.find('.')), ""},
      {"standard alphabet", EncodeSegment(R"({"alg":"HS256"})") + "+." + good.substr(good.find('.') + 1), ""},
      {"header not JSON", EncodeSegment("{nope") + good.substr(good.find('.')), ""},
      {"claims not an object", sign(hs, json::array({1, 2})), ""},
  };
  for (const auto& c : cases) {
    auto [claims, err] = Unpack(c.token, t);
    ASSERT_TRUE(err) << c.name;
    if (!c.text.empty()) {
      EXPECT_EQ(err.Error(), c.text) << c.name;
    }
    EXPECT_TRUE(claims.hash.empty() && claims.pairingToken.empty()) << c.name;
  }
}

TEST(TokenUnpack, TimeClaimsAreCheckedAgainstTheClock) {
  long long s = nowSec();
  // Valid from 100 to 200 seconds from now. The three calls place the clock at 0, 150 and 250,
  // which is before, inside and after that span, each at least 50 seconds from an edge.
  std::string t = sign({{"alg", "HS256"}}, {{"hash", "h"}, {"pairingToken", "p"}, {"nbf", s + 100}, {"exp", s + 200}});
  EXPECT_TRUE(Unpack(t, clock::now()).err);
  EXPECT_FALSE(Unpack(t, clock::now() + std::chrono::seconds(150)).err);
  EXPECT_TRUE(Unpack(t, clock::now() + std::chrono::seconds(250)).err);
}

TEST(TokenSegments, DecodeIsStrictAndRoundTrips) {
  // Lengths 0 to 3 cover each way a group of three bytes can be left incomplete. The last text
  // needs its explicit length of 4, since it contains a zero byte; its first bytes encode to
  // "__4A", which uses the URL alphabet.
  for (std::string bytes : {std::string(""), std::string("f"), std::string("fo"), std::string("foo"),
                            std::string("\xff\xfe\x00\x01", 4)}) {
    auto back = DecodeSegment(EncodeSegment(bytes));
    ASSERT_TRUE(back) << bytes;
    EXPECT_EQ(*back, bytes);
  }
  // "Zh" and "Zg" both carry "f" in their first 8 bits; only "Zg" is canonical.
  EXPECT_TRUE(DecodeSegment("Zg"));
  // In "Zh" the four bits left over after the byte are 0001 and not zero. A lone "Z" carries 6
  // bits, too few for a byte. The others contain padding, a line break or a character of the
  // standard alphabet.
  for (const char* bad : {"Zh", "Zg==", "Z", "Zm9v\n", "Zm9v+", "Zm/v"}) EXPECT_FALSE(DecodeSegment(bad)) << bad;
}

}  // namespace
}  // namespace dorvane::impl::token

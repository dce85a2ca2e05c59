// The token unpacker. Any text gives two claims or an error. Tokens built
// from fuzzed claims and signed with the build's key unpack to exactly those
// claims, or fail exactly when a claim, the signing method or a time check
// says they must.
#include <fuzzer/FuzzedDataProvider.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "check.hpp"
#include "dorvane/settings.hpp"
#include "impl/token/token.hpp"

namespace token = dorvane::impl::token;
using json = nlohmann::json;

namespace {

constexpr int64_t kNow = 1700000000;  // the clock of every check below

std::string sign(const std::string& alg, const json& header, const json& claims) {
  std::string input = token::EncodeSegment(header.dump()) + "." + token::EncodeSegment(claims.dump());
  const EVP_MD* md = alg == "HS384" ? EVP_sha384() : alg == "HS512" ? EVP_sha512() : EVP_sha256();
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  const std::string key = dorvane::settings::kTokenKey;
  HMAC(md, key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(input.data()),
       input.size(), mac, &len);
  return input + "." + token::EncodeSegment(std::string(reinterpret_cast<char*>(mac), len));
}

// JSON texts must be UTF-8; other bytes are folded into ASCII.
std::string text(FuzzedDataProvider& in) {
  std::string s = in.ConsumeRandomLengthString(64);
  for (char& c : s) c = static_cast<char>(c & 0x7f);
  return s;
}

// A registered time claim: absent, null, an integer near the clock or
// anywhere, or a fraction; returns its value when it has one.
std::optional<double> timeClaim(FuzzedDataProvider& in, json& claims, const char* name) {
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: return std::nullopt;
    case 1: claims[name] = nullptr; return std::nullopt;
    case 2: {
      int64_t v = kNow + in.ConsumeIntegralInRange<int64_t>(-5, 5);
      if (in.ConsumeBool()) v = in.ConsumeIntegral<int64_t>();
      claims[name] = v;
      return static_cast<double>(v);
    }
    default: {
      double v = in.ConsumeFloatingPoint<double>();
      if (!std::isfinite(v)) v = 0;
      claims[name] = v;
      return v;
    }
  }
}

void structured(FuzzedDataProvider& in) {
  static const char* kAlgs[] = {"HS256", "HS384", "HS512", "RS256", "none", "hs256", ""};
  const std::string alg = kAlgs[in.ConsumeIntegralInRange<size_t>(0, std::size(kAlgs) - 1)];
  json header = {{"alg", alg}, {"typ", "JWT"}};
  json claims = json::object();
  bool valid = alg == "HS256" || alg == "HS384" || alg == "HS512";

  std::optional<std::string> hash, pairing;
  auto credential = [&](const char* name, std::optional<std::string>& out) {
    switch (in.ConsumeIntegralInRange(0, 3)) {
      case 0: valid = false; break;  // absent
      case 1: claims[name] = in.ConsumeIntegral<int>(); valid = false; break;
      default: out = text(in); claims[name] = *out; break;
    }
  };
  credential("hash", hash);
  credential("pairingToken", pairing);

  constexpr double kLimit = 4611686018427387904.0;  // 2^62 s: beyond it a time claim is refused
  const double now = static_cast<double>(kNow);
  if (auto exp = timeClaim(in, claims, "exp")) valid = valid && std::fabs(*exp) <= kLimit && now < *exp;
  if (auto nbf = timeClaim(in, claims, "nbf")) valid = valid && std::fabs(*nbf) <= kLimit && now >= *nbf;
  if (auto iat = timeClaim(in, claims, "iat")) valid = valid && std::fabs(*iat) <= kLimit && now >= *iat;
  if (in.ConsumeBool()) claims["x-" + text(in)] = text(in);  // a claim nobody reads

  std::string tok = sign(alg, header, claims);
  const bool tamper = in.ConsumeBool();
  if (tamper) {
    // One changed character of the signature, its last one included.
    size_t at = tok.size() - 1 - in.ConsumeIntegralInRange<size_t>(0, 3);
    tok[at] = tok[at] == 'A' ? 'B' : 'A';
    valid = false;
  }

  auto [got, err] = token::Unpack(tok, std::chrono::system_clock::time_point(std::chrono::seconds(kNow)));
  FUZZ_CHECK(static_cast<bool>(err) != valid, "token " + tok, "claims " + claims.dump(),
             err ? "refused: " + err.Error() : "accepted");
  if (!err) {
    FUZZ_CHECK(got.hash == *hash && got.pairingToken == *pairing, "claims changed: " + claims.dump());
  } else {
    FUZZ_CHECK(got.hash.empty() && got.pairingToken.empty(), "a refused token gave claims");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1) {
    FuzzedDataProvider in(data + 1, size - 1);
    structured(in);
    return 0;
  }
  // Any text as a token.
  auto [got, err] = token::Unpack(fuzzsupport::AsText(data + 1, size - 1),
                                  std::chrono::system_clock::time_point(std::chrono::seconds(kNow)));
  if (err) FUZZ_CHECK(got.hash.empty() && got.pairingToken.empty(), "a refused token gave claims");
  return 0;
}

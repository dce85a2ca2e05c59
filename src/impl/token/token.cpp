/*
 * Checks a token of three dot-separated base64url segments and takes two texts out of its claims.
 * Unpack splits the token, decodes the header and claims into JSON objects, picks the HMAC digest
 * by the header's "alg" and compares the signature. Only then does it read the time claims and the
 * two texts, so no claim value is acted on before the signature matches. The first failure ends
 * the call with empty Claims and an error.
 */
#include "impl/token/token.hpp"


#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include <nlohmann/json.hpp>

#include "dorvane/settings.hpp"
#include "platform/crypto.hpp"

namespace dorvane::impl::token {

namespace {

using json = nlohmann::json;

constexpr size_t kKeyLen = 10;
// Keeps the memcpy in verificationKey in step with the key text: a shorter key would be read past
// its end, a longer one cut short.
static_assert(std::char_traits<char>::length(settings::kTokenKey) == kKeyLen,
              "the token verification key is 10 characters long");

// The verification key lives only in a buffer of the verifying call and is
// wiped when the call ends.
class verificationKey {
 public:
  verificationKey() { std::memcpy(bytes_.data(), settings::kTokenKey, kKeyLen); }
  ~verificationKey() { platform::SecureZero(bytes_.data(), bytes_.size()); }
  verificationKey(const verificationKey&) = delete;
  verificationKey& operator=(const verificationKey&) = delete;
  const unsigned char* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }

 private:
  std::array<unsigned char, kKeyLen> bytes_{};
};

// Gives the six-bit value of a character, for example 27 for 'b' and 52 for '0', or -1 outside the
// alphabet. '+', '/' and '=' are outside it.
int base64urlValue(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// Names match exactly, case included. "hs256" or "none" gives nothing, and Unpack then stops
// before computing a signature.
std::optional<platform::HashAlgorithm> hmacDigest(const std::string& alg) {
  if (alg == "HS256") return platform::HashAlgorithm::SHA256;
  if (alg == "HS384") return platform::HashAlgorithm::SHA384;
  if (alg == "HS512") return platform::HashAlgorithm::SHA512;
  return std::nullopt;
}

std::optional<json> decodeObject(std::string_view segment) {
  auto raw = DecodeSegment(segment);
  if (!raw) return std::nullopt;
  // With exceptions off, a syntax error yields a discarded value, which is tested next. Valid JSON
  // that is not an object, such as an array, is refused there too.
  json j = json::parse(*raw, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

// A registered time claim as whole seconds since the epoch. Absent: nothing
// to check. The JSON number is range-checked before it is converted.
errors::Result<std::optional<double>> timeClaim(const json& claims, const char* name) {
  auto it = claims.find(name);
  if (it == claims.end() || it->is_null()) return {std::nullopt, {}};
  if (!it->is_number()) return {std::nullopt, errors::Errorf("token claim %q is not a number", name)};
  // The value stays a double, so a fraction such as 10.5 takes part in the comparisons.
  double v = it->get<double>();
  // 2^62 seconds is far beyond any real date and well inside the range of
  // every integer and time type the value may meet.
  constexpr double kLimit = 4611686018427387904.0;
  if (!std::isfinite(v) || v < -kLimit || v > kLimit) {
    return {std::nullopt, errors::Errorf("token claim %q is out of range", name)};
  }
  return {v, {}};
}

errors::Result<std::string> textClaim(const json& claims, const char* name) {
  auto it = claims.find(name);
  // Unlike a time claim, a missing or null text is an error here. An empty text is accepted.
  if (it == claims.end() || it->is_null()) return {{}, errors::Errorf("token has no %q claim", name)};
  if (!it->is_string()) return {{}, errors::Errorf("token claim %q is not a text", name)};
  return {it->get<std::string>(), {}};
}

}  // namespace

std::optional<std::string> DecodeSegment(std::string_view s) {
  // A remainder of one character cannot encode a byte.
  if (s.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(s.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : s) {
    int v = base64urlValue(c);
    if (v < 0) return std::nullopt;
    // Old bits simply shift out at the top of acc, since at most the low 12 are still needed.
    // "TWE" has the values 19, 22 and 4: the second character completes byte 77 ('M'), the third
    // completes 97 ('a') and leaves two zero bits. "TWF" would leave 01 and be refused below.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  // The bits left over in the last character must be zero, so every byte
  // string has exactly one encoding.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::string EncodeSegment(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // This is 4/3 of the size rounded up: 1 byte needs 2 characters, 2 need 3 and 3 need 4.
  out.reserve((bytes.size() * 4 + 2) / 3);
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    acc = (acc << 8) | c;
    bits += 8;
    // A loop, because every third byte brings the count to 12 bits and so completes two
    // characters.
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(acc >> bits) & 0x3f];
    }
  }
  // Fills the last character with zero bits on the right, as DecodeSegment demands. The single
  // byte 77 gives 19 ('T'), then its last two bits become 16 ('Q').
  if (bits > 0) out += kAlphabet[(acc << (6 - bits)) & 0x3f];
  return out;
}

errors::Result<Claims> Unpack(std::string_view token, std::optional<std::chrono::system_clock::time_point> now) {
  const errors::Op op("token.Unpack");
  auto fail = [](error err) { return errors::Result<Claims>{{}, std::move(err)}; };

  size_t d1 = token.find('.');
  // Without a first dot, d1 + 1 would wrap to 0, so the second search is skipped and the one test
  // of d2 covers both cases.
  size_t d2 = d1 == std::string_view::npos ? d1 : token.find('.', d1 + 1);
  if (d2 == std::string_view::npos || token.find('.', d2 + 1) != std::string_view::npos) {
    return fail(errors::New("token contains an invalid number of segments"));
  }
  std::string_view headerPart = token.substr(0, d1);
  std::string_view claimsPart = token.substr(d1 + 1, d2 - d1 - 1);
  std::string_view signaturePart = token.substr(d2 + 1);

  auto header = decodeObject(headerPart);
  if (!header) return fail(errors::New("token is malformed: could not read the header"));
  auto claims = decodeObject(claimsPart);
  if (!claims) return fail(errors::New("token is malformed: could not read the claims"));

  std::string alg;
  auto algIt = header->find("alg");
  if (algIt != header->end() && algIt->is_string()) {
    alg = algIt->get<std::string>();
  } else {
    // Only for the error text: a number 5 becomes "5", a missing entry "<nil>". No such text
    // equals a supported method name.
    alg = algIt == header->end() ? "<nil>" : algIt->dump();
  }
  const std::optional<platform::HashAlgorithm> md = hmacDigest(alg);
  if (!md) return fail(errors::E(op, util::Sprintf("unexpected signing method: %v", alg)));

  auto signature = DecodeSegment(signaturePart);
  if (!signature) return fail(errors::New("token is malformed: could not read the signature"));

  std::string expected;
  {
    // The block ends the key's life before the signatures are compared, and the early return wipes
    // it as well.
    verificationKey key;
    // The signed text is the first two segments with their dot, exactly as received: "a.b" of
    // "a.b.c".
    auto [mac, merr] = platform::HMAC(*md, std::string_view(reinterpret_cast<const char*>(key.data()), key.size()),
                                      token.substr(0, d2));
    if (merr) return fail(errors::New("token signature could not be computed"));
    expected = std::move(mac);
  }
  if (!platform::ConstantTimeEqual(*signature, expected)) {
    return fail(errors::New("signature is invalid"));
  }

  // One clock reading serves all three time checks.
  double nowSec = std::chrono::duration<double>((now ? *now : std::chrono::system_clock::now()).time_since_epoch())
                      .count();
  auto [exp, expErr] = timeClaim(*claims, "exp");
  if (expErr) return fail(expErr);
  // The limits have no leeway. With the clock at exactly 100, an "exp" of 100 has expired, while
  // an "nbf" or "iat" of 100 passes.
  if (exp && nowSec >= *exp) return fail(errors::New("token is expired"));
  auto [nbf, nbfErr] = timeClaim(*claims, "nbf");
  if (nbfErr) return fail(nbfErr);
  if (nbf && nowSec < *nbf) return fail(errors::New("token is not valid yet"));
  auto [iat, iatErr] = timeClaim(*claims, "iat");
  if (iatErr) return fail(iatErr);
  if (iat && nowSec < *iat) return fail(errors::New("token used before issued"));

  auto [hash, hashErr] = textClaim(*claims, "hash");
  if (hashErr) return fail(hashErr);
  auto [pairing, pairingErr] = textClaim(*claims, "pairingToken");
  if (pairingErr) return fail(pairingErr);
  return {{std::move(hash), std::move(pairing)}, {}};
}

}  // namespace dorvane::impl::token

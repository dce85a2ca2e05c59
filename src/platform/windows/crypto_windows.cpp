// Digests through CNG (BCrypt), which every supported Windows has: no
// cryptography library ships with the product.
#include <windows.h>
#include <bcrypt.h>

#include "platform/crypto.hpp"
#include "util/format.hpp"

namespace dorvane::platform {

namespace {

// The cast prints a negative status as its usual hex code: -1073741816 becomes 0xc0000008.
error statusError(const char* what, NTSTATUS st) {
  return errors::New(util::Sprintf("%s: status 0x%08x", what, static_cast<unsigned long>(st)));
}

// Feeds n bytes in pieces a ULONG can count.
NTSTATUS hashData(BCRYPT_HASH_HANDLE h, const void* data, size_t n) {
  auto p = static_cast<const unsigned char*>(data);
  while (n > 0) {
    // 0x10000000 is 256 MiB, so 600 MiB goes in as 256, 256 and 88. With n at 0 no call is made
    // and the result is success.
    const ULONG chunk = n > 0x10000000 ? 0x10000000 : static_cast<ULONG>(n);
    NTSTATUS st = BCryptHashData(h, const_cast<PUCHAR>(p), chunk, 0);
    if (st < 0) return st;
    p += chunk;
    n -= chunk;
  }
  return 0;
}

struct provider {
  BCRYPT_ALG_HANDLE alg = nullptr;
  ~provider() {
    if (alg) BCryptCloseAlgorithmProvider(alg, 0);
  }
};

struct hashHandle {
  BCRYPT_HASH_HANDLE h = nullptr;
  ~hashHandle() {
    if (h) BCryptDestroyHash(h);
  }
};

}  // namespace

// Members are destroyed in reverse order, so the hash goes before the provider it was created
// from; keep alg declared above hash.
struct MD5::State {
  provider alg;
  hashHandle hash;
  error err;
};

// A constructor has no result to return, so a failure is kept in err, and Update and Final hand it
// back.
MD5::MD5() : state_(std::make_unique<State>()) {
  NTSTATUS st = BCryptOpenAlgorithmProvider(&state_->alg.alg, BCRYPT_MD5_ALGORITHM, nullptr, 0);
  if (st >= 0) st = BCryptCreateHash(state_->alg.alg, &state_->hash.h, nullptr, 0, nullptr, 0, 0);
  if (st < 0) state_->err = statusError("MD5 digest is not available", st);
}

MD5::~MD5() = default;
MD5::MD5(MD5&&) noexcept = default;
MD5& MD5::operator=(MD5&&) noexcept = default;

// A null state_ means the object was moved from; a null hash handle means Final has already run.
error MD5::Update(const void* data, size_t n) {
  if (!state_ || state_->err) return state_ ? state_->err : errors::New("MD5 digest already ended");
  if (!state_->hash.h) return errors::New("MD5 digest already ended");
  if (NTSTATUS st = hashData(state_->hash.h, data, n); st < 0) return statusError("MD5 digest failed", st);
  return {};
}

errors::Result<std::string> MD5::Final() {
  if (!state_ || state_->err) return {{}, state_ ? state_->err : errors::New("MD5 digest already ended")};
  if (!state_->hash.h) return {{}, errors::New("MD5 digest already ended")};
  std::string out(16, '\0');
  NTSTATUS st = BCryptFinishHash(state_->hash.h, reinterpret_cast<PUCHAR>(out.data()), 16, 0);
  BCryptDestroyHash(state_->hash.h);
  // Cleared so that hashHandle's destructor does not destroy it a second time, and so that later
  // calls see the digest as ended, even when finishing failed.
  state_->hash.h = nullptr;
  if (st < 0) return {{}, statusError("MD5 digest failed", st)};
  return {std::move(out), {}};
}

// Each step runs only if the ones before it succeeded, so st keeps the first failure for the
// message. The provider is declared before the hash handle, which is therefore released first.
errors::Result<std::string> HMAC(HashAlgorithm alg, std::string_view key, std::string_view data) {
  LPCWSTR name = alg == HashAlgorithm::SHA256   ? BCRYPT_SHA256_ALGORITHM
                 : alg == HashAlgorithm::SHA384 ? BCRYPT_SHA384_ALGORITHM
                                                : BCRYPT_SHA512_ALGORITHM;
  // Must match the algorithm chosen above, since BCryptFinishHash expects exactly the digest's
  // length. Any value other than SHA256 and SHA384 is taken as SHA512.
  const ULONG size = alg == HashAlgorithm::SHA256 ? 32 : alg == HashAlgorithm::SHA384 ? 48 : 64;
  provider p;
  hashHandle h;
  NTSTATUS st = BCryptOpenAlgorithmProvider(&p.alg, name, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG);
  if (st >= 0) {
    st = BCryptCreateHash(p.alg, &h.h, nullptr, 0, reinterpret_cast<PUCHAR>(const_cast<char*>(key.data())),
                          static_cast<ULONG>(key.size()), 0);
  }
  if (st >= 0) st = hashData(h.h, data.data(), data.size());
  std::string out(size, '\0');
  if (st >= 0) st = BCryptFinishHash(h.h, reinterpret_cast<PUCHAR>(out.data()), size, 0);
  if (st < 0) return {{}, statusError("HMAC could not be computed", st)};
  return {std::move(out), {}};
}

// Differences are gathered over the whole length, with no early exit at the first mismatch: 0x41
// against 0x43 leaves 0x02 in diff, and later equal bytes cannot clear it. Only unequal lengths
// return at once.
bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  volatile unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff = diff | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]));
  return diff == 0;
}

// Unlike a plain memset, SecureZeroMemory is not optimised away when the buffer is not read again.
void SecureZero(void* p, size_t n) { SecureZeroMemory(p, n); }

}  // namespace dorvane::platform

/*
 * Computes digests and HMACs with OpenSSL, handing failures back as error values. An MD5 object
 * moves from set up to fed to ended: the constructor prepares a context, Update feeds it and Final
 * frees it. The context pointer and stored error in State tell later calls which stage was
 * reached, so a call after Final gets an error.
 */
#include "platform/crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace dorvane::platform {

struct MD5::State {
  struct ctxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  std::unique_ptr<EVP_MD_CTX, ctxFree> ctx;
  // A failure in the constructor, which has no return value, is kept here; Update and Final hand
  // it back.
  error err;
};

MD5::MD5() : state_(std::make_unique<State>()) {
  state_->ctx.reset(EVP_MD_CTX_new());
  if (!state_->ctx || EVP_DigestInit_ex(state_->ctx.get(), EVP_md5(), nullptr) != 1) {
    state_->ctx.reset();
    state_->err = errors::New("MD5 digest is not available");
  }
}

MD5::~MD5() = default;
MD5::MD5(MD5&&) noexcept = default;
MD5& MD5::operator=(MD5&&) noexcept = default;

error MD5::Update(const void* data, size_t n) {
  if (!state_ || state_->err) return state_ ? state_->err : errors::New("MD5 digest already ended");
  if (!state_->ctx) return errors::New("MD5 digest already ended");
  if (EVP_DigestUpdate(state_->ctx.get(), data, n) != 1) return errors::New("MD5 digest failed");
  return {};
}

errors::Result<std::string> MD5::Final() {
  if (!state_ || state_->err) return {{}, state_ ? state_->err : errors::New("MD5 digest already ended")};
  if (!state_->ctx) return {{}, errors::New("MD5 digest already ended")};
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  int ok = EVP_DigestFinal_ex(state_->ctx.get(), md, &len);
  // Freed before the result is checked, so the digest has ended even when OpenSSL reports a
  // failure.
  state_->ctx.reset();
  if (ok != 1) return {{}, errors::New("MD5 digest failed")};
  return {std::string(reinterpret_cast<const char*>(md), len), {}};
}

errors::Result<std::string> HMAC(HashAlgorithm alg, std::string_view key, std::string_view data) {
  const EVP_MD* md = alg == HashAlgorithm::SHA256   ? EVP_sha256()
                     : alg == HashAlgorithm::SHA384 ? EVP_sha384()
                                                    : EVP_sha512();
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // The leading :: selects OpenSSL's function; the plain name would find the one being defined
  // here.
  if (!::HMAC(md, key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
              data.size(), out, &len)) {
    return {{}, errors::New("HMAC could not be computed")};
  }
  return {std::string(reinterpret_cast<const char*>(out), len), {}};
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp takes a single length, so unequal sizes must be ruled out first.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void SecureZero(void* p, size_t n) { OPENSSL_cleanse(p, n); }

}  // namespace dorvane::platform

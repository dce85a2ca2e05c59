#include "impl/filesystem/checksum/checksum.hpp"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace dorvane::impl::filesystem::checksum {

namespace {
struct ctxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
}  // namespace

errors::Result<std::string> Generate(const std::string& name) {
  const errors::Op op("checksum.Generate");
  auto [f, err] = file::Open(name);
  if (err) return {{}, errors::E(op, err)};

  std::unique_ptr<EVP_MD_CTX, ctxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) {
    return {{}, errors::E(op, "MD5 digest is not available")};
  }
  unsigned char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(f.Fd(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {{}, errors::E(op, file::NewPathError("read", name, errno))};
    }
    if (n == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buf, static_cast<size_t>(n)) != 1) {
      return {{}, errors::E(op, "MD5 digest failed")};
    }
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), md, &len) != 1) return {{}, errors::E(op, "MD5 digest failed")};
  if (auto cerr = f.Close()) return {{}, errors::E(op, cerr)};

  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 0x0f];
  }
  return {std::move(out), {}};
}

errors::Result<std::string> Generate(const file::File& f) { return Generate(f.Name()); }

}  // namespace dorvane::impl::filesystem::checksum

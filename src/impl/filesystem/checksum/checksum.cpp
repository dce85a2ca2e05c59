#include "impl/filesystem/checksum/checksum.hpp"

#include <openssl/evp.h>

#include <memory>

namespace dorvane::impl::filesystem::checksum {

namespace {

struct ctxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// MD5 of everything that read(buf, n, offset) yields from offset 0 to its end.
template <class ReadAt>
errors::Result<std::string> digest(const errors::Op& op, ReadAt&& readAt) {
  std::unique_ptr<EVP_MD_CTX, ctxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) {
    return {{}, errors::E(op, "MD5 digest is not available")};
  }
  char buf[64 * 1024];
  int64_t off = 0;
  for (;;) {
    auto [n, err] = readAt(buf, sizeof buf, off);
    if (err) return {{}, errors::E(op, err)};
    if (n == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buf, n) != 1) return {{}, errors::E(op, "MD5 digest failed")};
    off += static_cast<int64_t>(n);
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), md, &len) != 1) return {{}, errors::E(op, "MD5 digest failed")};

  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 0x0f];
  }
  return {std::move(out), {}};
}

}  // namespace

errors::Result<std::string> Generate(const std::string& name) {
  const errors::Op op("checksum.Generate");
  auto [f, err] = file::Open(name);
  if (err) return {{}, errors::E(op, err)};
  // An init-capture: clang 14 cannot capture a structured binding itself.
  auto [sum, derr] = digest(op, [opened = &f](char* buf, size_t n, int64_t off) { return opened->ReadAt(buf, n, off); });
  if (derr) return {{}, derr};
  if (auto cerr = f.Close()) return {{}, errors::E(op, cerr)};
  return {std::move(sum), {}};
}

errors::Result<std::string> Generate(const file::File& f) {
  // Read through the caller's own descriptor: opening the name again could
  // meet another file (or a FIFO) put there in the meantime.
  return digest(errors::Op("checksum.Generate"),
                [&f](char* buf, size_t n, int64_t off) { return f.ReadAt(buf, n, off); });
}

}  // namespace dorvane::impl::filesystem::checksum

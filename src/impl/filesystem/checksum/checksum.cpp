#include "impl/filesystem/checksum/checksum.hpp"

#include "platform/crypto.hpp"

namespace dorvane::impl::filesystem::checksum {

namespace {

// MD5 of everything that read(buf, n, offset) yields from offset 0 to its end.
template <class ReadAt>
errors::Result<std::string> digest(const errors::Op& op, ReadAt&& readAt) {
  platform::MD5 md5;
  char buf[64 * 1024];
  int64_t off = 0;
  for (;;) {
    auto [n, err] = readAt(buf, sizeof buf, off);
    if (err) return {{}, errors::E(op, err)};
    if (n == 0) break;
    if (auto uerr = md5.Update(buf, n)) return {{}, errors::E(op, uerr)};
    off += static_cast<int64_t>(n);
  }
  auto [md, ferr] = md5.Final();
  if (ferr) return {{}, errors::E(op, ferr)};

  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(md.size() * 2);
  for (unsigned char c : md) {
    out += kHex[c >> 4];
    out += kHex[c & 0x0f];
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

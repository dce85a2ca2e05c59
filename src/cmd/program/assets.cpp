/*
 * Finds an embedded asset by name and inflates it in memory. Asset hands the built-in table to
 * assetFrom, which matches the normalised name and passes the bytes to gunzip. Errors travel back
 * the same way, with empty text beside them. Nothing is cached, so each call inflates again.
 */
#include "cmd/program/assets.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace dorvane::cmd::program {
namespace {

// The whole gzip stream, or the reader's failure in the words a gzip reader
// uses for it.
errors::Result<std::string> gunzip(const unsigned char* data, size_t size) {
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  // 16 + MAX_WBITS: gzip wrapper only; a zlib or raw stream is a bad header.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return {{}, errors::New("gzip: cannot initialise reader")};
  // Decided before inflate runs so that short or foreign input gets its own message: 9 bytes give
  // "EOF", 10 bytes without 1f 8b in front give the header error. The stream is already
  // initialised here, so each return from now on needs inflateEnd.
  if (size < 10 || data[0] != 0x1f || data[1] != 0x8b) {
    inflateEnd(&zs);
    return {{}, errors::New(size < 10 ? "EOF" : "gzip: invalid header")};
  }
  zs.next_in = const_cast<unsigned char*>(data);
  zs.avail_in = static_cast<uInt>(size);
  std::string out;
  char buf[16384];
  int rc = Z_OK;
  // Each turn offers the whole buffer again and appends what was filled: 40000 bytes of text
  // arrive as 16384, 16384 and 7232.
  while (rc != Z_STREAM_END) {
    zs.next_out = reinterpret_cast<unsigned char*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
    if (rc == Z_STREAM_END) break;
    // Input used up with room left in buf means the stream was cut off. A full buf proves nothing,
    // since more output may be pending, so the loop turns once more and Z_BUF_ERROR reports that
    // no progress was possible.
    if (rc == Z_BUF_ERROR || (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0)) {
      inflateEnd(&zs);
      return {{}, errors::New("unexpected EOF")};
    }
    if (rc != Z_OK) {
      // Copied into a string before inflateEnd releases the stream.
      std::string msg = zs.msg ? zs.msg : "corrupt input";
      inflateEnd(&zs);
      if (msg == "incorrect data check" || msg == "incorrect length check") return {{}, errors::New("gzip: invalid checksum")};
      if (msg == "incorrect header check" || msg == "unknown compression method") return {{}, errors::New("gzip: invalid header")};
      return {{}, errors::New("flate: " + msg)};
    }
  }
  inflateEnd(&zs);
  return {std::move(out), {}};
}

}  // namespace

errors::Result<std::string> assetFrom(const std::vector<EmbeddedAsset>& table, std::string_view name) {
  std::string canonical(name);
  std::replace(canonical.begin(), canonical.end(), '\\', '/');
  for (const auto& a : table) {
    if (canonical != a.name) continue;
    auto [text, err] = gunzip(a.data, a.size);
    if (err) {
      // This inner message has the table's name for the asset, the outer one the name as the
      // caller wrote it, backslashes included.
      auto readErr = errors::Errorf("Read %q: %v", a.name, err);
      return {{}, errors::Errorf("Asset %s can't read by error: %v", name, readErr)};
    }
    return {std::move(text), {}};
  }
  return {{}, errors::Errorf("Asset %s not found", name)};
}

errors::Result<std::string> Asset(std::string_view name) { return assetFrom(embeddedAssets(), name); }

std::vector<std::string> AssetNames() {
  std::vector<std::string> names;
  for (const auto& a : embeddedAssets()) names.emplace_back(a.name);
  // Plain string order, so "10" comes before "9"; numbered names need leading zeros to sort by
  // number.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace dorvane::cmd::program

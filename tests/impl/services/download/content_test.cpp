/*
 * Checks the two decoding steps for downloaded content, strict base64 and then gzip with a size
 * limit. Both return a result and error pair, and malformed input must be refused instead of
 * partly decoded.
 */
#include "impl/services/download/content.hpp"

#include <gtest/gtest.h>

#include "support/download_wire.hpp"

namespace dorvane::impl::services::download {
namespace {

// Line breaks are skipped, so "YWJj", CR LF, "ZA==" gives "abcd", but a space is refused.
TEST(DownloadContentTest, Base64IsStrictStandardWithPadding) {
  struct Case {
    std::string in;
    bool ok;
    std::string out;
  } cases[] = {
      {"", true, ""},
      {"YQ==", true, "a"},
      {"YWI=", true, "ab"},
      {"YWJj", true, "abc"},
      {"YWJj\r\nZA==", true, "abcd"},
      {"+/8=", true, "\xfb\xff"},
      {"YQ", false, ""},      // padding missing
      {"YQ=", false, ""},     // padding short
      {"Y===", false, ""},    // one sextet cannot be padded
      {"YQ==YQ==", false, ""},  // nothing after the padding
      {"YW-j", false, ""},    // URL alphabet
      {"YW j", false, ""},
  };
  for (const auto& c : cases) {
    auto [out, err] = DecodeBase64(c.in);
    EXPECT_EQ(!err, c.ok) << c.in << " " << err.Error();
    if (c.ok) {
      EXPECT_EQ(out, c.out) << c.in;
    }
  }
  // The length 8 is passed because the text starts with a NUL byte, which would otherwise end the
  // string at once.
  EXPECT_EQ(DecodeBase64(testing::Base64(std::string("\0\x01\xfe\xff xml", 8))).value, std::string("\0\x01\xfe\xff xml", 8));
}

TEST(DownloadContentTest, GunzipAcceptsWholeMembersOnly) {
  const std::string doc = "<nfeProc>" + std::string(200000, 'x') + "</nfeProc>";
  const std::string gz = testing::Gzip(doc);
  EXPECT_EQ(Gunzip(gz).value, doc);
  // Gzip allows several members in a row, and their contents are joined.
  EXPECT_EQ(Gunzip(gz + testing::Gzip("tail")).value, doc + "tail");

  std::string badCrc = gz;
  // The trailer is eight bytes, checksum first, so size - 8 is the checksum's first byte.
  badCrc[badCrc.size() - 8] ^= 1;
  struct Case {
    std::string name, data, err;
  } cases[] = {
      {"not gzip", "<NFe/>", "gzip: invalid header"},
      {"empty", "", "gzip: empty content"},
      {"truncated", gz.substr(0, gz.size() / 2), "gzip: unexpected end of data"},
      {"checksum", badCrc, "gzip: corrupt data"},
      {"trailing garbage", gz + "junk", "gzip: invalid header"},
  };
  for (const auto& c : cases) {
    auto [out, err] = Gunzip(c.data);
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err.Error().rfind(c.err, 0), 0u) << c.name << ": " << err.Error();
  }
}

// A small answer that inflates past the limit is refused before it is held
// whole in memory.
TEST(DownloadContentTest, GunzipStopsAtTheLimit) {
  const std::string bomb = testing::Gzip(std::string(8u << 20, '\0'));
  // Guards the premise: 8 MiB of zeros must pack to under 64 KiB.
  ASSERT_LT(bomb.size(), 64u << 10);
  auto [out, err] = Gunzip(bomb, 1u << 20);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Error(), "gzip: content larger than 1048576 bytes");
  // The limit is inclusive: content of exactly 8 MiB passes.
  EXPECT_EQ(Gunzip(bomb, 8u << 20).value.size(), 8u << 20);
}

}  // namespace
}  // namespace dorvane::impl::services::download

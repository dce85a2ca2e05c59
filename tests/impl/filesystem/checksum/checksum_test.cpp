/*
 * Checks that Generate turns a file's bytes into a lowercase hexadecimal MD5 digest, whether it is
 * given a path or an already open file. Inputs are written into a TempDir, and known content is
 * compared with fixed digests rather than with a second computation.
 */
#include "impl/filesystem/checksum/checksum.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace dorvane::impl::filesystem::checksum {
namespace {

using dorvane::testing::TempDir;

// A failed Generate is recorded with EXPECT because ASSERT cannot be used in a function that
// returns a value.
std::string sum(const std::string& path) {
  auto [s, err] = Generate(path);
  EXPECT_FALSE(err) << err.Error();
  return s;
}

TEST(ChecksumTest, KnownDigests) {
  TempDir dir;
  EXPECT_EQ(sum(dir.Write("empty.xml", "")), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(sum(dir.Write("abc.xml", "abc")), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(ChecksumTest, SameContentSameChecksumWhateverTheName) {
  TempDir dir;
  const std::string content = "<NFe>conteudo</NFe>";
  const std::string a = sum(dir.Write("a.xml", content));
  EXPECT_EQ(a, sum(dir.Write("outro nome.zip", content)));
  EXPECT_NE(a, sum(dir.Write("c.xml", content + " ")));
}

TEST(ChecksumTest, StreamsContentLargerThanOneRead) {
  TempDir dir;
  std::string content(300001, '\0');
  // The pattern repeats every 251 bytes, a prime, so neighbouring power-of-two blocks differ and a
  // dropped or swapped block would change the digest.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 % 251);
  // md5sum of the same bytes.
  EXPECT_EQ(sum(dir.Write("big.xml", content)), "e24e0d7a5b1da30189891dd4b21f7eb2");
}

TEST(ChecksumTest, ByOpenFileLeavesItsPosition) {
  TempDir dir;
  const std::string p = dir.Write("a.xml", "abcdef");
  auto [f, err] = file::Open(p);
  ASSERT_FALSE(err);
  char buf[3];
  ASSERT_EQ(f.Read(buf, 3).value, 3u);
  auto [s, gerr] = Generate(f);
  EXPECT_FALSE(gerr);
  // This is the digest of all of abcdef, not of the unread def, while the next read still returns
  // def.
  EXPECT_EQ(s, "e80b5017098950fc58aad83c8c14978e");
  ASSERT_EQ(f.Read(buf, 3).value, 3u);
  EXPECT_EQ(std::string(buf, 3), "def");
}

TEST(ChecksumTest, MissingFile) {
  TempDir dir;
  auto [s, err] = Generate(dir.Join("gone.xml"));
  EXPECT_EQ(s, "");
  EXPECT_EQ(err.Error(),
            "checksum.Generate: open " + dir.Join("gone.xml") + ": No such file or directory");
}

}  // namespace
}  // namespace dorvane::impl::filesystem::checksum

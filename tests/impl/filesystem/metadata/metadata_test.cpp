/*
 * Covers the marker file kept next to a document: its path is built from the document's path, and
 * its content is the document's checksum. New, Exists and Remove take the document's path and work
 * out the marker's path themselves. New creates the marker exclusively, so the marker also serves
 * as a claim that one caller can win.
 */
#include "impl/filesystem/metadata/metadata.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "impl/filesystem/checksum/checksum.hpp"
#include "support/temp_dir.hpp"

namespace dorvane::impl::filesystem::metadata {
namespace {

using dorvane::testing::ReadAll;
using dorvane::testing::TempDir;

// The rule set is passed in, so Windows paths can be checked on any platform. Forward slashes
// become backslashes and the path is tidied: in the fifth case the doubled separator and the
// single dot vanish, and sub is cancelled by the two dots after it.
TEST(MetadataPathTest, WindowsRules) {
  const std::pair<const char*, const char*> cases[] = {
      {R"(C:\Notas\nota1.xml)", R"(C:\Notas\.nota1.xml.metadata)"},
      {"nota1.xml", ".nota1.xml.metadata"},
      {"C:/Notas/2024/nota1.xml", R"(C:\Notas\2024\.nota1.xml.metadata)"},
      {R"(C:\Notas\.nota1.xml.metadata)", R"(C:\Notas\..nota1.xml.metadata.metadata)"},
      {R"(C:\Notas\\.\sub\..\nota1.xml)", R"(C:\Notas\.nota1.xml.metadata)"},
      {R"(\\servidor\notas\a.zip)", R"(\\servidor\notas\.a.zip.metadata)"},
  };
  for (const auto& [path, want] : cases)
    EXPECT_EQ(CreatePathFor(PathRules::Windows, path), want) << path;
}

TEST(MetadataPathTest, PosixRules) {
  const std::pair<const char*, const char*> cases[] = {
      {"/srv/notas/nota1.xml", "/srv/notas/.nota1.xml.metadata"},
      {"nota1.xml", ".nota1.xml.metadata"},
      {"/srv/notas/.nota1.xml.metadata", "/srv/notas/..nota1.xml.metadata.metadata"},
      // A backslash is an ordinary name character here.
      {R"(/srv/a\b.xml)", R"(/srv/.a\b.xml.metadata)"},
  };
  for (const auto& [path, want] : cases)
    EXPECT_EQ(CreatePathFor(PathRules::Posix, path), want) << path;
  EXPECT_EQ(CreatePath("/srv/notas/nota1.xml"),
            CreatePathFor(kNativePathRules, "/srv/notas/nota1.xml"));
}

TEST(MetadataTest, NewWritesTheChecksumHidden) {
  TempDir dir;
  const std::string doc = dir.Write("nota1.xml", "<NFe/>");
  auto [sum, err] = checksum::Generate(doc);
  ASSERT_FALSE(err);
  // The document is already on disk, so false here shows that Exists looks for the marker.
  EXPECT_FALSE(Exists(doc));

  ASSERT_FALSE(New(doc, sum));
  const std::string marker = dir.Join(".nota1.xml.metadata");
  EXPECT_EQ(CreatePath(doc), marker);
  EXPECT_TRUE(Exists(doc));
  auto [back, rerr] = file::ReadFile(marker);
  ASSERT_FALSE(rerr);
  EXPECT_EQ(back.size(), 32u);
  EXPECT_EQ(back, sum);
}

TEST(MetadataTest, NewFailsWhenTheMarkerExists) {
  TempDir dir;
  const std::string doc = dir.Write("nota1.xml", "<NFe/>");
  ASSERT_FALSE(New(doc, "0123456789abcdef0123456789abcdef"));
  // A different checksum makes an overwrite visible when the marker is read back.
  auto err = New(doc, "ffffffffffffffffffffffffffffffff");
  const std::string marker = CreatePath(doc);
  EXPECT_EQ(err.Error(),
            "metadata.New: file.NewFile: open " + marker +
                ": File exists: an error occurred while open the file: an error occurred while "
                "creating a metadata file");
  EXPECT_EQ(ReadAll(marker), "0123456789abcdef0123456789abcdef");
}

TEST(MetadataTest, ConcurrentNewLetsOneCallerThrough) {
  TempDir dir;
  const std::string doc = dir.Write("nota1.xml", "<NFe/>");
  std::atomic<int> created{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      // An error converts to true, so only a successful New is counted; the counter is atomic
      // because the threads run at the same time.
      if (!New(doc, "0123456789abcdef0123456789abcdef")) ++created;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(created.load(), 1);
}

TEST(MetadataTest, Remove) {
  TempDir dir;
  const std::string doc = dir.Write("nota1.xml", "<NFe/>");
  ASSERT_FALSE(New(doc, "0123456789abcdef0123456789abcdef"));
  EXPECT_FALSE(Remove(doc));
  EXPECT_FALSE(Exists(doc));
  // The document itself is untouched.
  EXPECT_EQ(ReadAll(doc), "<NFe/>");
  // A second removal is an error, not a no-op, so callers can tell that no marker was there.
  EXPECT_EQ(Remove(doc).Error(),
            "metadata.Remove: remove " + CreatePath(doc) + ": No such file or directory");
}

}  // namespace
}  // namespace dorvane::impl::filesystem::metadata

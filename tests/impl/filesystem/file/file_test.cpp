#include "impl/filesystem/file/file.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "impl/filesystem/temp_dir.hpp"

namespace dorvane::impl::filesystem::file {
namespace {

using dorvane::testing::ReadAll;
using dorvane::testing::TempDir;

TEST(FileTest, NewFileIsExclusive) {
  TempDir dir;
  const std::string p = dir.Join("a.txt");
  ASSERT_FALSE(NewFile("first", p));
  EXPECT_EQ(ReadAll(p), "first");

  auto err = NewFile("second", p);
  EXPECT_EQ(err.Error(),
            "file.NewFile: open " + p + ": File exists: an error occurred while open the file");
  EXPECT_EQ(ReadAll(p), "first");
}

TEST(FileTest, ErrorsNameTheOperation) {
  TempDir dir;
  const std::string missing = dir.Join("missing.xml");
  const std::string noDir = dir.Join("no-dir/a.txt");
  const std::string nul = dir.Join(std::string("a\0b", 3));

  auto [content, rerr] = ReadFile(missing);
  EXPECT_EQ(rerr.Error(), "file.ReadFile: open " + missing + ": No such file or directory");
  EXPECT_TRUE(IsNotExist(rerr));

  auto remErr = Remove(missing);
  EXPECT_EQ(remErr.Error(), "file.Remove: remove " + missing + ": No such file or directory");
  EXPECT_TRUE(IsNotExist(remErr));

  EXPECT_EQ(NewFile("x", noDir).Error(),
            "file.NewFile: open " + noDir +
                ": No such file or directory: an error occurred while open the file");
  // A NUL would make the system calls name a shorter, different path.
  EXPECT_EQ(HideFile(nul).Error(), "file.HideFile: invalid argument");
  EXPECT_TRUE(NewFile("x", nul));
  EXPECT_FALSE(std::filesystem::exists(dir.Join("a")));

  // Reading a directory fails at the read, not at the open.
  auto [d, derr] = ReadFile(dir.Path());
  EXPECT_EQ(derr.Error(), "file.ReadFile: read " + dir.Path() + ": Is a directory");
  EXPECT_FALSE(IsNotExist(derr));
}

TEST(FileTest, ReadRemoveAndHide) {
  TempDir dir;
  const std::string body(200000, 'x');
  const std::string p = dir.Write("big.xml", body);
  auto [content, err] = ReadFile(p);
  ASSERT_FALSE(err);
  EXPECT_EQ(content, body);
  EXPECT_FALSE(HideFile(p));
  EXPECT_FALSE(Remove(p));
  EXPECT_FALSE(std::filesystem::exists(p));
}

TEST(FileTest, Exists) {
  TempDir dir;
  const std::string f = dir.Write("a.xml", "a");
  std::filesystem::create_directory(dir.Join("sub"));
  const std::pair<std::string, bool> cases[] = {
      {f, true},
      {dir.Join("sub"), false},
      {dir.Join("missing"), false},
      {f + "/below-a-file", false},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(Exists(path), want) << path;
}

TEST(FileTest, OpenAndStat) {
  TempDir dir;
  const std::string p = dir.Write("n.xml", "12345");
  auto [f, err] = Open(p);
  ASSERT_FALSE(err);
  EXPECT_EQ(f.Name(), p);
  auto [info, serr] = f.Stat();
  ASSERT_FALSE(serr);
  EXPECT_EQ(info.Size, 5);
  EXPECT_FALSE(info.IsDir);
  EXPECT_FALSE(f.Close());

  auto [dinfo, derr] = Stat(dir.Path());
  ASSERT_FALSE(derr);
  EXPECT_TRUE(dinfo.IsDir);

  auto [g, oerr] = Open(dir.Join("missing"));
  EXPECT_FALSE(g.IsOpen());
  EXPECT_TRUE(IsNotExist(oerr));
}

}  // namespace
}  // namespace dorvane::impl::filesystem::file

/*
 * Exercises the file helpers against real files in a temporary directory: creating, reading,
 * removing, hiding, testing for existence and opening. Failures come back as error values whose
 * text starts with the helper's name and usually carries the system operation and the path, and
 * IsNotExist picks out a missing file among them. Tests that need POSIX features are left out on
 * Windows, wholly or in part.
 */
#include "impl/filesystem/file/file.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#endif

#include <csignal>
#include <filesystem>
#include <vector>

#include "support/temp_dir.hpp"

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
  // The explicit length 3 keeps the NUL and the b; built from the literal alone, the string would
  // end at a and be an ordinary name.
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

  // A directory is refused when it is opened.
  auto [d, derr] = ReadFile(dir.Path());
  EXPECT_EQ(derr.Error(), "file.ReadFile: open " + dir.Path() + ": Is a directory");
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
  // Exists answers true only for the regular file: a directory counts as absent, and a path below
  // a file gives false rather than an error.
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

TEST(FileTest, OpenRegularRefusesWhatCouldBlockOrNeverEnd) {
  TempDir dir;
  std::vector<const char*> names = {"pasta.xml"};
  std::filesystem::create_directory(dir.Join("pasta.xml"));
#ifndef _WIN32  // FIFOs, devices by a link (creating one needs a privilege on Windows)
  const std::string fifo = dir.Join("fila.xml");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Reading this device yields zero bytes without end, so a reader waiting for end of file would
  // not return. The check has to judge the link's target, as the link's own name says nothing
  // about it.
  std::filesystem::create_symlink("/dev/zero", dir.Join("zero.xml"));
  std::filesystem::create_symlink(fifo, dir.Join("link-to-fifo.xml"));
  names.insert(names.end(), {"fila.xml", "zero.xml", "link-to-fifo.xml"});
#endif
  // A plain open of the FIFO would wait here for a writer forever.
  for (const char* name : names) {
    auto [f, err] = OpenRegular(dir.Join(name));
    EXPECT_TRUE(err) << name;
    EXPECT_FALSE(f.IsOpen()) << name;
  }

  const std::string p = dir.Write("n.xml", "0123456789");
  auto [f, err] = OpenRegular(p);
  ASSERT_FALSE(err);
  char buf[4];
  // Offset 6 of ten bytes leaves exactly four, 6789. Offset 10 is the end of the file and gives a
  // count of 0.
  auto [n, rerr] = f.ReadAt(buf, sizeof buf, 6);
  EXPECT_FALSE(rerr);
  EXPECT_EQ(std::string(buf, n), "6789");
  EXPECT_EQ(f.ReadAt(buf, sizeof buf, 10).value, 0u);
}

// A file size limit makes the write fail part-way, as a full disk would: the
// half-written file must not stay, or a marker of it would pass for whole.
#ifndef _WIN32  // a process's file size limit (setrlimit) has no Windows counterpart
TEST(FileTest, NewFileThatCannotBeWrittenLeavesNothing) {
  TempDir dir;
  const std::string p = dir.Join("meia.txt");
  // Going over the limit raises SIGXFSZ, which by default ends the process; when it is ignored,
  // the write fails with File too large instead.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  // Only the soft limit is lowered, so it can be raised again without privilege. The text is 32
  // bytes long, so at most its first 8 fit before writing fails.
  small.rlim_cur = 8;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto err = NewFile("0123456789abcdef0123456789abcdef", p);
  // Both process-wide settings are put back before the result is checked, since a failed ASSERT
  // returns at once and would leave the limit on later tests.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  ASSERT_TRUE(err);
  EXPECT_EQ(err.Error().rfind("file.NewFile: write " + p + ": File too large: an error occurred while write the file", 0),
            0u)
      << err.Error();
  EXPECT_FALSE(std::filesystem::exists(p));
}
#endif

}  // namespace
}  // namespace dorvane::impl::filesystem::file

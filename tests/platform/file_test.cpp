#include "platform/file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/wait.h>

#include <filesystem>
#include <map>

#include "support/temp_dir.hpp"

namespace dorvane::platform {
namespace {

using dorvane::testing::ReadAll;
using dorvane::testing::TempDir;
namespace fs = std::filesystem;

// Everything that is not a regular file reached directly is refused, and
// nothing is ever waited for.
TEST(FileLayerTest, OpenReadTakesOnlyRegularFilesReachedDirectly) {
  TempDir dir;
  const std::string secret = dir.Write("secret", "root only");
  ASSERT_EQ(mkfifo(dir.Join("fifo.xml").c_str(), 0600), 0);
  fs::create_symlink(secret, dir.Join("steal.zip"));
  fs::create_symlink(dir.Join("gone"), dir.Join("dangling.xml"));
  fs::create_directory(dir.Join("pasta.xml"));
  for (const char* name : {"fifo.xml", "steal.zip", "dangling.xml", "pasta.xml", "missing.xml"}) {
    auto [f, err] = OpenRead(dir.Join(name));
    EXPECT_TRUE(err) << name;
    EXPECT_FALSE(f.IsOpen()) << name;
  }
  EXPECT_TRUE(IsNotExist(OpenRead(dir.Join("missing.xml")).err));

  auto [f, err] = OpenRead(dir.Write("a.xml", "0123456789"));
  ASSERT_FALSE(err);
  char buf[4];
  EXPECT_EQ(std::string(buf, f.ReadAt(buf, 4, 6).value), "6789");
  auto [st, serr] = f.Stat();
  ASSERT_FALSE(serr);
  EXPECT_EQ(st.Size, 10);
  EXPECT_EQ(st.Type, FileType::Regular);
  EXPECT_TRUE(st.SameFile(Stat(dir.Join("a.xml")).value));
}

TEST(FileLayerTest, CreateExclusiveNeverReusesAName) {
  TempDir dir;
  const std::string target = dir.Write("target", "keep");
  fs::create_symlink(target, dir.Join("link"));
  fs::create_symlink(dir.Join("nowhere"), dir.Join("dangling"));
  for (const char* name : {"target", "link", "dangling"}) {
    auto [f, err] = CreateExclusive(dir.Join(name));
    EXPECT_TRUE(err) << name;
  }
  EXPECT_EQ(ReadAll(target), "keep");
  EXPECT_FALSE(fs::exists(dir.Join("nowhere")));
}

TEST(FileLayerTest, ReplaceFileIsWholeAndNeverWritesThroughALink) {
  TempDir dir;
  const std::string outside = dir.Write("outside", "untouched");
  fs::create_symlink(outside, dir.Join("report.csv"));
  ASSERT_FALSE(ReplaceFile(dir.Join("report.csv"), "new content", 0600));
  EXPECT_EQ(ReadAll(outside), "untouched");
  EXPECT_EQ(ReadAll(dir.Join("report.csv")), "new content");
  struct stat st {};
  ASSERT_EQ(::lstat(dir.Join("report.csv").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary file is left behind, after success or after an abort.
  {
    auto [a, err] = AtomicFile::Create(dir.Join("half"));
    ASSERT_FALSE(err);
    ASSERT_FALSE(a.Write("torn"));
  }
  for (const auto& e : fs::directory_iterator(dir.Path())) {
    EXPECT_EQ(e.path().filename().string().rfind(".dorvane-", 0), std::string::npos) << e.path();
  }
  EXPECT_FALSE(fs::exists(dir.Join("half")));
}

TEST(FileLayerTest, ReadAllIsBounded) {
  TempDir dir;
  const std::string p = dir.Write("big", std::string(100, 'x'));
  EXPECT_EQ(platform::ReadAll(p, 100).value.size(), 100u);
  EXPECT_TRUE(platform::ReadAll(p, 99).err);
}

TEST(FileLayerTest, MkdirAllRefusesALinkBelowTheBase) {
  TempDir dir, elsewhere;
  const std::string base = dir.Join("download");
  ASSERT_FALSE(MkdirAll(base + "/nfe/2024", 0755, base));
  EXPECT_TRUE(fs::is_directory(base + "/nfe/2024"));
  // A link planted inside the base is never walked through.
  fs::create_directory_symlink(elsewhere.Path(), base + "/cte");
  EXPECT_TRUE(MkdirAll(base + "/cte/2024", 0755, base));
  EXPECT_FALSE(fs::exists(elsewhere.Join("2024")));
  // A file in the way is refused too.
  dir.Write("download/arquivo", "x");
  EXPECT_TRUE(MkdirAll(base + "/arquivo/x", 0755, base));
  // The base itself may be a link: it is the configured, trusted folder.
  fs::create_directory_symlink(base, dir.Join("atalho"));
  EXPECT_FALSE(MkdirAll(dir.Join("atalho") + "/mdfe", 0755, dir.Join("atalho")));
  EXPECT_TRUE(fs::is_directory(base + "/mdfe"));
}

TEST(FileLayerTest, ListDirNamesLinksAsLinks) {
  TempDir dir;
  dir.Write("a.xml", "x");
  fs::create_directory(dir.Join("sub"));
  fs::create_symlink(dir.Join("a.xml"), dir.Join("l.xml"));
  auto [entries, err] = ListDir(dir.Path());
  ASSERT_FALSE(err);
  std::map<std::string, FileType> got;
  for (auto& e : entries) got[e.Name] = e.Type;
  EXPECT_EQ(got, (std::map<std::string, FileType>{
                     {"a.xml", FileType::Regular}, {"sub", FileType::Directory}, {"l.xml", FileType::Link}}));
}

TEST(FileLayerTest, FileLockIsExclusiveAcrossProcesses) {
  TempDir dir;
  const std::string p = dir.Join("lock");
  auto [held, err] = FileLock::Acquire(p);
  ASSERT_FALSE(err);
  pid_t pid = ::fork();
  if (pid == 0) {
    auto [other, oerr] = FileLock::Acquire(p);
    ::_exit(oerr ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a second process took the lock";
  held.Unlock();
  EXPECT_FALSE(FileLock::Acquire(p).err);
}

}  // namespace
}  // namespace dorvane::platform

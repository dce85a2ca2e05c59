/*
 * Checks how the service's root folder, its bootstrap log path and absolute paths are worked out,
 * along with the Windows path helpers. RootDirFor takes the system name and program data folder as
 * arguments, so its Windows results can be checked on any system, while RootDir depends on
 * DORVANE_ROOT. The environment and the current folder belong to the whole process, so the tests
 * that change them put the old values back.
 */
#include "internal/pkg/servicepaths/servicepaths.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "support/temp_dir.hpp"
#include "util/winpath.hpp"
#include "platform/platform.hpp"

namespace dorvane::internal::pkg::servicepaths {
namespace {

TEST(ServicePathsTest, RootDirFor) {
  struct Case {
    const char* os;
    const char* programData;
    const char* want;
  };
  // Only the exact lowercase "windows" uses programData, with C:\ProgramData when it is empty;
  // "Windows" gets the POSIX folder.
  const Case cases[] = {
      {"windows", "", "C:\\ProgramData\\Dorvane"},
      {"windows", "D:\\Data\\", "D:\\Data\\Dorvane"},
      {"windows", "D:/Data//x/./", "D:\\Data\\x\\Dorvane"},
      {"linux", "D:\\Data", "/var/lib/dorvane"},
      {"darwin", "", "/var/lib/dorvane"},
      {"Windows", "", "/var/lib/dorvane"},
  };
  for (const auto& c : cases) EXPECT_EQ(RootDirFor(c.os, c.programData), c.want) << c.os << " " << c.programData;
}

// The POSIX path forms: a Windows build's std::filesystem takes these as
// relative and writes backslashes.
#ifndef _WIN32
TEST(ServicePathsTest, BootstrapLogFile) {
  // A drive-letter root keeps its backslashes even in a POSIX build.
  EXPECT_EQ(BootstrapLogFile("C:\\ProgramData\\Dorvane"), "C:\\ProgramData\\Dorvane\\logs\\bootstrap.log");
  EXPECT_EQ(BootstrapLogFile("/var/lib/dorvane"), "/var/lib/dorvane/logs/bootstrap.log");
  EXPECT_EQ(BootstrapLogFile("/tmp//x/./y/"), "/tmp/x/y/logs/bootstrap.log");
  // The ".." is resolved in the text alone: /srv/a is not created here.
  EXPECT_EQ(BootstrapLogFile("/srv/a/../b"), "/srv/b/logs/bootstrap.log");
  EXPECT_EQ(BootstrapLogFile("./data"), "data/logs/bootstrap.log");
  EXPECT_EQ(BootstrapLogFile(""), "logs/bootstrap.log");
}

TEST(ServicePathsTest, RootDirOverrideOutsideWindows) {
  const char* old = getenv("DORVANE_ROOT");
  // Copied now, since changing the environment may invalidate getenv's pointer; old itself then
  // only tells an unset variable from an empty one.
  std::string saved = old ? old : "";
  dorvane::platform::SetEnv("DORVANE_ROOT", "/tmp/dorvane-root");
  EXPECT_EQ(RootDir(), "/tmp/dorvane-root");
  // An empty override counts as none.
  dorvane::platform::SetEnv("DORVANE_ROOT", "");
  EXPECT_EQ(RootDir(), "/var/lib/dorvane");
  if (old) dorvane::platform::SetEnv("DORVANE_ROOT", saved.c_str()); else dorvane::platform::SetEnv("DORVANE_ROOT", std::nullopt);
}

TEST(ServicePathsTest, AbsoluteFrom) {
  struct Case {
    const char* base;
    const char* path;
    const char* want;
  };
  // An absolute path ignores the base, and an empty path stays empty, whereas "." gives the base.
  const Case cases[] = {
      {"/srv/setup", "docs/up", "/srv/setup/docs/up"},
      {"/srv/setup", "./docs//up/", "/srv/setup/docs/up"},
      {"/srv/setup", "../in", "/srv/in"},
      {"/srv/setup", "/data/./x//", "/data/x"},
      {"/srv/setup", ".", "/srv/setup"},
      {"/", "a", "/a"},
      {"/srv/setup", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(AbsoluteFrom(c.base, c.path), c.want) << c.base << " " << c.path;
}
#endif

// The service changes into its root at start: a relative DORVANE_ROOT must
// keep naming the folder it named where the program started.
TEST(ServicePathsTest, ARelativeRootIsResolvedOnceAgainstTheStartingFolder) {
  namespace fs = std::filesystem;
  const char* old = getenv("DORVANE_ROOT");
  std::string saved = old ? old : "";
  const fs::path before = fs::current_path();
  dorvane::testing::TempDir start, elsewhere;
  fs::current_path(start.Path());
  // Read back from the system, because the temporary path may pass through a link and RootDir's
  // answer is compared as text.
  const fs::path startDir = fs::current_path();
  const std::string rel = "demo-root-" + std::to_string(getpid());
  dorvane::platform::SetEnv("DORVANE_ROOT", rel.c_str());
  // This call must come before the move to the other folder: it settles the answer that the second
  // call has to repeat.
  EXPECT_EQ(RootDir(), (startDir / rel).string());
  fs::current_path(elsewhere.Path());
  EXPECT_EQ(RootDir(), (startDir / rel).string());
  fs::current_path(before);
  if (old) dorvane::platform::SetEnv("DORVANE_ROOT", saved.c_str()); else dorvane::platform::SetEnv("DORVANE_ROOT", std::nullopt);
}

TEST(WinPathTest, CleanAndJoin) {
  // A ".." too many is kept in a relative path (a\..\..\b gives ..\b) but dropped at a root (\..\a
  // gives \a). "C:" alone means the current folder of that drive, hence "C:.".
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\a\\..\\b", "C:\\b"},      {"C:/a//b/./c/", "C:\\a\\b\\c"}, {"a\\..\\..\\b", "..\\b"},
      {"\\\\host\\share\\x", "\\\\host\\share\\x"}, {"", ""},         {"C:", "C:."},
      {"\\..\\a", "\\a"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(util::winpath::Clean(in), std::string(want)) << in;
  EXPECT_EQ(util::winpath::Join("C:\\ProgramData", "Dorvane"), "C:\\ProgramData\\Dorvane");
  std::string dir, file;
  // The split is at the last separator of either kind, which stays with the folder.
  util::winpath::Split("C:\\Notas/nota1.xml", dir, file);
  EXPECT_EQ(dir, "C:\\Notas/");
  EXPECT_EQ(file, "nota1.xml");
}

}  // namespace
}  // namespace dorvane::internal::pkg::servicepaths

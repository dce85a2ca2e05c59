#include "impl/services/download/filesystem_client.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>

#include "platform/file.hpp"
#include "support/temp_dir.hpp"

namespace dorvane::impl::services::download {
namespace {

namespace fs = std::filesystem;
using dorvane::storage::document::Document;

class FilesystemClientTest : public ::testing::Test {
 protected:
  error write(const std::string& folder, const std::string& name, const std::string& content = "<NFe/>") {
    return client.WriteDocument(root, Document{"k", "NFE", folder, name, content, ""});
  }
  // Names in the download folder, temporary files included, with '/'.
  std::vector<std::string> listing() {
    std::vector<std::string> out;
    const fs::path base = testing::U8Path(root);
    for (auto& e : fs::recursive_directory_iterator(base)) {
      const std::u8string rel = e.path().lexically_relative(base).generic_u8string();
      out.emplace_back(rel.begin(), rel.end());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  testing::TempDir tmp;
  std::string root = tmp.Join("download");
  filesystemClient client;
};

TEST_F(FilesystemClientTest, CreatesTheFoldersAndReplacesAnExistingFileWhole) {
  ASSERT_FALSE(write("nfe/2024/01", "a.xml", "<NFe>first version, longer</NFe>"));
  ASSERT_FALSE(write("nfe/2024/01/", "a.xml", "<NFe>2</NFe>"));
  EXPECT_EQ(testing::ReadAll(root + "/nfe/2024/01/a.xml"), "<NFe>2</NFe>");
  ASSERT_FALSE(write("", "b.xml"));
  EXPECT_EQ(listing(), (std::vector<std::string>{"b.xml", "nfe", "nfe/2024", "nfe/2024/01", "nfe/2024/01/a.xml"}));

#ifndef _WIN32  // mode bits and the umask
  // Created under the umask from 0666: never executable.
  mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st{};
  ASSERT_EQ(::stat((root + "/b.xml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
#endif
}

TEST_F(FilesystemClientTest, RefusedNamesWriteNothing) {
  struct Case {
    std::string folder, name;
  } cases[] = {
      {"../outside", "a.xml"}, {"nfe", "..\\x.xml"},  {"nfe/../../x", "a.xml"}, {"/etc", "a.xml"},
      {"\\\\server\\share", "a.xml"}, {"C:", "a.xml"}, {"nfe", "C:a.xml"},     {"nfe", "a\nb.xml"},
      {std::string("nfe\0x", 5), "a.xml"}, {"nfe", ""}, {"nfe", "."},          {"nfe", "a.xml\x7f"},
      // Names that clean away to the folder itself (found by fuzzing).
      {"nfe", "./"}, {"", "./."}, {"nfe", ".//./"},
      // Leading "./" hiding a backslash or a drive (found by fuzzing).
      {"./\\\\server\\share", "a.xml"}, {"nfe", ".//\\x.xml"}, {".//C:", "a.xml"},
  };
  for (const auto& c : cases) {
    error err = write(c.folder, c.name);
    ASSERT_TRUE(err) << c.folder << " " << c.name;
    EXPECT_EQ(err.Error().rfind("impl.services.download.WriteDocument: refused document ", 0), 0u) << err.Error();
  }
  EXPECT_FALSE(fs::exists(root));
  EXPECT_FALSE(fs::exists(tmp.Join("outside")));
}

TEST(CheckDocumentNamesTest, WindowsNamesRefusedOnlyWhereWindowsCannotHoldThem) {
  for (auto [folder, name] : {std::pair{"nfe", "ab:c.xml"}, {"CON", "a.xml"}, {"nfe/lpt1", "a.xml"},
                              {"nfe", "com3.xml"}, {"nfe", "Nul .txt"}, {"@", "@\\"}, {"nfe", "a\\."}}) {
    EXPECT_TRUE(CheckDocumentNames(folder, name, true)) << folder << "/" << name;
    EXPECT_FALSE(CheckDocumentNames(folder, name, false)) << folder << "/" << name;
  }
  EXPECT_FALSE(CheckDocumentNames("nfe/console", "com10.xml", true));
}

#ifndef _WIN32  // creating a symbolic link needs a privilege on Windows
TEST_F(FilesystemClientTest, ALinkAtTheTargetIsReplacedNotFollowed) {
  std::string outside = tmp.Write("outside.xml", "keep");
  fs::create_directories(root + "/nfe");
  fs::create_symlink(outside, root + "/nfe/a.xml");
  ASSERT_FALSE(write("nfe", "a.xml", "<NFe/>"));
  EXPECT_EQ(testing::ReadAll(outside), "keep");
  EXPECT_FALSE(fs::is_symlink(root + "/nfe/a.xml"));
  EXPECT_EQ(testing::ReadAll(root + "/nfe/a.xml"), "<NFe/>");
}
#endif

TEST_F(FilesystemClientTest, AFailedWriteLeavesNoTemporaryFile) {
  fs::create_directories(root + "/nfe/a.xml");  // a folder where the file goes
  error err = write("nfe", "a.xml");
  ASSERT_TRUE(err);
  EXPECT_EQ(listing(), (std::vector<std::string>{"nfe", "nfe/a.xml"}));

  tmp.Write("download/blocked", "a file where a folder goes");
  EXPECT_TRUE(write("blocked", "a.xml"));
}

#ifndef _WIN32  // links planted by another Unix user
// Plants a link as an ordinary user would (in a child process that drops to
// "nobody"); false when the child could not.
bool plantLinkAsNobody(const std::string& target, const std::string& link) {
  pid_t pid = ::fork();
  if (pid == 0) {
    bool ok = ::setgid(65534) == 0 && ::setuid(65534) == 0 && ::symlink(target.c_str(), link.c_str()) == 0;
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A user who may write in the download folder plants a link where a
// document's folder goes; the document must not be written through it.
TEST_F(FilesystemClientTest, ALinkPlantedAsAFolderIsNeverWrittenThrough) {
  const std::string outside = tmp.Join("outside");
  fs::create_directories(outside);
  fs::create_directories(root + "/nfe/2024");
  for (const auto& dir : {tmp.Path(), root, root + "/nfe", outside}) ::chmod(dir.c_str(), 0777);
  ::chmod(tmp.Path().c_str(), 0711);
  ASSERT_TRUE(plantLinkAsNobody(outside, root + "/cte"));
  ASSERT_TRUE(plantLinkAsNobody(outside, root + "/nfe/01"));

  for (const char* folder : {"cte", "cte/2024", "nfe/01", "nfe/01/x"}) {
    error err = write(folder, "a.xml");
    ASSERT_TRUE(err) << folder;
    EXPECT_TRUE(platform::IsRefusedKind(err) || platform::ErrnoOf(err) == ELOOP || platform::ErrnoOf(err) == ENOTDIR)
        << err.Error();
  }
  EXPECT_TRUE(fs::is_empty(outside));
  // The folders that are real still take documents.
  EXPECT_FALSE(write("nfe/2024", "a.xml"));
}
#endif

// A writer killed between creating its temporary file and renaming it
// leaves that file behind; the sweep removes such files in the whole tree
// and nothing else: not a user's own ".tmp" file, not a name that only
// starts alike, and nothing behind a link.
TEST_F(FilesystemClientTest, StaleTemporaryFilesOfAKilledWriterAreRemoved) {
  fs::create_directories(root + "/nfe/2024");
#ifdef _WIN32
  // No fork to kill a writer in: its leftover, named as the temporary files are.
  tmp.Write("download/nfe/2024/.dorvane-5f3a9c0e7b21.tmp", "<NFe>half");
#else
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    auto [f, err] = platform::AtomicFile::Create(root + "/nfe/2024/a.xml");
    if (err || f.Write("<NFe>half") ) ::_exit(1);
    (void)!::write(ready[1], "x", 1);
    for (;;) ::pause();
  }
  ASSERT_GT(pid, 0);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  ::close(ready[0]);
  ::close(ready[1]);
#endif

  tmp.Write("download/.dorvane-0123456789ab.tmp", "stale");
  tmp.Write("download/keep.tmp", "a user's file");
  tmp.Write("download/nfe/.dorvane-notes", "a user's file");
  const std::string outside = tmp.Join("outside");
  fs::create_directories(outside);
  tmp.Write("outside/.dorvane-0123456789ab.tmp", "not ours to remove");
  std::vector<std::string> want = {"keep.tmp", "nfe", "nfe/.dorvane-notes", "nfe/2024"};
#ifndef _WIN32  // creating a symbolic link needs a privilege on Windows
  fs::create_directory_symlink(outside, root + "/linked");
  fs::create_symlink(outside + "/.dorvane-0123456789ab.tmp", root + "/nfe/.dorvane-ffffffffffff.tmp");
  want = {"keep.tmp", "linked", "nfe", "nfe/.dorvane-ffffffffffff.tmp", "nfe/.dorvane-notes", "nfe/2024"};
#endif

  auto [removed, err] = client.RemoveStaleFiles(root);
  EXPECT_FALSE(err) << err.Error();
  EXPECT_EQ(removed, 2);
  EXPECT_EQ(listing(), want);
  EXPECT_EQ(testing::ReadAll(outside + "/.dorvane-0123456789ab.tmp"), "not ours to remove");

  // A download folder that does not exist yet has nothing to sweep.
  auto [none, nerr] = client.RemoveStaleFiles(tmp.Join("missing"));
  EXPECT_EQ(none, 0);
  EXPECT_FALSE(nerr);
}

}  // namespace
}  // namespace dorvane::impl::services::download

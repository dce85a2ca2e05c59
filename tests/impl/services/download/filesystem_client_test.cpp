#include "impl/services/download/filesystem_client.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "impl/filesystem/temp_dir.hpp"

namespace dorvane::impl::services::download {
namespace {

namespace fs = std::filesystem;
using dorvane::storage::document::Document;

class FilesystemClientTest : public ::testing::Test {
 protected:
  error write(const std::string& folder, const std::string& name, const std::string& content = "<NFe/>") {
    return client.WriteDocument(root, Document{"k", "NFE", folder, name, content});
  }
  // Names in the download folder, temporary files included.
  std::vector<std::string> listing() {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(root)) out.push_back(fs::relative(e.path(), root).string());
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

  // Created under the umask from 0666: never executable.
  mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st{};
  ASSERT_EQ(::stat((root + "/b.xml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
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

TEST_F(FilesystemClientTest, ALinkAtTheTargetIsReplacedNotFollowed) {
  std::string outside = tmp.Write("outside.xml", "keep");
  fs::create_directories(root + "/nfe");
  fs::create_symlink(outside, root + "/nfe/a.xml");
  ASSERT_FALSE(write("nfe", "a.xml", "<NFe/>"));
  EXPECT_EQ(testing::ReadAll(outside), "keep");
  EXPECT_FALSE(fs::is_symlink(root + "/nfe/a.xml"));
  EXPECT_EQ(testing::ReadAll(root + "/nfe/a.xml"), "<NFe/>");
}

TEST_F(FilesystemClientTest, AFailedWriteLeavesNoTemporaryFile) {
  fs::create_directories(root + "/nfe/a.xml");  // a folder where the file goes
  error err = write("nfe", "a.xml");
  ASSERT_TRUE(err);
  EXPECT_EQ(listing(), (std::vector<std::string>{"nfe", "nfe/a.xml"}));

  tmp.Write("download/blocked", "a file where a folder goes");
  EXPECT_TRUE(write("blocked", "a.xml"));
}

}  // namespace
}  // namespace dorvane::impl::services::download

/*
 * Exercises the client database, a small JSON file, against real files in a temporary directory.
 * Each test starts with nothing at the path, then either writes through the store and compares the
 * raw bytes, or plants content and reads it back through the store. Errors are compared by text,
 * so the operation prefix and the path in the message are part of what is pinned down. The later
 * tests cover what may stand at the path besides a plain readable file.
 */
#include "impl/storage/client/db_client.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "support/temp_dir.hpp"
#ifndef _WIN32
#include "support/unprivileged.hpp"
#endif

namespace dorvane::impl::storage::client {
namespace {

namespace fs = std::filesystem;

class ClientFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (dir_ / "client.bin").string();
  }
  // The temporary stream closes at the end of the statement, so the bytes are on disk before the
  // store opens the file.
  void put(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
  static std::string ReadFile(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // A missing file and an empty one both give an empty string here.
  std::string get() {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  testing::TempDir tmp_;
  // Initialised from tmp_, so it must stay declared after it.
  fs::path dir_ = tmp_.Path();
  std::string path_;
  dbClient store_;
};

TEST_F(ClientFileTest, WriteIsCompactJSONInFieldOrder) {
  store::Information info{"0a:1b:2c:3d:4e:5f", "2.0.0", {4242}};
  ASSERT_FALSE(store_.Write(path_, info));
  EXPECT_EQ(get(), R"({"MacAddress":"0a:1b:2c:3d:4e:5f","CurrentVersion":"2.0.0","Server":{"PID":4242}})");
  auto [back, err] = store_.Read(path_);
  ASSERT_FALSE(err);
  EXPECT_EQ(back, info);

  // Replaces longer content entirely.
  ASSERT_FALSE(store_.Write(path_, {"", "<&>", {}}));
  // Each of <, & and > is written as a six-character escape, and the read below turns them back
  // into the plain characters.
  EXPECT_EQ(get(), R"({"MacAddress":"","CurrentVersion":"\u003c\u0026\u003e","Server":{"PID":0}})");
  EXPECT_EQ(store_.Read(path_).value.CurrentVersion, "<&>");
}

TEST_F(ClientFileTest, ReadAcceptsAnyKeyOrderAndCase) {
  struct Case {
    const char* text;
    store::Information want;
  };
  // Unknown keys are skipped and null leaves a field at its zero value. Keys match without regard
  // to case, so the last entry holds the same key twice and the later value, "2", wins.
  const Case cases[] = {
      {R"({"server":{"pid":7},"currentversion":"3.1","MACADDRESS":"aa","Other":[1,2]})", {"aa", "3.1", {7}}},
      {"{}", {"", "", {0}}},
      {R"({"CurrentVersion":null,"Server":null})", {"", "", {0}}},
      {"null", {}},
      {R"({"CurrentVersion":"1","currentVersion":"2"})", {"", "2", {0}}},
  };
  for (const auto& c : cases) {
    put(c.text);
    auto [info, err] = store_.Read(path_);
    EXPECT_FALSE(err) << c.text << ": " << err.Error();
    EXPECT_EQ(info, c.want) << c.text;
  }
}

TEST_F(ClientFileTest, ReadFailures) {
  EXPECT_EQ(store_.Read(path_).err.Error(), "client.Read: client database not found: " + path_);
  fs::create_directory(path_);
  // A directory at the path gives the same message as no file at all.
  EXPECT_EQ(store_.Read(path_).err.Error(), "client.Read: client database not found: " + path_);
  fs::remove(path_);

  // Numbers are not coerced: both 1.5 and the string "12" are refused as a PID. The last text
  // lacks its closing brace.
  for (const char* text : {"", "not json", "[1]", R"({"CurrentVersion":5})", R"({"Server":{"PID":1.5}})",
                           R"({"Server":{"PID":"12"}})", R"({"MacAddress":"a")"}) {
    put(text);
    auto [info, err] = store_.Read(path_);
    ASSERT_TRUE(err) << text;
    EXPECT_EQ(err.Error().rfind("client.Read: ", 0), 0u) << err.Error();
    // Nothing parsed before the failure leaks out: the truncated text already held a MacAddress of
    // "a", yet the record is empty.
    EXPECT_EQ(info, store::Information{}) << text;
  }
}

TEST_F(ClientFileTest, WriteFailures) {
  // A directory in the file's place fails for every user.
  fs::create_directory(path_);
  EXPECT_EQ(store_.Write(path_, {}).Error(), "client.Write: open " + path_ + ": is a directory");
  // The write does not create a missing parent directory.
  EXPECT_EQ(store_.Write((dir_ / "missing" / "client.bin").string(), {}).Error(),
            "client.Write: open " + (dir_ / "missing" / "client.bin").string() + ": no such file or directory");
}

TEST_F(ClientFileTest, WriteToReadOnlyFileFails) {
  put("{}");
  fs::permissions(path_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
#ifndef _WIN32
  testing::FilePermissionsBind unprivileged;  // file modes do not bind a privileged root
#endif
  EXPECT_EQ(store_.Write(path_, {}).Error(), "client.Write: open " + path_ + ": permission denied");
  // The refused write leaves the earlier content whole.
  EXPECT_EQ(get(), "{}");
}

// A FIFO or a link at the name is never waited on nor followed: it reads as
// a malformed file, and the write puts a regular file in its place.
#ifndef _WIN32  // FIFOs do not exist on Windows, and creating a symbolic link needs a privilege
TEST_F(ClientFileTest, OnlyARegularFileIsReadAndTheWriteReplacesAnythingElse) {
  const std::string target = (dir_ / "config.json").string();
  struct Case {
    const char* name;
    // An ASSERT inside one of these lambdas leaves only the lambda, not the test.
    std::function<void()> plant;
  } cases[] = {
      {"fifo", [&] { ASSERT_EQ(::mkfifo(path_.c_str(), 0666), 0); }},
      {"link to a file", [&] { fs::create_symlink(target, path_); }},
      {"dangling link", [&] { fs::create_symlink(dir_ / "nowhere", path_); }},
  };
  for (const auto& c : cases) {
    { std::ofstream(target) << R"({"CurrentVersion":"9.9.9"})"; }
    // Removes the name itself, never what a link points to, so the target survives from case to
    // case.
    fs::remove(path_);
    c.plant();
    auto [info, err] = store_.Read(path_);
    // The linked file holds valid JSON, so only a read that declines to follow the link can fail
    // in that case.
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err.Error().rfind("client.Read: ", 0), 0u) << err.Error();
    EXPECT_EQ(info, store::Information{}) << c.name;

    ASSERT_FALSE(store_.Write(path_, {"aa", "2.0.0", {7}})) << c.name;
    // symlink_status looks at the name itself; status would follow a link and report its target as
    // regular.
    EXPECT_EQ(fs::symlink_status(path_).type(), fs::file_type::regular) << c.name;
    EXPECT_EQ(store_.Read(path_).value.CurrentVersion, "2.0.0") << c.name;
    // An unchanged target shows that the link was replaced and not written through; the next check
    // shows the same for the dangling one.
    EXPECT_EQ(ReadFile(target), R"({"CurrentVersion":"9.9.9"})") << c.name;
    EXPECT_FALSE(fs::exists(dir_ / "nowhere")) << c.name;
  }
  // No temporary file is left beside it.
  for (const auto& e : fs::directory_iterator(dir_)) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".dorvane-")) << e.path();
  }
}
#endif

TEST_F(ClientFileTest, AnOversizedFileIsMalformed) {
  // The JSON is well formed and an unknown key is normally skipped, so size alone makes this fail:
  // 1 << 20 is 1,048,576 filler bytes, plus the rest of the object.
  put(R"({"CurrentVersion":"2.0.0","Pad":")" + std::string(1 << 20, 'x') + "\"}");
  EXPECT_TRUE(store_.Read(path_).err);
}

}  // namespace
}  // namespace dorvane::impl::storage::client

/*
 * Runs setupClient on a client.bin in a temporary directory and compares the identity it returns
 * with the bytes it leaves on disk. The fixture fixes the machine address through mac_, so the
 * expected file can be spelled out whole; one test leaves that argument out and reads the file
 * back through the store. The last test checks clientFilePath alone, on plain strings.
 */
#include "cmd/program/setup_client.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "impl/storage/client/db_client.hpp"
#include "support/temp_dir.hpp"

namespace dorvane::cmd::program {
namespace {

namespace fs = std::filesystem;

class SetupClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.Path().empty());
    dir_ = tmp_.Path();
  }
  std::string file() const { return (dir_ / "client.bin").string(); }
  // The stream is a temporary, closed at the end of the statement, so the text is on disk before
  // setupClient reads it.
  void put(const std::string& text) { std::ofstream(file(), std::ios::binary) << text; }
  std::string get() {
    std::ifstream in(file(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  testing::TempDir tmp_;
  fs::path dir_;
  impl::storage::client::dbClient store_;
  std::function<std::string()> mac_ = [] { return std::string("02:00:00:aa:bb:cc"); };
};

TEST_F(SetupClientTest, VersionRules) {
  const std::string pid = std::to_string(getpid());
  struct Case {
    const char* name;
    const char* before;  // nullptr: no file
    // The file and the returned identity can differ: for "{}" the file keeps an empty
    // CurrentVersion while id.version is "1.1.5".
    const char* storedVersion;
    const char* version;
  };
  const Case cases[] = {
      {"first start", nullptr, "1.1.5", "1.1.5"},
      {"version kept", R"({"MacAddress":"old","CurrentVersion":"2.0.0","Server":{"PID":1}})", "2.0.0", "2.0.0"},
      {"not JSON", "\x01garbage", "1.1.5", "1.1.5"},
      {"empty object", "{}", "", "1.1.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file());
    if (c.before) put(c.before);
    auto [id, err] = setupClient(store_, dir_.string(), mac_);
    ASSERT_FALSE(err) << err.Error();
    EXPECT_EQ(id.macAddress, "02:00:00:aa:bb:cc");
    EXPECT_EQ(id.version, c.version);
    EXPECT_EQ(get(), std::string(R"({"MacAddress":"02:00:00:aa:bb:cc","CurrentVersion":")") + c.storedVersion +
                         R"(","Server":{"PID":)" + pid + "}}");
  }
}

TEST_F(SetupClientTest, UsesTheMachineAddressByDefault) {
  auto [id, err] = setupClient(store_, dir_.string());
  ASSERT_FALSE(err);
  // Six pairs of digits and five separators: 12 + 5 = 17.
  EXPECT_EQ(id.macAddress.size(), 17u);
  EXPECT_EQ(store_.Read(file()).value.MacAddress, id.macAddress);
}

TEST_F(SetupClientTest, WriteFailureIsReturnedUnchanged) {
  // A directory in the file's place makes the open fail even for root, which permission bits would
  // not.
  fs::create_directory(file());
  auto [id, err] = setupClient(store_, dir_.string(), mac_);
  EXPECT_EQ(err.Error(), "client.Write: open " + file() + ": is a directory");
  EXPECT_TRUE(id.macAddress.empty());
  EXPECT_TRUE(id.version.empty());
}

TEST(ClientFilePathTest, JoinsByTheFolderKind) {
  // The separator follows the folder's own text, not the system the test runs on.
  EXPECT_EQ(clientFilePath("C:\\ProgramData\\Dorvane"), "C:\\ProgramData\\Dorvane\\client.bin");
  EXPECT_EQ(clientFilePath("/var/lib/dorvane"), "/var/lib/dorvane/client.bin");
  EXPECT_EQ(clientFilePath("/tmp/x/"), "/tmp/x/client.bin");
}

}  // namespace
}  // namespace dorvane::cmd::program

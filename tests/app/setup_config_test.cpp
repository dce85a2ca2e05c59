/*
 * Checks how a setup run's settings come together from an earlier config.json and environment
 * values, and what happens when that name is a folder or holds broken JSON. The fixture moves the
 * process into a fresh temporary folder, so the relative name used by the tests and by the loader
 * means the same file. LoadSetupConfig gets its environment as a lookup function, while
 * SetupConfig takes only the config and answers with an optional exit status.
 */
#include "app/setup_config.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "storage/config/json.hpp"
#include "support/temp_dir.hpp"

namespace dorvane::app {
namespace {

namespace fs = std::filesystem;
namespace config = storage::config;
using namespace std::chrono_literals;

// Runs each test inside its own working directory, as the setup program
// reads "config.json" from there.
class SetupConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    fs::current_path(dir_.Path());
  }
  // Leaves dir_ before its destructor runs, because Windows refuses to remove a process's working
  // directory.
  void TearDown() override { fs::current_path(old_); }
  static config::EnvLookup env(std::string name, std::string value) {
    return [name, value](const std::string& n) -> std::optional<std::string> {
      if (n == name) return value;
      return std::nullopt;
    };
  }

  testing::TempDir dir_;
  fs::path old_;
};

TEST_F(SetupConfigTest, StartsFromAnEarlierRunsFileAndTheEnvironment) {
  config::Config earlier = config::NewConfig();
  earlier.Client.UserEmail = "a@b.c";
  earlier.Download.Folder = "D:\\In";
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the load reads it.
  std::ofstream("config.json") << config::ToIndentedJSON(earlier);
  config::Config cfg;
  ASSERT_FALSE(LoadSetupConfig(cfg, env("UPLOAD_INTERVAL", "30s")));
  EXPECT_EQ(cfg.Client.UserEmail, "a@b.c");
  EXPECT_EQ(cfg.Download.Folder, "D:\\In");
  EXPECT_EQ(cfg.Upload.Interval, 30s);
}

TEST_F(SetupConfigTest, FolderNamedConfigJsonIsNotAFile) {
  fs::create_directory("config.json");
  config::Config cfg;
  ASSERT_FALSE(LoadSetupConfig(cfg, env("X", "")));
  EXPECT_EQ(cfg, config::NewConfig());
}

TEST_F(SetupConfigTest, MalformedFileAsksForStatusOne) {
  std::ofstream("config.json") << "{";
  config::Config cfg;
  ::testing::internal::CaptureStderr();
  // Capturing must surround this call alone, as the fatal line goes to stderr and not into the
  // return value.
  std::optional<int> status = SetupConfig(cfg);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 1);
  EXPECT_NE(err.find("level=fatal msg=\"Failed to setup config\" error="), std::string::npos) << err;

  // An empty object is enough to pass, and the same cfg can be used again after the failed
  // attempt. No value means that no exit is asked for.
  std::ofstream("config.json", std::ios::trunc) << "{}";
  EXPECT_EQ(SetupConfig(cfg), std::nullopt);
}

}  // namespace
}  // namespace dorvane::app

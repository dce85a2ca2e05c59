#include "cmd/program/bootstrap_logger.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <regex>

namespace fs = std::filesystem;

namespace dorvane::cmd::program {
namespace {

std::vector<std::string> readLines(const fs::path& p) {
  std::ifstream in(p);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(BootstrapLoggerTest, AppendsTextLinesBelowRoot) {
  std::random_device rd;
  fs::path root = fs::temp_directory_path() / ("dorvane-boot-" + std::to_string(rd()));
  fs::create_directories(root);

  for (int run = 0; run < 2; ++run) {
    auto [b, err] = newBootstrapLogger(root.string());
    ASSERT_FALSE(err) << err.Error();
    b.Info("service.start");
    b.Info("service.workdir: C:\\ProgramData\\Dorvane");
    b.Error("service.validateStartupFiles", errors::New("missing required bootstrap file: x. Run dorvane-setup first"));
    EXPECT_FALSE(b.Close());
    EXPECT_EQ(b.Close().Error(), "invalid argument");
  }

  auto lines = readLines(root / "logs" / "bootstrap.log");
  ASSERT_EQ(lines.size(), 6u);
  const std::string time = R"re(time="\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)")re";
  EXPECT_TRUE(std::regex_match(lines[3], std::regex(time + " level=info msg=service.start"))) << lines[3];
  EXPECT_TRUE(std::regex_match(
      lines[4], std::regex(time + R"( level=info msg="service.workdir: C:\\\\ProgramData\\\\Dorvane")")))
      << lines[4];
  EXPECT_TRUE(std::regex_match(lines[5], std::regex(time + R"( level=error msg=service.validateStartupFiles )"
                                                           R"(error="missing required bootstrap file: x. Run dorvane-setup first")")))
      << lines[5];
  EXPECT_EQ(fs::status(root / "logs" / "bootstrap.log").permissions() & fs::perms::all, fs::perms(0644));
  fs::remove_all(root);
}

TEST(BootstrapLoggerTest, WithoutFileCloseFails) {
  bootstrapLogger b;
  b.Info("goes nowhere");
  EXPECT_EQ(b.Close().Error(), "invalid argument");
}

}  // namespace
}  // namespace dorvane::cmd::program

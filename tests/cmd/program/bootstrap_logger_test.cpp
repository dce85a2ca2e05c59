/*
 * Checks the small text log written before the full logger exists. Each logger is opened on a root
 * folder and appends to logs/bootstrap.log below it, creating the folder when needed. The tests
 * read the file back to check line format, appending across runs, the result of closing, and that
 * links in the path stop the logger from opening.
 */
#include "cmd/program/bootstrap_logger.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <regex>

#include "support/temp_dir.hpp"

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
  testing::TempDir tmp;
  const fs::path root = tmp.Path();

  // Two runs of three lines each give six lines in total. Indexes 3 to 5 below therefore belong to
  // the second run and show that it did not truncate the first.
  for (int run = 0; run < 2; ++run) {
    auto [b, err] = newBootstrapLogger(root.string());
    ASSERT_FALSE(err) << err.Error();
    b.Info("service.start");
    b.Info("service.workdir: C:\\ProgramData\\Dorvane");
    b.Error("service.validateStartupFiles", errors::New("missing required bootstrap file: x. Run dorvane-setup first"));
    EXPECT_FALSE(b.Close());
    // Closing is not repeatable: the second call reports the same error as a logger that never had
    // a file.
    EXPECT_EQ(b.Close().Error(), "invalid argument");
  }

  auto lines = readLines(root / "logs" / "bootstrap.log");
  ASSERT_EQ(lines.size(), 6u);
  // Accepts whole seconds with either Z or a numeric offset, so the test does not depend on the
  // machine's time zone.
  const std::string time = R"re(time="\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)")re";
  EXPECT_TRUE(std::regex_match(lines[3], std::regex(time + " level=info msg=service.start"))) << lines[3];
  // A value with a space is quoted and its backslashes are doubled in the log. Four backslashes in
  // the raw pattern match those two, while service.start above stays bare.
  EXPECT_TRUE(std::regex_match(
      lines[4], std::regex(time + R"( level=info msg="service.workdir: C:\\\\ProgramData\\\\Dorvane")")))
      << lines[4];
  EXPECT_TRUE(std::regex_match(lines[5], std::regex(time + R"( level=error msg=service.validateStartupFiles )"
                                                           R"(error="missing required bootstrap file: x. Run dorvane-setup first")")))
      << lines[5];
#ifndef _WIN32  // POSIX mode bits
  // The mask also covers the setuid, setgid and sticky bits, so none of them may be set either.
  EXPECT_EQ(fs::status(root / "logs" / "bootstrap.log").permissions() & fs::perms::all, fs::perms(0644));
#endif
}

TEST(BootstrapLoggerTest, WithoutFileCloseFails) {
  bootstrapLogger b;
  // Logging without a file must do no harm, since callers may log before they know whether opening
  // worked.
  b.Info("goes nowhere");
  EXPECT_EQ(b.Close().Error(), "invalid argument");
}

// The log is written with the service's privileges: a link planted at the
// file or at the logs folder is refused, never written through.
TEST(BootstrapLoggerTest, RefusesALinkAtTheFileOrItsFolder) {
  testing::TempDir tmp;
  const fs::path root = tmp.Path();
  fs::create_directories(root / "elsewhere");
  const fs::path secret = root / "secret";
  struct Case {
    const char* name;
    std::function<void()> plant;
  } cases[] = {
      {"file", [&] {
         fs::create_directories(root / "logs");
         fs::create_symlink(secret, root / "logs" / "bootstrap.log");
       }},
      {"folder", [&] { fs::create_directory_symlink(root / "elsewhere", root / "logs"); }},
  };
  for (const auto& c : cases) {
    // remove_all deletes a link itself and not what it points to, so elsewhere and secret survive
    // from one case to the next.
    fs::remove_all(root / "logs");
    std::ofstream(secret) << "keep";
    c.plant();
    auto [b, err] = newBootstrapLogger(root.string());
    // Not an ASSERT, because the point is to go on and log through the logger that failed to open.
    EXPECT_TRUE(err) << c.name;
    b.Info("service.start");
    EXPECT_EQ(readLines(secret), std::vector<std::string>{"keep"}) << c.name;
    EXPECT_TRUE(fs::is_empty(root / "elsewhere")) << c.name;
  }
}

}  // namespace
}  // namespace dorvane::cmd::program

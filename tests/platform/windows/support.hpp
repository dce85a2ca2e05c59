// Shared by the Windows platform tests: a scratch folder and UTF-8 paths.
#pragma once

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace dorvane::platform::windows::testing {

// A new empty folder below the system's temporary folder, removed when the
// object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  // The path of `rel` below the folder, as UTF-8 text.
  std::string utf8(const std::u8string& rel = u8"") const;

 private:
  std::filesystem::path path_;
};

std::string Utf8(const std::filesystem::path& p);

// Skips a test that needs a console when the process has none; with
// DORVANE_REQUIRE_CONSOLE set (the test script's run on a terminal) the
// test fails instead.
#define SKIP_WITHOUT_CONSOLE(have)                                                     \
  if (!(have)) {                                                                        \
    if (std::getenv("DORVANE_REQUIRE_CONSOLE")) FAIL() << "no console";                 \
    GTEST_SKIP() << "no console (scripts/test-windows.sh runs this on a terminal)";     \
  }

// The arguments this process was started with, as UTF-8 (main's argv is in
// the ANSI code page).
std::vector<std::string> Args();

// The second process of the file lock test (file_test.cpp): tries to take
// the lock on `path`; 0 when it is refused as held elsewhere.
int RunLockChild(const std::string& path);

}  // namespace dorvane::platform::windows::testing

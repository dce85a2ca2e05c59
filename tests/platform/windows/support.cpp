/*
 * Gives the tests scratch folders and UTF-8 views of wide Windows text, with Narrow doing the
 * conversion.
 */
#include "support.hpp"

#include <shellapi.h>

#include <atomic>

#include "platform/windows/wide.hpp"

namespace dorvane::platform::windows::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  static std::atomic<int> seq{0};
  wchar_t buf[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, buf);
  // The process id separates test programs running at once, the counter the folders within one.
  path_ = fs::path(buf) / (L"dorvane-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++seq));
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  // Hidden and read-only files are removed as well.
  for (auto& e : fs::recursive_directory_iterator(path_, ec)) SetFileAttributesW(e.path().c_str(), FILE_ATTRIBUTE_NORMAL);
  // The error code form is used because a destructor must not throw.
  fs::remove_all(path_, ec);
}

std::string TempDir::utf8(const std::u8string& rel) const { return Utf8(rel.empty() ? path_ : path_ / fs::path(rel)); }

std::string Utf8(const fs::path& p) { return Narrow(p.wstring()); }

std::vector<std::string> Args() {
  int n = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &n);
  std::vector<std::string> out;
  // If the split fails, argv is null and the list stays empty. The strings share one block with
  // the array, so a single LocalFree releases them.
  for (int i = 0; argv && i < n; ++i) out.push_back(Narrow(argv[i]));
  if (argv) LocalFree(argv);
  return out;
}

}  // namespace dorvane::platform::windows::testing

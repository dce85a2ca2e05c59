// A temporary folder removed with everything in it when the test ends.
// Paths are UTF-8 text, as the product takes them on every system.
#pragma once

#ifndef _WIN32
#include <stdlib.h>
#endif

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace dorvane::testing {

// The filesystem path of UTF-8 text, and back. On Windows path(std::string)
// would read the text in the ANSI code page.
inline std::filesystem::path U8Path(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
inline std::string U8Text(const std::filesystem::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

class TempDir {
 public:
  TempDir() {
    namespace fs = std::filesystem;
#ifdef _WIN32
    // No mkdtemp: a random name, ours only if create_directory made it now.
    std::random_device rd;
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    for (int attempt = 0; attempt < 100 && path_.empty() && !ec; ++attempt) {
      std::string name = "dorvane-test-";
      for (int i = 0; i < 12; ++i) name += "0123456789abcdefghijklmnopqrstuvwxyz"[rd() % 36];
      const fs::path p = base / U8Path(name);
      if (fs::create_directory(p, ec)) path_ = U8Text(p);
    }
#else
    std::string tmpl = (fs::temp_directory_path() / "dorvane-test-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data()) ? tmpl : std::string();
#endif
  }
  ~TempDir() {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path root = U8Path(path_);
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
#ifdef _WIN32
    // A read-only file cannot be deleted on Windows.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      std::error_code ignored;
      fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add | fs::perm_options::nofollow,
                      ignored);
    }
#endif
    fs::remove_all(root, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  std::string Join(const std::string& name) const { return path_ + "/" + name; }
  // Writes a file below the folder and returns its path.
  std::string Write(const std::string& name, const std::string& content) const {
    std::string p = Join(name);
    std::ofstream(U8Path(p), std::ios::binary) << content;
    return p;
  }

 private:
  std::string path_;
};

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(U8Path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace dorvane::testing

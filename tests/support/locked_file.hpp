// Windows only: a file held open with no sharing, as a program that keeps a
// document to itself while it writes it does; every other open fails with a
// sharing violation until the object goes. Windows' counterpart of a file
// the service may not read (POSIX has no such lock).
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <string>

#include "support/temp_dir.hpp"

namespace dorvane::testing {

class LockedFile {
 public:
  explicit LockedFile(const std::string& path)
      : h_(CreateFileW(U8Path(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~LockedFile() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;

  bool Held() const { return h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_;
};

}  // namespace dorvane::testing
#endif

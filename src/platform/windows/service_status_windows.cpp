// The root lock probe; the service query is with the service manager code.
#include <windows.h>

#include "platform/file.hpp"
#include "platform/service_status.hpp"
#include "platform/windows/wide.hpp"

namespace dorvane::platform {

errors::Result<bool> LockHeldElsewhere(const std::string& path) {
  auto [wpath, werr] = windows::Widen(path);
  if (werr) return {false, werr};
  HANDLE h = CreateFileW(wpath.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {false, {}};
    return {false, windows::SystemError("open " + path, code)};
  }
  bool held = false;
  error err;
  OVERLAPPED ov{};
  // A shared lock over the range the service locks exclusively.
  if (LockFileEx(h, LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &ov)) {
    OVERLAPPED un{};
    (void)UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &un);
  } else {
    const DWORD code = GetLastError();
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) {
      held = true;
    } else {
      err = windows::SystemError("lock " + path, code);
    }
  }
  CloseHandle(h);
  return {held, err};
}

}  // namespace dorvane::platform

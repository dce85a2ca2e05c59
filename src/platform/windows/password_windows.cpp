#include <windows.h>
#include <io.h>

#include <algorithm>

#include "platform/platform.hpp"
#include "platform/windows/wide.hpp"

namespace dorvane::platform {

namespace {

// What an interrupt during the read must put back. Only one password read
// runs at a time (the setup program's dialogue).
HANDLE gConsole = nullptr;
DWORD gSavedMode = 0;

BOOL WINAPI restoreOnInterrupt(DWORD) {
  if (gConsole) SetConsoleMode(gConsole, gSavedMode);
  return FALSE;  // the default handling (ending the process) follows
}

}  // namespace

errors::Result<std::string> ReadPassword(int fd) {
  HANDLE in = fd == 0 ? GetStdHandle(STD_INPUT_HANDLE) : reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (in == nullptr || in == INVALID_HANDLE_VALUE) return {{}, errors::New("no console input")};
  DWORD old = 0;
  if (!GetConsoleMode(in, &old)) return {{}, windows::LastError("not a console")};
  const DWORD quiet = (old & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT;

  gConsole = in;
  gSavedMode = old;
  SetConsoleCtrlHandler(restoreOnInterrupt, TRUE);
  if (!SetConsoleMode(in, quiet)) {
    error err = windows::LastError("SetConsoleMode");
    SetConsoleCtrlHandler(restoreOnInterrupt, FALSE);
    gConsole = nullptr;
    return {{}, err};
  }

  std::wstring line;
  error err;
  bool any = false;
  for (;;) {
    wchar_t buf[256];
    DWORD n = 0;
    if (!ReadConsoleW(in, buf, sizeof buf / sizeof buf[0], &n, nullptr)) {
      err = windows::LastError("ReadConsole");
      break;
    }
    if (n == 0) {
      if (!any) err = errors::New("EOF");
      break;
    }
    any = true;
    std::wstring_view got(buf, n);
    const size_t nl = got.find(L'\n');
    line.append(got.substr(0, nl));
    SecureZeroMemory(buf, sizeof buf);
    if (nl != std::wstring_view::npos) break;
  }
  SetConsoleMode(in, old);
  SetConsoleCtrlHandler(restoreOnInterrupt, FALSE);
  gConsole = nullptr;
  if (!line.empty() && line.back() == L'\r') line.pop_back();
  // Ctrl+Z at the start of a line is the console's end of input.
  if (!err && !line.empty() && line.front() == L'\x1a') err = errors::New("EOF");
  std::string out = err ? std::string() : windows::Narrow(line);
  std::fill(line.begin(), line.end(), L'\0');
  if (err) return {{}, err};
  return {std::move(out), {}};
}

}  // namespace dorvane::platform

/*
 * Converts text between UTF-8 and UTF-16 and turns system error codes into errors. Both
 * conversions call the system twice, first for the length and then for the text. LastError and
 * Widen build their errors through SystemError, which gets its words from SystemMessage and so
 * from Narrow.
 */
#include "platform/windows/wide.hpp"

#include <windows.h>

#include <climits>

namespace dorvane::platform::windows {

errors::Result<std::wstring> Widen(std::string_view text) {
  if (text.empty()) return {std::wstring(), {}};
  if (text.size() > static_cast<size_t>(INT_MAX)) return {{}, errors::New("text too long")};
  const int len = static_cast<int>(text.size());
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), len, nullptr, 0);
  if (n <= 0) {
    // Read at once, before building the message can change it.
    const DWORD code = GetLastError();
    return {{}, SystemError("not UTF-8: " + std::string(text), code)};
  }
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), len, out.data(), n);
  return {std::move(out), {}};
}

// Has no way to report an error: text that is too long or cannot be converted comes back empty.
std::string Narrow(std::wstring_view text) {
  if (text.empty() || text.size() > static_cast<size_t>(INT_MAX)) return {};
  const int len = static_cast<int>(text.size());
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), len, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), len, out.data(), n, nullptr, nullptr);
  return out;
}

std::string SystemMessage(unsigned long code) {
  wchar_t* buf = nullptr;
  // The system allocates the buffer, so it has to be released with LocalFree. Inserts are ignored
  // because no values are supplied for them.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring text = n > 0 && buf ? std::wstring(buf, n) : std::wstring();
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  if (text.empty()) return "error " + std::to_string(code);
  return Narrow(text);
}

error SystemError(std::string_view what, unsigned long code) {
  return errors::New(std::string(what) + ": " + SystemMessage(code));
}

error LastError(std::string_view what) { return SystemError(what, GetLastError()); }

}  // namespace dorvane::platform::windows

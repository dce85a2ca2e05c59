// The operating-system facilities on Windows. Paths and texts are UTF-8 in
// the program and UTF-16 at the system calls (always the W functions).
#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>
#include <bcrypt.h>
#include <iphlpapi.h>
#include <sddl.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "internal/pkg/servicepaths/servicepaths.hpp"
#include "platform/platform.hpp"
#include "platform/windows/wide.hpp"

namespace dorvane::platform {

using windows::LastError;
using windows::Narrow;
using windows::SystemError;
using windows::Widen;

namespace {

// An environment variable in UTF-8 (getenv gives the ANSI code page).
std::string envVar(const wchar_t* name) {
  const wchar_t* v = _wgetenv(name);
  return v ? Narrow(v) : std::string();
}

}  // namespace

std::optional<std::string> GetEnv(const std::string& name) {
  auto [wide, err] = Widen(name);
  if (err) return std::nullopt;
  const wchar_t* v = _wgetenv(wide.c_str());
  if (v == nullptr) return std::nullopt;
  return Narrow(v);
}

bool SetEnv(const std::string& name, const std::optional<std::string>& value) {
  auto [wideName, nerr] = Widen(name);
  if (nerr || wideName.empty()) return false;
  std::wstring wideValue;
  if (value) {
    auto [w, verr] = Widen(*value);
    if (verr) return false;
    wideValue = std::move(w);
  }
  // The C runtime's copy (read by _wgetenv) and the process's (inherited by
  // children) both; an empty value removes the variable from both.
  if (::_wputenv_s(wideName.c_str(), wideValue.c_str()) != 0) return false;
  return ::SetEnvironmentVariableW(wideName.c_str(), value ? wideValue.c_str() : nullptr) != 0;
}

std::vector<std::string> CommandLineArgs(int argc, char** argv) {
  std::vector<std::string> args;
  int n = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  if (wide == nullptr) {
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
  }
  for (int i = 1; i < n; ++i) args.push_back(Narrow(wide[i]));
  ::LocalFree(wide);
  return args;
}

int CaptureStack(void** frames, int max) {
  // The call's own frame is not wanted; the count is a 16-bit value.
  return static_cast<int>(::RtlCaptureStackBackTrace(1, static_cast<DWORD>(std::min(max, 62)), frames, nullptr));
}

std::vector<std::string> DescribeFrames(void* const* frames, int n) {
  // mingw builds carry no PDB for the system's symbol reader: the module and
  // the offset into it are what can be told, and enough with the map file.
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    HMODULE module = nullptr;
    wchar_t name[MAX_PATH] = L"?";
    if (::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                             static_cast<LPCWSTR>(frames[i]), &module)) {
      ::GetModuleFileNameW(module, name, MAX_PATH);
    }
    std::string text = Narrow(name);
    if (auto slash = text.find_last_of("\\/"); slash != std::string::npos) text.erase(0, slash + 1);
    char offset[40];
    std::snprintf(offset, sizeof offset, "+0x%llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(frames[i]) -
                                                  reinterpret_cast<uintptr_t>(module)));
    out.push_back(text + offset);
  }
  return out;
}

bool CodePageToUTF8(unsigned codePage, std::string_view in, bool strict, std::string& out) {
  if (in.empty()) return true;
  if (in.size() > static_cast<size_t>(INT_MAX / 2)) return false;
  const DWORD flags = strict ? MB_ERR_INVALID_CHARS : 0;
  const int inLen = static_cast<int>(in.size());
  int wideLen = ::MultiByteToWideChar(codePage, flags, in.data(), inLen, nullptr, 0);
  if (wideLen <= 0) return false;
  std::wstring wide(static_cast<size_t>(wideLen), L'\0');
  if (::MultiByteToWideChar(codePage, flags, in.data(), inLen, wide.data(), wideLen) != wideLen) return false;
  out += Narrow(wide);
  return true;
}

errors::Result<std::vector<NetInterface>> Interfaces() {
  const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG size = 16 * 1024;
  std::unique_ptr<unsigned char[]> buf;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  // The list can grow between the two calls; try a few times.
  for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buf = std::make_unique<unsigned char[]>(size);
    rc = GetAdaptersAddresses(AF_UNSPEC, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.get()), &size);
  }
  std::vector<NetInterface> out;
  if (rc == ERROR_NO_DATA) return {std::move(out), {}};
  if (rc != ERROR_SUCCESS) return {{}, SystemError("GetAdaptersAddresses", rc)};
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.get()); a; a = a->Next) {
    NetInterface ni;
    ni.name = a->FriendlyName ? Narrow(a->FriendlyName) : std::string(a->AdapterName ? a->AdapterName : "");
    // Whatever the adapter reports counts, zero bytes included (a tunnel
    // adapter's 8-byte address); a loopback adapter reports none.
    const ULONG n = a->PhysicalAddressLength < MAX_ADAPTER_ADDRESS_LENGTH ? a->PhysicalAddressLength
                                                                          : MAX_ADAPTER_ADDRESS_LENGTH;
    ni.hardwareAddr.assign(a->PhysicalAddress, a->PhysicalAddress + n);
    out.push_back(std::move(ni));
  }
  return {std::move(out), {}};
}

error SecureRandom(uint8_t* buf, size_t n) {
  while (n > 0) {
    const ULONG chunk = n > 0x10000000 ? 0x10000000 : static_cast<ULONG>(n);
    NTSTATUS st = BCryptGenRandom(nullptr, buf, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (st < 0) return errors::New(util::Sprintf("BCryptGenRandom: status 0x%08x", static_cast<unsigned long>(st)));
    buf += chunk;
    n -= chunk;
  }
  return {};
}

std::string OSVersionName() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, KEY_QUERY_VALUE,
                    &key) != ERROR_SUCCESS) {
    return "";
  }
  std::wstring value;
  DWORD type = 0, size = 0;
  LONG rc = RegQueryValueExW(key, L"ProductName", nullptr, &type, nullptr, &size);
  if (rc == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ)) {
    // Room for a terminator the stored value may lack.
    value.assign(size / sizeof(wchar_t) + 1, L'\0');
    DWORD got = size;
    rc = RegQueryValueExW(key, L"ProductName", nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &got);
    if (rc == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ)) {
      value.resize(got / sizeof(wchar_t));
      if (auto end = value.find(L'\0'); end != std::wstring::npos) value.resize(end);
    } else {
      value.clear();
    }
  }
  RegCloseKey(key);
  return Narrow(value);
}

errors::Result<std::string> Hostname() {
  wchar_t buf[256];
  DWORD n = sizeof buf / sizeof buf[0];
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, buf, &n)) return {{}, LastError("GetComputerNameEx")};
  return {Narrow(std::wstring_view(buf, n)), {}};
}

int64_t ProcessID() { return static_cast<int64_t>(GetCurrentProcessId()); }

error HideFile(const std::string& path) {
  auto [wpath, err] = Widen(path);
  if (err) return err;
  // The hidden attribute alone: read-only, archive and the like are dropped.
  if (!SetFileAttributesW(wpath.c_str(), FILE_ATTRIBUTE_HIDDEN)) return LastError("SetFileAttributes " + path);
  return {};
}

namespace {

// The security descriptor of a private file: full access for the user the
// process runs as, the system account and the administrators; nothing
// inherited from the folder (ProgramData lets every user read).
errors::Result<std::wstring> privateDescriptor() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {{}, LastError("OpenProcessToken")};
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  auto buf = std::make_unique<unsigned char[]>(size ? size : 1);
  if (!GetTokenInformation(token, TokenUser, buf.get(), size, &size)) {
    error err = LastError("GetTokenInformation");
    CloseHandle(token);
    return {{}, err};
  }
  CloseHandle(token);
  wchar_t* sid = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.get())->User.Sid, &sid)) {
    return {{}, LastError("ConvertSidToStringSid")};
  }
  std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(sid) + L")(A;;FA;;;SY)(A;;FA;;;BA)";
  LocalFree(sid);
  return {std::move(sddl), {}};
}

}  // namespace

error CreatePrivateFile(const std::string& path) {
  auto [wpath, err] = Widen(path);
  if (err) return err;
  auto [sddl, serr] = privateDescriptor();
  if (serr) return serr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr)) {
    return LastError("ConvertStringSecurityDescriptorToSecurityDescriptor");
  }
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  HANDLE h = CreateFileW(wpath.c_str(), GENERIC_WRITE, 0, &sa, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD code = GetLastError();
  LocalFree(sd);
  if (h == INVALID_HANDLE_VALUE) {
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return {};
    return SystemError("open " + path, code);
  }
  CloseHandle(h);
  return {};
}

std::string RootDir() {
  // DORVANE_ROOT moves the root as on Linux (tests, demos, a second
  // instance); the installed service has none and keeps ProgramData's.
  const std::string override = envVar(L"DORVANE_ROOT");
  if (override.empty()) return internal::pkg::servicepaths::RootDirFor("windows", envVar(L"PROGRAMDATA"));
  return internal::pkg::servicepaths::AbsoluteOnce(override);
}

}  // namespace dorvane::platform

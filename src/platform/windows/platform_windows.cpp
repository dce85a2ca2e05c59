// The operating-system facilities on Windows. Paths and texts are UTF-8 in
// the program and UTF-16 at the system calls (always the W functions).
#include <winsock2.h>
#include <windows.h>
#include <bcrypt.h>
#include <iphlpapi.h>
#include <sddl.h>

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

std::string RootDir() { return internal::pkg::servicepaths::RootDirFor("windows", envVar(L"PROGRAMDATA")); }

}  // namespace dorvane::platform

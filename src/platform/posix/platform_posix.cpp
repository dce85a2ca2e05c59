/*
 * Wraps Linux and C library calls for network interfaces, random bytes, the environment, stack
 * traces and files in the program's own result types. Calls that can fail mostly put the system's
 * error text into the returned error, while the system name falls back to an empty string. The
 * functions keep no state of their own; CaptureStack fills the frame array that DescribeFrames
 * later turns into text.
 */
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

#include "internal/pkg/servicepaths/servicepaths.hpp"
#include "platform/platform.hpp"

namespace dorvane::platform {

errors::Result<std::vector<NetInterface>> Interfaces() {
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {{}, errors::New(std::string("getifaddrs: ") + std::strerror(errno))};
  // getifaddrs lists the link-layer (AF_PACKET) entries in the kernel's
  // interface order; order them by interface index to be sure.
  std::map<unsigned, NetInterface> byIndex;
  for (auto* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET) continue;
    auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
    NetInterface ni;
    ni.name = a->ifa_name;
    bool nonzero = false;
    // The bound of 8 is the size of sll_addr, whatever length the entry reports.
    for (int i = 0; i < ll->sll_halen && i < 8; ++i) nonzero = nonzero || ll->sll_addr[i] != 0;
    // An all-zero address (loopback) is no hardware address.
    if (nonzero) ni.hardwareAddr.assign(ll->sll_addr, ll->sll_addr + std::min<int>(ll->sll_halen, 8));
    // The name and address are copied by now, so the list can be freed after the loop; a repeated
    // index keeps its first entry.
    byIndex.emplace(static_cast<unsigned>(ll->sll_ifindex), std::move(ni));
  }
  freeifaddrs(list);
  std::vector<NetInterface> out;
  for (auto& [idx, ni] : byIndex) out.push_back(std::move(ni));
  return {std::move(out), {}};
}

// getrandom may deliver fewer bytes than asked or be interrupted, so the loop goes on from got
// until n are there. After an error the buffer may be partly filled.
error SecureRandom(uint8_t* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = getrandom(buf + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return errors::New(std::string("getrandom: ") + std::strerror(errno));
    }
    got += static_cast<size_t>(r);
  }
  return {};
}

std::string OSVersionName() {
  std::ifstream in("/etc/os-release");
  if (!in) return "";
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    // 12 is the length of the prefix: PRETTY_NAME="Some Linux" leaves the quoted text, and the
    // matching quotes are then cut to give Some Linux.
    std::string v = line.substr(12);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
      v = v.substr(1, v.size() - 2);
    }
    return v;
  }
  return "";
}

int64_t ProcessID() { return static_cast<int64_t>(::getpid()); }

// An unset variable gives nullopt, one set to nothing gives an empty string; SetEnv keeps the same
// distinction and removes the variable on nullopt.
std::optional<std::string> GetEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

bool SetEnv(const std::string& name, const std::optional<std::string>& value) {
  return (value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str())) == 0;
}

std::vector<std::string> CommandLineArgs(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

int CaptureStack(void** frames, int max) { return ::backtrace(frames, max); }

std::vector<std::string> DescribeFrames(void* const* frames, int n) {
  std::vector<std::string> out;
  // Null when memory runs out; each frame is then described by its bare address.
  char** symbols = ::backtrace_symbols(frames, n);
  for (int i = 0; i < n; ++i) {
    if (symbols) {
      out.emplace_back(symbols[i]);
    } else {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%p", frames[i]);
      out.emplace_back(buf);
    }
  }
  // The array and its strings are one allocation, so a single free releases both; null is allowed.
  std::free(symbols);
  return out;
}

errors::Result<std::string> Hostname() {
  // Zeroed and passed one byte short, so the name stays terminated.
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return {{}, errors::New(std::string("gethostname: ") + std::strerror(errno))};
  return {std::string(buf), {}};
}

error HideFile(const std::string&) { return {}; }

std::string RootDir() {
  const char* override = std::getenv("DORVANE_ROOT");
  if (!override || !*override) return internal::pkg::servicepaths::RootDirFor("linux", "");
  std::string root = override;
  if (root.front() == '/') return root;
  // A relative root names a folder below the directory the program was
  // started in; the unit written by "install" needs it absolute.
  return internal::pkg::servicepaths::AbsoluteOnce(root);
}

// The file has mode 0600 from its creation, with no moment of wider access. O_EXCL makes an
// existing file fail with EEXIST, which counts as success and leaves its contents and mode as they
// were.
error CreatePrivateFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return {};
    return errors::New("open " + path + ": " + std::strerror(errno));
  }
  ::close(fd);
  return {};
}

}  // namespace dorvane::platform

// The operating-system facilities that differ between Windows and POSIX.
// One declaration here; an implementation per system under platform/<os>/.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.hpp"

namespace dorvane::platform {

struct NetInterface {
  std::string name;
  std::vector<uint8_t> hardwareAddr;  // empty when the interface has none
};

// The network interfaces in the order the operating system lists them.
errors::Result<std::vector<NetInterface>> Interfaces();

// Fills the buffer from the system's cryptographically secure random source.
error SecureRandom(uint8_t* buf, size_t n);

// The Windows product name (the distribution's name elsewhere); empty on
// any failure.
std::string OSVersionName();

// The folder below which the service keeps its files: DORVANE_ROOT when it
// is set and not empty (absolute, or relative to the folder the program
// started in), so that tests and demos do not touch the system folder; else
// on Windows the ProgramData folder (PROGRAMDATA, else "C:\ProgramData")
// joined with "Dorvane", elsewhere /var/lib/dorvane.
std::string RootDir();

// The computer's host name.
errors::Result<std::string> Hostname();

// The identifier of the running process.
int64_t ProcessID();

// Marks a file hidden. On POSIX a leading point already hides a file.
error HideFile(const std::string& path);

// Creates an empty file that only its owner may read and write, unless a
// file exists there already (its mode is left as it is). Where the system
// has no such modes it does nothing.
error CreatePrivateFile(const std::string& path);

// An environment variable of this process in UTF-8 (on Windows read in
// UTF-16, never through the ANSI code page); nullopt when it is not set.
std::optional<std::string> GetEnv(const std::string& name);

// Sets an environment variable of this process, or removes it (nullopt);
// false when the system refused.
bool SetEnv(const std::string& name, const std::optional<std::string>& value);

// The program's arguments after its name, in UTF-8: on Windows read from
// the UTF-16 command line (argv there is in the ANSI code page, which cannot
// hold every folder name).
std::vector<std::string> CommandLineArgs(int argc, char** argv);

// Up to `max` return addresses of the calling thread's stack, innermost
// first; the count taken.
int CaptureStack(void** frames, int max);

// A line per frame: the system's description of the address (module and
// symbol where it knows them).
std::vector<std::string> DescribeFrames(void* const* frames, int n);

#ifdef _WIN32
// Windows' own conversion from code page `codePage` to UTF-8, appended to
// `out`. With `strict` it fails (false, nothing appended) on a byte sequence
// the code page does not define or that `in` cuts off; otherwise the system
// puts its replacement character there. False too when the system has no
// such code page.
bool CodePageToUTF8(unsigned codePage, std::string_view in, bool strict, std::string& out);
#endif

}  // namespace dorvane::platform

namespace dorvane::platform {

// Reads one line from the console `fd` (0: standard input) with echo
// switched off, without its line break, and restores the console's settings
// afterwards (also when the program is interrupted meanwhile). Fails when
// `fd` is not a console, and with "EOF" at the end of input before any byte.
errors::Result<std::string> ReadPassword(int fd);

}  // namespace dorvane::platform

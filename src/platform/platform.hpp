// The operating-system facilities that differ between Windows and POSIX.
// One declaration here; an implementation per system under platform/<os>/.
#pragma once

#include <cstdint>
#include <string>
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

// The folder below which the service keeps its files: on Windows the
// ProgramData folder (PROGRAMDATA, else "C:\ProgramData") joined with
// "Dorvane"; elsewhere /var/lib/dorvane, or DORVANE_ROOT when it is set and
// not empty, so that tests and demos do not touch the system folder.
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

}  // namespace dorvane::platform

namespace dorvane::platform {

// Reads one line from the console `fd` (0: standard input) with echo
// switched off, without its line break, and restores the console's settings
// afterwards (also when the program is interrupted meanwhile). Fails when
// `fd` is not a console, and with "EOF" at the end of input before any byte.
errors::Result<std::string> ReadPassword(int fd);

}  // namespace dorvane::platform

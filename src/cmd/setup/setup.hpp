// The setup program: options, prompts, checks of the account and folders,
// the two logins and the writing of config.json. main.cpp only hands the
// process's arguments and standard streams to `run`.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "errors/errors.hpp"
#include "platform/service.hpp"

namespace dorvane::cmd::setup {

// The values carried from the options through every step.
struct values {
  std::string email;
  std::string password;
  std::string uploadDir;
  std::string downloadDir;
  std::string configDir;
  std::string dataDir;
  bool nonInteractive = false;
  std::string authEndpoint;
  // The password is the first line of standard input (automation that
  // keeps it out of the process list).
  bool passwordStdin = false;
};

// Reads a password from the console without echo.
using PasswordReader = std::function<errors::Result<std::string>()>;

// The program's standard streams and console.
struct console {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  PasswordReader readPassword;
  // Whether standard input is a terminal.
  bool inIsTerminal = false;
};

// The outcome of option parsing: the values, or the status the program ends
// with (0 after the help listing, 2 after a bad option).
struct flagsResult {
  values v;
  std::optional<int> exitStatus;
};

// Parses the arguments after the program name. The defaults of the folders
// are below `rootDir`. The help listing goes to `out`, option errors (with
// the listing) to `errOut`.
flagsResult parseFlags(const std::vector<std::string>& args, const std::string& rootDir, std::ostream& out,
                       std::ostream& errOut);

// The option listing: each option with its help text and default.
std::string usage(const std::string& rootDir);

// Asks for what the options left open. Fails only when the console cannot
// give the password ("Erro ao ler senha:<cause>").
errors::Result<values> collectInteractive(values v, console& c);

// The whole-text check of an e-mail address.
bool isValidEmail(const std::string& email);

// Makes every folder absolute against the working directory (an empty one
// stays empty), so that what is checked is what the service will use.
error absoluteFolders(values& v);

// The password from outside the command line, where the options left it
// open: the first line of standard input with -password-stdin, else the
// environment variable DORVANE_PASSWORD.
error passwordFromInput(values& v, console& c);

// The account's fields first, then each folder: created when missing and
// probed for writing.
error validate(const values& v);
error ensureFolderExists(const std::string& path);
error checkFolderPermissions(const std::string& path);

// The first login: tells whether the credentials are accepted.
error authenticate(const values& v, console& c);
// The second login and the writing of <dataDir>/config.json.
error saveConfig(const values& v, console& c);

// The service's name with the service manager (the service program's
// serviceConfig).
inline constexpr const char* kServiceName = "PeloraDorvane";

// After config.json is written to the packaged service's root: lets the
// service write the upload and download folders (platform::
// WriteFoldersDropIn) and tells whether a packaged unit was found, for the
// closing line that says how to start it. A failed reload of systemd is
// only reported on `c.err`.
errors::Result<bool> grantServiceFolders(const values& v, console& c, const platform::ServiceManagerPaths& paths = {});

// The error of a step after which the program ends with `Status()` without
// a failure line of its own (its output is already written).
class programEnd final : public errors::Base {
 public:
  explicit programEnd(int status) : status_(status) {}
  std::string Text() const override { return "program ends with status " + std::to_string(status_); }
  int Status() const { return status_; }

 private:
  int status_;
};

// The path of config.json in the data folder.
std::string configFilePath(const std::string& dataDir);

// Writes `content` to `path` so that a reader never sees a partial file
// (platform::AtomicFile: a temporary file beside it with `mode`, flushed,
// renamed over `path`, the folder flushed). `created` tells whether the
// failure came after the temporary file was created (the caller's texts
// tell creating from writing).
error replaceFile(const std::string& path, const std::string& content, unsigned mode, bool* created = nullptr);

// The program: returns its exit status.
int run(const std::vector<std::string>& args, console& c);

}  // namespace dorvane::cmd::setup

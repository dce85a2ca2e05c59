// The control verbs: the program's first argument acts on the installed
// service instead of running it.
#include <cstdio>

#include "cmd/program/program.hpp"

namespace dorvane::cmd::program {

namespace {

// One row of the verb table: the member function to call and the text for either outcome. failure
// is a format that takes the error as its one argument, while success is printed as it stands.
struct verbAction {
  const char* name;
  error (platform::Service::*act)();
  const char* success;
  const char* failure;
};

// Both functions below search this table, so a new row makes a verb recognised and runnable at
// once.
const verbAction kVerbs[] = {
    {"install", &platform::Service::Install, "Service installed successfully", "Failed to install service: %v"},
    {"uninstall", &platform::Service::Uninstall, "Service uninstalled successfully",
     "Failed to uninstall service: %v"},
    {"start", &platform::Service::Start, "Service started successfully", "Failed to start service: %v"},
    {"stop", &platform::Service::Stop, "Service stopped successfully", "Failed to stop service: %v"},
    {"restart", &platform::Service::Restart, "Service restarted successfully", "Failed to restart service: %v"},
};

}  // namespace

// The match is exact and case-sensitive: "start" is a verb, "Start" is not.
bool isControlVerb(const std::string& arg) {
  for (const auto& v : kVerbs) {
    if (arg == v.name) return true;
  }
  return false;
}

// Returns the exit status. The outcome goes to the service log and to out; a failure to log is
// ignored, so it cannot change the status.
int controlVerb(platform::Service& svc, platform::ServiceLogger& log, const std::string& verb, std::FILE* out) {
  for (const auto& v : kVerbs) {
    if (verb != v.name) continue;
    if (auto err = (svc.*v.act)(); err) {
      const std::string text = util::Sprintf(v.failure, err);
      (void)log.Error(text);
      std::fprintf(out, "%s\n", text.c_str());
      std::fflush(out);
      return 1;
    }
    (void)log.Info(v.success);
    std::fprintf(out, "%s\n", v.success);
    std::fflush(out);
    return 0;
  }
  // Reached only when no row has this name; nothing is printed or logged then.
  return 1;
}

}  // namespace dorvane::cmd::program

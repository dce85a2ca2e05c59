// The service manager layer: registers the program with the system's service
// manager, drives the control verbs, and runs the program as a service.
//
//   auto [svc, err] = platform::NewService(prg, platform::ServiceConfig{...});
//   auto errs = std::make_shared<platform::ErrorQueue>(5);
//   auto [log, lerr] = svc->Logger(errs);
//   svc->Install();   // or Uninstall, Start, Stop, Restart
//   svc->Run();       // calls prg.Start(), waits for the stop request, calls prg.Stop()
//
// One implementation per system: systemd on Linux (a unit file and
// systemctl), the service control manager and the event log on Windows.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "errors/errors.hpp"
#include "util/format.hpp"

namespace dorvane::platform {

struct ServiceConfig {
  std::string Name;
  std::string DisplayName;
  std::string Description;
  // Further settings by name; "WorkingDirectory" is the folder the service
  // runs in.
  std::map<std::string, std::string> Option;
};

// What the service manager layer drives.
class ServiceProgram {
 public:
  virtual ~ServiceProgram() = default;
  // Must return promptly; the work runs in tasks of its own.
  virtual error Start() = 0;
  // Returns once the program has stopped.
  virtual error Stop() = 0;
};

// A small bounded queue of errors between threads.
class ErrorQueue {
 public:
  explicit ErrorQueue(size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
  // Waits while the queue is full.
  void Send(error err) {
    std::unique_lock lock(mu_);
    notFull_.wait(lock, [&] { return items_.size() < capacity_; });
    items_.push_back(std::move(err));
    notEmpty_.notify_one();
  }
  // Waits for the next error.
  error Receive() {
    std::unique_lock lock(mu_);
    notEmpty_.wait(lock, [&] { return !items_.empty(); });
    error err = std::move(items_.front());
    items_.pop_front();
    notFull_.notify_one();
    return err;
  }

 private:
  const size_t capacity_;
  std::mutex mu_;
  std::condition_variable notEmpty_, notFull_;
  std::deque<error> items_;
};

// The service's own logger: the system log under the service manager, the
// console otherwise. Failures to write go to the error queue it was made with.
class ServiceLogger {
 public:
  virtual ~ServiceLogger() = default;
  virtual error Info(const std::string& text) = 0;
  virtual error Error(const std::string& text) = 0;

  template <class... A>
  error Errorf(std::string_view format, const A&... args) {
    return Error(util::Sprintf(format, args...));
  }
};

class Service {
 public:
  virtual ~Service() = default;
  virtual error Install() = 0;
  virtual error Uninstall() = 0;
  virtual error Start() = 0;
  virtual error Stop() = 0;
  virtual error Restart() = 0;
  // Under the service manager: registers with it and calls the program's
  // Start and Stop when told. Interactively: calls Start, waits for an
  // interrupt (Ctrl+C) or a termination request, calls Stop and returns its
  // result; returns Start's error at once when Start fails.
  virtual error Run() = 0;
  virtual errors::Result<std::shared_ptr<ServiceLogger>> Logger(std::shared_ptr<ErrorQueue> errs) = 0;
};

// The program must outlive the service object.
errors::Result<std::unique_ptr<Service>> NewService(ServiceProgram& program, const ServiceConfig& config);

#ifndef _WIN32
// A systemd unit for the service. "install" writes one for the running
// program; the Debian package ships one made by tools/dorvane-unit.
struct SystemdUnit {
  std::string Description;
  // The program the unit runs.
  std::string Executable;
  // The working directory, absolute; empty for none.
  std::string Root;
  // Also hands the root on as DORVANE_ROOT (a root chosen at installation).
  bool RootInEnvironment = false;
  // The folders the service may write; the rest of the system is read-only.
  std::vector<std::string> Writable;
  // Runs as this user without capabilities; empty: as root, with the
  // capabilities that reach the users' folders.
  std::string User;
  // The unit starts only once this path exists; empty for no condition.
  std::string ConditionPath;
};

// The unit's text. Refuses a value that could end its line and start
// another (a control character), a relative root or condition, and a user
// that is not a user name.
errors::Result<std::string> SystemdUnitText(const SystemdUnit& unit);

// The drop-in that lets the service write `folders` as well:
// "[Service]" and one ReadWritePaths per folder. Refuses a folder that is
// not absolute or holds a control character.
errors::Result<std::string> FoldersDropInText(const std::vector<std::string>& folders);
#endif

// Where the service manager keeps its units. The defaults are systemd's;
// tests name folders of their own.
struct ServiceManagerPaths {
  // The units that packages install.
  std::string PackagedUnits = "/lib/systemd/system";
  // The administrator's units and drop-ins.
  std::string LocalUnits = "/etc/systemd/system";
  // Present while systemd runs the machine.
  std::string Running = "/run/systemd/system";
};

struct FoldersDropInResult {
  // The drop-in written; empty when there was nothing to do.
  std::string Path;
  // systemctl daemon-reload failed: the drop-in counts from the next reload.
  error ReloadErr;
};

// A packaged unit is installed before config.json names any folder, so the
// folders the service writes besides its root come in a drop-in:
// <LocalUnits>/<service>.service.d/folders.conf, replaced whole. Written
// only by root and only when <PackagedUnits>/<service>.service exists (a
// unit written by "install" lists the folders itself); systemd is then told
// to reload when it runs. Nothing to do on Windows.
errors::Result<FoldersDropInResult> WriteFoldersDropIn(const std::string& service,
                                                       const std::vector<std::string>& folders,
                                                       const ServiceManagerPaths& paths = {});

}  // namespace dorvane::platform

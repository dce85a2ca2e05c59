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

}  // namespace dorvane::platform

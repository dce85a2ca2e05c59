// The service manager layer on Linux: a systemd unit and systemctl.
//
// The unit folder is /etc/systemd/system unless DORVANE_SYSTEMD_UNIT_DIR
// names another; systemctl is found on PATH. Both can so be replaced where no
// systemd runs (tests, containers).
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "platform/service.hpp"

extern char** environ;

namespace dorvane::platform {

namespace fs = std::filesystem;

namespace {

std::string envOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

std::string trimmed(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

// Runs the program found on PATH with the arguments and waits for it; a
// failure carries the command, its exit status and what it printed.
error runCommand(const std::vector<std::string>& argv) {
  std::string cmd;
  for (const auto& a : argv) cmd += (cmd.empty() ? "" : " ") + a;

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errors::Errorf("%s: %s", cmd, std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return errors::Errorf("%s: %s", cmd, std::strerror(rc));
  }

  std::string output;
  std::array<char, 4096> buf;
  for (;;) {
    ssize_t n = ::read(fds[0], buf.data(), buf.size());
    if (n > 0) {
      // Enough to say what went wrong; the rest is drained unread.
      if (output.size() < 2048) output.append(buf.data(), static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  ::close(fds[0]);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return errors::Errorf("%s: %s", cmd, std::strerror(errno));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  std::string how = WIFEXITED(status) ? util::Sprintf("exit status %d", WEXITSTATUS(status))
                                      : util::Sprintf("killed by signal %d", WTERMSIG(status));
  output = trimmed(output);
  return output.empty() ? errors::Errorf("%s: %s", cmd, how) : errors::Errorf("%s: %s: %s", cmd, how, output);
}

// A value of a unit setting: systemd reads "%" as a specifier and splits
// command lines at blanks unless quoted.
std::string unitEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

std::string unitQuote(const std::string& s) {
  std::string out = "\"";
  for (char c : unitEscape(s)) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string executablePath() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

// The self-pipe that the signal handler writes to, so that Run can wait
// for a stop request in an ordinary read.
int signalPipe[2] = {-1, -1};

extern "C" void onStopSignal(int) {
  int saved = errno;
  char b = 1;
  (void)!::write(signalPipe[1], &b, 1);
  errno = saved;
}

error openSignalPipe() {
  static std::once_flag once;
  static int openErr = 0;
  std::call_once(once, [] {
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) openErr = errno;
  });
  if (openErr != 0) return errors::Errorf("signal pipe: %s", std::strerror(openErr));
  // A request left over from an earlier run does not count.
  char buf[64];
  while (::read(signalPipe[0], buf, sizeof buf) > 0) {
  }
  return {};
}

void waitForStopSignal() {
  for (;;) {
    pollfd p{signalPipe[0], POLLIN, 0};
    int rc = ::poll(&p, 1, -1);
    if (rc < 0 && errno == EINTR) continue;
    char b;
    if (rc > 0 && ::read(signalPipe[0], &b, 1) == 1) return;
    if (rc < 0) return;  // cannot wait: stop rather than hang
  }
}

class stderrLogger final : public ServiceLogger {
 public:
  explicit stderrLogger(std::shared_ptr<ErrorQueue> errs)
      // journald reads a "<n>" prefix as the line's priority.
      : errs_(std::move(errs)), journal_(std::getenv("JOURNAL_STREAM") != nullptr) {}

  error Info(const std::string& text) override { return write(journal_ ? "<6>" : "", text); }
  error Error(const std::string& text) override { return write(journal_ ? "<3>" : "", text); }

 private:
  error write(const char* prefix, const std::string& text) {
    std::string line = prefix + text + "\n";
    size_t done = 0;
    while (done < line.size()) {
      ssize_t n = ::write(2, line.data() + done, line.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error err = errors::Errorf("write service log: %s", std::strerror(errno));
        if (errs_) errs_->Send(err);
        return err;
      }
      done += static_cast<size_t>(n);
    }
    return {};
  }

  std::shared_ptr<ErrorQueue> errs_;
  bool journal_;
};

class systemdService final : public Service {
 public:
  systemdService(ServiceProgram& program, ServiceConfig config)
      : program_(program),
        config_(std::move(config)),
        unitDir_(envOr("DORVANE_SYSTEMD_UNIT_DIR", "/etc/systemd/system")) {}

  error Install() override {
    const std::string path = unitPath();
    std::error_code ec;
    if (fs::exists(path, ec)) return errors::Errorf("service %s is already installed (%s)", config_.Name, path);
    const std::string exe = executablePath();
    if (exe.empty()) return errors::New("cannot find the path of the running program");

    const std::string tmp = path + ".tmp";
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out << unitText(exe);
      out.flush();
      if (!out) {
        fs::remove(tmp, ec);
        return errors::Errorf("write %s: %s", path, std::strerror(errno));
      }
    }
    fs::permissions(tmp, fs::perms(0644), ec);
    fs::rename(tmp, path, ec);
    if (ec) {
      fs::remove(tmp, ec);
      return errors::Errorf("write %s: %s", path, ec.message());
    }
    error err = systemctl({"daemon-reload"});
    if (!err) err = systemctl({"enable", unitName()});
    if (err) {
      // Half an installation would only refuse the next attempt.
      fs::remove(path, ec);
      (void)systemctl({"daemon-reload"});
    }
    return err;
  }

  error Uninstall() override {
    const std::string path = unitPath();
    std::error_code ec;
    if (!fs::exists(path, ec)) return errors::Errorf("service %s is not installed", config_.Name);
    if (auto err = systemctl({"disable", unitName()}); err) return err;
    if (!fs::remove(path, ec) || ec) return errors::Errorf("remove %s: %s", path, ec.message());
    return systemctl({"daemon-reload"});
  }

  error Start() override { return systemctl({"start", unitName()}); }
  error Stop() override { return systemctl({"stop", unitName()}); }
  error Restart() override { return systemctl({"restart", unitName()}); }

  error Run() override {
    if (auto err = openSignalPipe(); err) return err;
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    struct sigaction oldInt {}, oldTerm {};
    ::sigaction(SIGINT, &sa, &oldInt);
    ::sigaction(SIGTERM, &sa, &oldTerm);
    auto restore = [&] {
      ::sigaction(SIGINT, &oldInt, nullptr);
      ::sigaction(SIGTERM, &oldTerm, nullptr);
    };

    if (auto err = program_.Start(); err) {
      restore();
      return err;
    }
    waitForStopSignal();
    error err = program_.Stop();
    restore();
    return err;
  }

  errors::Result<std::shared_ptr<ServiceLogger>> Logger(std::shared_ptr<ErrorQueue> errs) override {
    return {std::make_shared<stderrLogger>(std::move(errs)), {}};
  }

 private:
  std::string unitName() const { return config_.Name + ".service"; }
  std::string unitPath() const { return (fs::path(unitDir_) / unitName()).string(); }

  std::string unitText(const std::string& exe) const {
    std::string t;
    t += "[Unit]\n";
    t += "Description=" + unitEscape(config_.Description.empty() ? config_.DisplayName : config_.Description) + "\n";
    t += "After=network-online.target\n";
    t += "Wants=network-online.target\n\n";
    t += "[Service]\n";
    t += "Type=simple\n";
    if (auto it = config_.Option.find("WorkingDirectory"); it != config_.Option.end() && !it->second.empty()) {
      t += "WorkingDirectory=" + unitEscape(it->second) + "\n";
    }
    // A root folder chosen at installation stays the service's root.
    if (const char* root = std::getenv("DORVANE_ROOT"); root && *root) {
      t += "Environment=" + unitQuote(std::string("DORVANE_ROOT=") + root) + "\n";
    }
    t += "ExecStart=" + unitQuote(exe) + "\n";
    t += "Restart=on-failure\n";
    t += "RestartSec=10s\n";
    t += "TimeoutStopSec=30s\n\n";
    t += "[Install]\n";
    t += "WantedBy=multi-user.target\n";
    return t;
  }

  error systemctl(std::vector<std::string> args) {
    args.insert(args.begin(), "systemctl");
    return runCommand(args);
  }

  ServiceProgram& program_;
  ServiceConfig config_;
  std::string unitDir_;
};

}  // namespace

errors::Result<std::unique_ptr<Service>> NewService(ServiceProgram& program, const ServiceConfig& config) {
  if (config.Name.empty()) return {nullptr, errors::New("no service name")};
  return {std::make_unique<systemdService>(program, config), {}};
}

}  // namespace dorvane::platform

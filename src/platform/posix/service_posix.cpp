// The service manager layer on Linux: a systemd unit and systemctl.
//
// The unit folder is /etc/systemd/system unless DORVANE_SYSTEMD_UNIT_DIR
// names another; systemctl is found on PATH. Both can so be replaced where no
// systemd runs (tests, containers).
//
// The unit confines the service to what it needs: the system read-only but
// for the root directory and the folders named in its config.json at
// installation, no devices, no kernel settings, Internet, local and netlink
// sockets only (netlink lists the hardware addresses), the system-service
// calls, and as root only the capabilities that reach the users' folders.
// DORVANE_SERVICE_USER runs it as that user instead, without capabilities.
// The Debian package ships the same unit; being installed before any
// config.json, it gets the folders from a drop-in that dorvane-setup writes.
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
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/pkg/servicepaths/servicepaths.hpp"
#include "platform/file.hpp"
#include "platform/platform.hpp"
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

// A value with a control character could start a new unit line.
error checkUnitValue(const char* what, const std::string& value) {
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7f) return errors::Errorf("%s holds a control character: %q", what, value);
  }
  return {};
}

// "-": a folder missing at start does not keep the service from running.
std::string readWriteLine(const std::string& folder) { return "ReadWritePaths=" + unitQuote("-" + folder) + "\n"; }

bool validUserName(const std::string& name) {
  if (name.empty() || name.size() > 32 || name[0] == '-' || name[0] == '.') return false;
  for (unsigned char c : name) {
    if (!std::isalnum(c) && c != '_' && c != '-' && c != '.') return false;
  }
  return true;
}

// The folders the service writes besides its root: the upload folders (a
// marker beside each document) and the download folder, as config.json
// names them now; relative ones are below the root, where the service runs.
std::vector<std::string> configuredFolders(const std::string& root) {
  std::vector<std::string> out;
  auto [text, err] = ReadAll((fs::path(root) / "config.json").string(), 16 << 20);
  if (err) return out;
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return out;
  auto add = [&](const nlohmann::json& v) {
    if (!v.is_string() || v.get<std::string>().empty()) return;
    out.push_back(internal::pkg::servicepaths::AbsoluteFrom(root, v.get<std::string>()));
  };
  if (auto u = j.find("Upload"); u != j.end() && u->is_object()) {
    if (auto f = u->find("Folders"); f != u->end() && f->is_array()) {
      for (const auto& v : *f) add(v);
    }
  }
  if (auto d = j.find("Download"); d != j.end() && d->is_object()) {
    if (auto f = d->find("Folder"); f != d->end()) add(*f);
  }
  return out;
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
    if (auto [st, serr] = Lstat(path); !serr) {
      return errors::Errorf("service %s is already installed (%s)", config_.Name, path);
    }
    const std::string exe = executablePath();
    if (exe.empty()) return errors::New("cannot find the path of the running program");
    auto [text, terr] = unitText(exe);
    if (terr) return terr;
    if (auto err = ReplaceFile(path, text, 0644); err) return errors::Errorf("write %s: %v", path, err);
    error err = systemctl({"daemon-reload"});
    if (!err) err = systemctl({"enable", unitName()});
    if (err) {
      // Half an installation would only refuse the next attempt.
      (void)RemoveFile(path);
      (void)systemctl({"daemon-reload"});
    }
    return err;
  }

  error Uninstall() override {
    const std::string path = unitPath();
    if (auto [st, serr] = Lstat(path); serr) return errors::Errorf("service %s is not installed", config_.Name);
    if (auto err = systemctl({"disable", unitName()}); err) return err;
    if (auto err = RemoveFile(path); err) return err;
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

  errors::Result<std::string> unitText(const std::string& exe) const {
    SystemdUnit unit;
    unit.Description = config_.Description.empty() ? config_.DisplayName : config_.Description;
    unit.Executable = exe;
    if (auto it = config_.Option.find("WorkingDirectory"); it != config_.Option.end()) unit.Root = it->second;
    if (const char* userEnv = std::getenv("DORVANE_SERVICE_USER")) unit.User = userEnv;
    if (!unit.User.empty() && !validUserName(unit.User)) {
      return {{}, errors::Errorf("DORVANE_SERVICE_USER: %q is not a user name", unit.User)};
    }
    // A root folder chosen at installation stays the service's root.
    const char* env = std::getenv("DORVANE_ROOT");
    unit.RootInEnvironment = env && *env;
    if (!unit.Root.empty() && unit.Root.front() == '/') {
      unit.Writable.push_back(unit.Root);
      for (auto& f : configuredFolders(unit.Root)) unit.Writable.push_back(std::move(f));
    }
    return SystemdUnitText(unit);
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

errors::Result<std::string> SystemdUnitText(const SystemdUnit& unit) {
  const std::string& root = unit.Root;
  if (!unit.User.empty() && !validUserName(unit.User)) {
    return {{}, errors::Errorf("%q is not a user name", unit.User)};
  }
  // systemd refuses a relative working directory and would not start the
  // unit; say so now rather than report an installation that cannot run.
  if (!root.empty() && root.front() != '/') {
    return {{}, errors::Errorf("the root directory %q is not an absolute path", root)};
  }
  // A relative condition path makes systemd refuse the unit.
  if (!unit.ConditionPath.empty() && unit.ConditionPath.front() != '/') {
    return {{}, errors::Errorf("the condition path %q is not an absolute path", unit.ConditionPath)};
  }
  for (const auto& [what, value] : {std::pair<const char*, const std::string&>{"the program's path", unit.Executable},
                                    {"the root directory", root},
                                    {"the condition path", unit.ConditionPath}}) {
    if (auto err = checkUnitValue(what, value); err) return {{}, err};
  }
  for (const auto& w : unit.Writable) {
    if (auto err = checkUnitValue("a folder of config.json", w); err) return {{}, err};
  }

  std::string t;
  t += "[Unit]\n";
  t += "Description=" + unitEscape(unit.Description) + "\n";
  t += "After=network-online.target\n";
  t += "Wants=network-online.target\n";
  // A unit enabled before its configuration exists is skipped, not failed.
  if (!unit.ConditionPath.empty()) t += "ConditionPathExists=" + unitEscape(unit.ConditionPath) + "\n";
  // Failures that need a person (no config.json, a folder it cannot
  // write) stop being retried after a few attempts.
  t += "StartLimitIntervalSec=10min\n";
  t += "StartLimitBurst=5\n\n";
  t += "[Service]\n";
  t += "Type=simple\n";
  if (!root.empty()) t += "WorkingDirectory=" + unitEscape(root) + "\n";
  if (unit.RootInEnvironment && !root.empty()) {
    t += "Environment=" + unitQuote("DORVANE_ROOT=" + root) + "\n";
  }
  t += "ExecStart=" + unitQuote(unit.Executable) + "\n";
  t += "Restart=on-failure\n";
  t += "RestartSec=10s\n";
  t += "TimeoutStopSec=30s\n";
  if (!unit.User.empty()) {
    t += "User=" + unit.User + "\n";
    t += "CapabilityBoundingSet=\n";
  } else {
    // Root reads and writes the users' folders whatever their modes.
    t += "CapabilityBoundingSet=CAP_DAC_OVERRIDE CAP_DAC_READ_SEARCH\n";
  }
  t += "AmbientCapabilities=\n";
  t += "NoNewPrivileges=yes\n";
  // Documents and logs are not for every user; a shared group may read.
  t += "UMask=0027\n";
  t += "ProtectSystem=strict\n";
  for (const auto& w : unit.Writable) t += readWriteLine(w);
  t += "ProtectHome=read-only\n";
  t += "PrivateTmp=yes\n";
  t += "PrivateDevices=yes\n";
  t += "PrivateMounts=yes\n";
  t += "ProtectKernelTunables=yes\n";
  t += "ProtectKernelModules=yes\n";
  t += "ProtectKernelLogs=yes\n";
  t += "ProtectControlGroups=yes\n";
  t += "ProtectClock=yes\n";
  t += "ProtectHostname=yes\n";
  t += "ProtectProc=invisible\n";
  t += "ProcSubset=pid\n";
  t += "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX AF_NETLINK\n";
  t += "RestrictNamespaces=yes\n";
  t += "RestrictRealtime=yes\n";
  t += "RestrictSUIDSGID=yes\n";
  t += "LockPersonality=yes\n";
  t += "MemoryDenyWriteExecute=yes\n";
  t += "RemoveIPC=yes\n";
  t += "SystemCallArchitectures=native\n";
  t += "SystemCallFilter=@system-service\n";
  t += "SystemCallFilter=~@privileged @resources\n";
  t += "SystemCallErrorNumber=EPERM\n\n";
  t += "[Install]\n";
  t += "WantedBy=multi-user.target\n";
  return {std::move(t), {}};
}

errors::Result<std::string> FoldersDropInText(const std::vector<std::string>& folders) {
  std::string t = "# Written by dorvane-setup: the folders of config.json, which the service writes.\n[Service]\n";
  for (const auto& f : folders) {
    if (auto err = checkUnitValue("a folder of config.json", f); err) return {{}, err};
    // systemd ignores a relative entry, and the service could not write there.
    if (f.empty() || f.front() != '/') return {{}, errors::Errorf("the folder %q is not an absolute path", f)};
    t += readWriteLine(f);
  }
  return {std::move(t), {}};
}

errors::Result<FoldersDropInResult> WriteFoldersDropIn(const std::string& service,
                                                       const std::vector<std::string>& folders,
                                                       const ServiceManagerPaths& paths) {
  FoldersDropInResult out;
  if (::geteuid() != 0) return {out, {}};
  const std::string unitName = service + ".service";
  if (auto [st, err] = Stat((fs::path(paths.PackagedUnits) / unitName).string()); err) return {out, {}};
  auto [text, terr] = FoldersDropInText(folders);
  if (terr) return {out, terr};
  const std::string dir = (fs::path(paths.LocalUnits) / (unitName + ".d")).string();
  if (auto err = MkdirAll(dir, 0755, paths.LocalUnits); err) return {out, errors::Errorf("create %s: %v", dir, err)};
  const std::string path = (fs::path(dir) / "folders.conf").string();
  if (auto err = ReplaceFile(path, text, 0644); err) return {out, errors::Errorf("write %s: %v", path, err)};
  out.Path = path;
  if (auto [st, err] = Stat(paths.Running); !err) out.ReloadErr = runCommand({"systemctl", "daemon-reload"});
  return {out, {}};
}

errors::Result<std::unique_ptr<Service>> NewService(ServiceProgram& program, const ServiceConfig& config) {
  if (config.Name.empty()) return {nullptr, errors::New("no service name")};
  return {std::make_unique<systemdService>(program, config), {}};
}

}  // namespace dorvane::platform

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "cmd/program/program.hpp"
#include "cmd/setup/setup.hpp"
#include "internal/pkg/servicepaths/servicepaths.hpp"
#include "platform/service.hpp"
#include "support/temp_dir.hpp"

namespace dorvane::platform {
namespace {

namespace fs = std::filesystem;
using dorvane::testing::ReadAll;
using dorvane::testing::TempDir;

// A program that notes the calls of the service layer.
class notingProgram final : public ServiceProgram {
 public:
  error startErr;
  std::atomic<int> starts{0}, stops{0};
  error Start() override {
    ++starts;
    return startErr;
  }
  error Stop() override {
    ++stops;
    return {};
  }
};

// systemd where none runs: a unit folder of our own and a systemctl on PATH
// that records its arguments and fails "stop" as systemctl does for a unit
// that is not loaded.
class SystemdServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp.Join("bin"));
    fs::create_directories(tmp.Join("units"));
    const std::string script = tmp.Write("bin/systemctl",
                                         "#!/bin/sh\n"
                                         "echo \"$*\" >> \"" + tmp.Join("calls") + "\"\n"
                                         "if [ \"$1\" = daemon-reload ] && [ -n \"$FAIL_RELOAD\" ]; then\n"
                                         "  echo \"Failed to reload daemon: Access denied\" >&2\n"
                                         "  exit 1\n"
                                         "fi\n"
                                         "if [ \"$1\" = stop ]; then\n"
                                         "  echo \"Failed to stop $2: Unit $2 not loaded.\" >&2\n"
                                         "  exit 5\n"
                                         "fi\n");
    fs::permissions(script, fs::perms(0755));
    oldPath = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (tmp.Join("bin") + ":" + oldPath).c_str(), 1);
    setenv("DORVANE_SYSTEMD_UNIT_DIR", tmp.Join("units").c_str(), 1);
    setenv("DORVANE_ROOT", tmp.Join("root").c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", oldPath.c_str(), 1);
    unsetenv("DORVANE_SYSTEMD_UNIT_DIR");
    unsetenv("DORVANE_ROOT");
    unsetenv("DORVANE_SERVICE_USER");
    unsetenv("FAIL_RELOAD");
  }

  // Installs with the service configuration for `root` and returns the
  // unit's text (empty when the installation failed; `printed` gets what
  // the verb printed).
  std::string install(const std::string& root, std::string* printed = nullptr) {
    auto [svc, err] = NewService(prg, cmd::program::serviceConfig(root));
    if (err) return "";
    auto [log, lerr] = svc->Logger(nullptr);
    auto [status, out] = verb(*svc, *log, "install");
    if (printed) *printed = out;
    calls();
    const std::string unit = tmp.Join("units/PeloraDorvane.service");
    std::string text = status == 0 ? ReadAll(unit) : "";
    fs::remove(unit);
    return text;
  }

  // The exit status and output of a command run by the shell.
  static std::pair<int, std::string> shell(const std::string& cmd) {
    std::string out;
    std::FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return {-1, ""};
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    int status = ::pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
  }

  // The exit status and what the verb printed on standard output.
  std::pair<int, std::string> verb(Service& svc, ServiceLogger& log, const std::string& v) {
    std::FILE* out = std::tmpfile();
    int status = cmd::program::controlVerb(svc, log, v, out);
    std::rewind(out);
    std::string text;
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, out)) text.append(buf, n);
    std::fclose(out);
    return {status, text};
  }
  std::string calls() {
    std::string c = ReadAll(tmp.Join("calls"));
    fs::remove(tmp.Join("calls"));
    return c;
  }

  TempDir tmp;
  std::string oldPath;
  notingProgram prg;
};

TEST_F(SystemdServiceTest, ControlVerbsThroughSystemctl) {
  auto [svc, err] = NewService(prg, cmd::program::serviceConfig(tmp.Join("root")));
  ASSERT_FALSE(err);
  auto [log, lerr] = svc->Logger(nullptr);
  ASSERT_FALSE(lerr);
  const std::string unit = tmp.Join("units/PeloraDorvane.service");

  EXPECT_EQ(verb(*svc, *log, "install"), std::make_pair(0, std::string("Service installed successfully\n")));
  EXPECT_EQ(calls(), "daemon-reload\nenable PeloraDorvane.service\n");
  const std::string text = ReadAll(unit);
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  for (const std::string& line : std::vector<std::string>{
           "Description=Pelora Dorvane service for file synchronization and processing\n",
        "WorkingDirectory=" + tmp.Join("root") + "\n", "ExecStart=\"" + exe + "\"\n",
        "Environment=\"DORVANE_ROOT=" + tmp.Join("root") + "\"\n", "Restart=on-failure\n",
        "WantedBy=multi-user.target\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "in\n" << text;
  }

  auto again = verb(*svc, *log, "install");
  EXPECT_EQ(again.first, 1);
  EXPECT_EQ(again.second, "Failed to install service: service PeloraDorvane is already installed (" + unit + ")\n");

  struct Case {
    std::string verb;
    int status;
    std::string printed;
    std::string called;
  } cases[] = {
      {"start", 0, "Service started successfully\n", "start PeloraDorvane.service\n"},
      {"restart", 0, "Service restarted successfully\n", "restart PeloraDorvane.service\n"},
      {"stop", 1,
       "Failed to stop service: systemctl stop PeloraDorvane.service: exit status 5: Failed to stop "
       "PeloraDorvane.service: Unit PeloraDorvane.service not loaded.\n",
       "stop PeloraDorvane.service\n"},
      {"uninstall", 0, "Service uninstalled successfully\n", "disable PeloraDorvane.service\ndaemon-reload\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verb(*svc, *log, c.verb), std::make_pair(c.status, c.printed)) << c.verb;
    EXPECT_EQ(calls(), c.called) << c.verb;
  }
  EXPECT_FALSE(fs::exists(unit));
  EXPECT_EQ(verb(*svc, *log, "uninstall").second, "Failed to uninstall service: service PeloraDorvane is not installed\n");

  // Without systemctl the failure says so.
  setenv("PATH", tmp.Join("nothing").c_str(), 1);
  auto missing = verb(*svc, *log, "start");
  EXPECT_EQ(missing.first, 1);
  EXPECT_EQ(missing.second, "Failed to start service: systemctl start PeloraDorvane.service: No such file or directory\n");
}

// A relative DORVANE_ROOT is made absolute where "install" ran: systemd
// refuses a relative WorkingDirectory, and the environment it passes on
// would name another folder once the service is in its root.
TEST_F(SystemdServiceTest, ARelativeRootIsInstalledAbsolute) {
  const fs::path before = fs::current_path();
  fs::current_path(tmp.Path());
  const std::string rel = "root-" + std::to_string(::getpid());
  setenv("DORVANE_ROOT", rel.c_str(), 1);
  const std::string root = internal::pkg::servicepaths::RootDir();
  const std::string text = install(root);
  fs::current_path(before);
  const std::string abs = (fs::path(tmp.Path()) / rel).string();
  EXPECT_NE(text.find("WorkingDirectory=" + abs + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Environment=\"DORVANE_ROOT=" + abs + "\"\n"), std::string::npos) << text;
}

// The unit confines the service: the system read-only but for the root and
// the folders of config.json, few capabilities, a start limit; measured with
// systemd's own analysis when it is installed.
TEST_F(SystemdServiceTest, TheUnitIsHardened) {
  const std::string root = tmp.Join("root");
  fs::create_directories(root);
  tmp.Write("root/config.json",
            R"({"Upload": {"Folders": ["/srv/notas saida", "rel/up"]}, "Download": {"Folder": "/srv/100%/in"}})");
  std::string text = install(root);
  for (const std::string& line : std::vector<std::string>{
           "StartLimitIntervalSec=10min\n", "StartLimitBurst=5\n", "Restart=on-failure\n", "NoNewPrivileges=yes\n",
           "ProtectSystem=strict\n", "ReadWritePaths=\"-" + root + "\"\n", "ReadWritePaths=\"-/srv/notas saida\"\n",
           "ReadWritePaths=\"-" + root + "/rel/up\"\n", "ReadWritePaths=\"-/srv/100%%/in\"\n",
           "ProtectHome=read-only\n", "PrivateTmp=yes\n", "PrivateDevices=yes\n",
           "CapabilityBoundingSet=CAP_DAC_OVERRIDE CAP_DAC_READ_SEARCH\n",
           "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX AF_NETLINK\n", "SystemCallFilter=@system-service\n",
           "UMask=0027\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "in\n" << text;
  }
  // The start limit belongs to [Unit], where systemd reads it.
  EXPECT_LT(text.find("StartLimitBurst="), text.find("[Service]"));
  EXPECT_EQ(text.find("User="), std::string::npos);

  setenv("DORVANE_SERVICE_USER", "dorvane", 1);
  text = install(root);
  EXPECT_NE(text.find("User=dorvane\nCapabilityBoundingSet=\n"), std::string::npos) << text;

  // Nothing from outside may add a line to the unit.
  std::string printed;
  setenv("DORVANE_SERVICE_USER", "root\nExecStartPre=/bin/sh", 1);
  EXPECT_EQ(install(root, &printed), "");
  EXPECT_EQ(printed.rfind("Failed to install service: DORVANE_SERVICE_USER: ", 0), 0u) << printed;
  unsetenv("DORVANE_SERVICE_USER");
  tmp.Write("root/config.json", "{\"Download\": {\"Folder\": \"/srv/in\\nExecStartPre=/bin/sh\"}}");
  EXPECT_EQ(install(root, &printed), "");
  EXPECT_EQ(printed.rfind("Failed to install service: a folder of config.json holds a control character", 0), 0u)
      << printed;
  fs::remove(tmp.Join("root/config.json"));

  if (shell("command -v systemd-analyze").first != 0) GTEST_SKIP() << "systemd-analyze is not installed";
  const std::string unit = tmp.Join("units/PeloraDorvane.service");
  for (const char* user : {"", "dorvane"}) {
    if (*user) setenv("DORVANE_SERVICE_USER", user, 1);
    text = install(root);
    std::ofstream(unit) << text;
    // Exposure 5.0 or lower on systemd's scale of 0 to 10.
    auto [status, out] = shell("systemd-analyze security --offline=true --threshold=50 '" + unit + "'");
    EXPECT_EQ(status, 0) << user << "\n" << out;
    auto [vstatus, vout] = shell("systemd-analyze verify '" + unit + "'");
    EXPECT_EQ(vstatus, 0) << vout;
    EXPECT_EQ(vout, "") << user;
    fs::remove(unit);
  }
}

// The packaged unit (tools/dorvane-unit) is the installed one plus a start
// condition in [Unit]; systemd accepts it as it accepts the other.
TEST_F(SystemdServiceTest, ThePackagedUnitIsTheInstalledOneWithAStartCondition) {
  const std::string root = tmp.Join("root");
  fs::create_directories(root);
  unsetenv("DORVANE_ROOT");
  const std::string installed = install(root);
  ASSERT_NE(installed, "");
  SystemdUnit unit;
  unit.Description = cmd::program::serviceConfig(root).Description;
  unit.Executable = fs::read_symlink("/proc/self/exe").string();
  unit.Root = root;
  unit.Writable = {root};
  unit.ConditionPath = root + "/config.json";
  auto [text, err] = SystemdUnitText(unit);
  ASSERT_FALSE(err) << err.Error();
  const std::string condition = "ConditionPathExists=" + root + "/config.json\n";
  const size_t at = text.find(condition);
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_LT(at, text.find("[Service]"));
  EXPECT_EQ(std::string(text).erase(at, condition.size()), installed);

  struct Case {
    std::string condition;
    std::string refusal;
  } refused[] = {
      {"config.json", "the condition path \"config.json\" is not an absolute path"},
      {root + "/config.json\nExecStartPre=/bin/sh", "the condition path holds a control character"},
  };
  for (const auto& c : refused) {
    unit.ConditionPath = c.condition;
    auto [t, e] = SystemdUnitText(unit);
    ASSERT_TRUE(e) << c.condition;
    EXPECT_EQ(e.Error().rfind(c.refusal, 0), 0u) << e.Error();
    EXPECT_EQ(t, "");
  }

  if (shell("command -v systemd-analyze").first != 0) GTEST_SKIP() << "systemd-analyze is not installed";
  const std::string file = tmp.Join("units/PeloraDorvane.service");
  std::ofstream(file) << text;
  auto [vstatus, vout] = shell("systemd-analyze verify '" + file + "'");
  EXPECT_EQ(vstatus, 0) << vout;
  EXPECT_EQ(vout, "");

  // With setup's drop-in beside it, awkward folders and all: systemd names
  // every line it ignores.
  auto [dropIn, derr] = FoldersDropInText({"/srv/notas saida", "/srv/100%/in", "/srv/a \"b\"\\c"});
  ASSERT_FALSE(derr) << derr.Error();
  fs::create_directories(tmp.Join("units/PeloraDorvane.service.d"));
  std::ofstream(tmp.Join("units/PeloraDorvane.service.d/folders.conf")) << dropIn;
  std::tie(vstatus, vout) =
      shell("SYSTEMD_UNIT_PATH='" + tmp.Join("units") + ":' systemd-analyze verify '" + file + "'");
  EXPECT_EQ(vstatus, 0) << vout;
  EXPECT_EQ(vout, "");
}

const std::string kDropInHead =
    "# Written by dorvane-setup: the folders of config.json, which the service writes.\n[Service]\n";

// The drop-in of the folders: the same quoting and refusals as the unit.
TEST(FoldersDropInText, QuotesEachFolderAndRefusesWhatCouldAddALine) {
  const std::string& head = kDropInHead;
  struct Case {
    std::vector<std::string> folders;
    std::string text;     // when accepted
    std::string refusal;  // the error's start otherwise
  } cases[] = {
      {{}, head, ""},
      {{"/srv/notas saida", "/srv/100%/in"},
       head + "ReadWritePaths=\"-/srv/notas saida\"\nReadWritePaths=\"-/srv/100%%/in\"\n", ""},
      {{"/srv/a \"b\"\\c"}, head + "ReadWritePaths=\"-/srv/a \\\"b\\\"\\\\c\"\n", ""},
      {{"/srv/in", "rel/up"}, "", "the folder \"rel/up\" is not an absolute path"},
      {{"/srv/in\nExecStartPre=/bin/sh"}, "", "a folder of config.json holds a control character"},
      {{"/srv/in\x7f"}, "", "a folder of config.json holds a control character"},
  };
  for (const auto& c : cases) {
    auto [text, err] = FoldersDropInText(c.folders);
    if (c.refusal.empty()) {
      EXPECT_FALSE(err) << err.Error();
      EXPECT_EQ(text, c.text);
    } else {
      ASSERT_TRUE(err) << text;
      EXPECT_EQ(err.Error().rfind(c.refusal, 0), 0u) << err.Error();
    }
  }
}

// Setup after config.json: the drop-in appears only beside a packaged unit
// and for the packaged service's root, replaces the one before, and a
// failed reload of systemd is only a warning.
TEST_F(SystemdServiceTest, SetupGrantsTheFoldersToAPackagedUnit) {
  if (::geteuid() != 0) GTEST_SKIP() << "the drop-in is written by root only";
  EXPECT_EQ(std::string(cmd::setup::kServiceName), cmd::program::serviceConfig("").Name);
  ServiceManagerPaths paths{tmp.Join("lib"), tmp.Join("etc"), tmp.Join("run")};
  const std::string dropIn = tmp.Join("etc/PeloraDorvane.service.d/folders.conf");
  cmd::setup::values v;
  v.dataDir = "/var/lib/dorvane";
  v.uploadDir = "/srv/notas saida";
  v.downloadDir = "/srv/entrada";

  struct Outcome {
    bool packaged;
    std::string out, err, calls;
  };
  auto grant = [&](const cmd::setup::values& v) {
    std::istringstream in;
    std::ostringstream out, err;
    cmd::setup::console c{in, out, err, {}, false};
    auto [packaged, gerr] = cmd::setup::grantServiceFolders(v, c, paths);
    EXPECT_FALSE(gerr) << gerr.Error();
    return Outcome{packaged, out.str(), err.str(), calls()};
  };

  // No packaged unit: nothing to do.
  Outcome o = grant(v);
  EXPECT_FALSE(o.packaged);
  EXPECT_EQ(o.out + o.err + o.calls, "");
  EXPECT_FALSE(fs::exists(tmp.Join("etc")));

  fs::create_directories(tmp.Join("lib"));
  tmp.Write("lib/PeloraDorvane.service", "[Unit]\n");
  // A config.json elsewhere is not the packaged service's.
  cmd::setup::values elsewhere = v;
  elsewhere.dataDir = tmp.Join("data");
  o = grant(elsewhere);
  EXPECT_FALSE(o.packaged);
  EXPECT_FALSE(fs::exists(dropIn));

  // systemd not running: written, no reload.
  o = grant(v);
  EXPECT_TRUE(o.packaged);
  EXPECT_EQ(o.out, "✓ Pastas liberadas para o serviço em: " + dropIn + "\n");
  EXPECT_EQ(o.err + o.calls, "");
  EXPECT_EQ(ReadAll(dropIn), kDropInHead + "ReadWritePaths=\"-/srv/notas saida\"\nReadWritePaths=\"-/srv/entrada\"\n");
  EXPECT_EQ(fs::status(dropIn).permissions() & fs::perms::all, fs::perms(0644));

  // systemd running: reloaded; then a failing reload is a warning only.
  fs::create_directories(tmp.Join("run"));
  v.uploadDir = "/srv/outra";
  o = grant(v);
  EXPECT_TRUE(o.packaged);
  EXPECT_EQ(o.calls, "daemon-reload\n");
  EXPECT_EQ(ReadAll(dropIn), kDropInHead + "ReadWritePaths=\"-/srv/outra\"\nReadWritePaths=\"-/srv/entrada\"\n");
  setenv("FAIL_RELOAD", "1", 1);
  o = grant(v);
  EXPECT_TRUE(o.packaged);
  EXPECT_EQ(o.err,
            "Aviso: o systemd não recarregou as unidades (systemctl daemon-reload: exit status 1: Failed to reload "
            "daemon: Access denied); execute: sudo systemctl daemon-reload\n");

  // A folder that would add a line is refused and the drop-in kept.
  v.downloadDir = "/srv/in\nExecStartPre=/bin/sh";
  std::istringstream in;
  std::ostringstream out, err;
  cmd::setup::console c{in, out, err, {}, false};
  auto [packaged, gerr] = cmd::setup::grantServiceFolders(v, c, paths);
  ASSERT_TRUE(gerr);
  EXPECT_EQ(gerr.Error().rfind("erro ao liberar as pastas para o serviço: a folder of config.json holds a control", 0),
            0u)
      << gerr.Error();
  EXPECT_EQ(ReadAll(dropIn), kDropInHead + "ReadWritePaths=\"-/srv/outra\"\nReadWritePaths=\"-/srv/entrada\"\n");
}

TEST_F(SystemdServiceTest, RunStartsWaitsForTheSignalAndStops) {
  auto [svc, err] = NewService(prg, cmd::program::serviceConfig(tmp.Path()));
  ASSERT_FALSE(err);
  for (int sig : {SIGINT, SIGTERM}) {
    prg.starts = prg.stops = 0;
    error runErr = errors::New("not run");
    std::thread runner([&] { runErr = svc->Run(); });
    while (prg.starts == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(prg.stops, 0);
    ::kill(::getpid(), sig);
    runner.join();
    EXPECT_FALSE(runErr) << sig;
    EXPECT_EQ(prg.stops, 1) << sig;
  }

  // A failed Start is returned at once, without waiting and without Stop.
  prg.starts = prg.stops = 0;
  prg.startErr = errors::New("missing required bootstrap file");
  EXPECT_EQ(svc->Run(), prg.startErr);
  EXPECT_EQ(prg.stops, 0);
}

}  // namespace
}  // namespace dorvane::platform

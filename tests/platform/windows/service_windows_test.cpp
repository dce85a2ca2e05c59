/*
 * Tests the service layer against the real control manager, event log and console. In the
 * lifecycle test this process only controls the service: the manager starts a second copy of the
 * program, which reports through events.txt, and the test polls that file. lookUp and
 * eventSourceKeyExists ask the system directly, so the results do not rest on the Service object's
 * own word. The lifecycle steps build on one another and must keep their order; the other tests
 * install nothing.
 */
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <future>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/service.hpp"
#include "platform/windows/service_windows.hpp"
#include "platform/windows/wide.hpp"
#include "support.hpp"

namespace dorvane::platform::windows {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Waits up to 20 seconds for `want` to appear in the file.
bool waitForText(const fs::path& p, const std::string& want) {
  for (int i = 0; i < 200; ++i) {
    // The file may not exist yet; it then reads as empty and the wait goes on.
    if (readAll(p).find(want) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// The search resumes one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Stands in where a test needs a program object but not its work.
class nothing final : public ServiceProgram {
 public:
  error Start() override { return {}; }
  error Stop() override { return {}; }
};

// What the control manager knows about a service; empty when it has none.
struct Registered {
  std::wstring display, command, description;
  DWORD type = 0, state = 0;
};
// Opens the service with query rights only. Any failure to open leaves the fields empty, so
// callers take an empty command to mean that the service is not registered.
Registered lookUp(const std::string& name) {
  Registered r;
  SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!scm) return r;
  SC_HANDLE svc = OpenServiceW(scm, Widen(name).value.c_str(), SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS);
  if (svc) {
    DWORD need = 0;
    // The first call has no buffer and fails on purpose, giving the size in need. The extra byte
    // keeps the buffer non-empty even if need stays 0.
    QueryServiceConfigW(svc, nullptr, 0, &need);
    std::vector<unsigned char> buf(need + 1);
    auto* cfg = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data());
    if (QueryServiceConfigW(svc, cfg, need, &need)) {
      // These pointers lead into buf, so the texts are copied before it goes.
      r.display = cfg->lpDisplayName;
      r.command = cfg->lpBinaryPathName;
      r.type = cfg->dwServiceType;
    }
    QueryServiceConfig2W(svc, SERVICE_CONFIG_DESCRIPTION, nullptr, 0, &need);
    std::vector<unsigned char> dbuf(need + 1);
    auto* d = reinterpret_cast<SERVICE_DESCRIPTIONW*>(dbuf.data());
    // A service without a description yields a null pointer here, even though the call succeeds.
    if (QueryServiceConfig2W(svc, SERVICE_CONFIG_DESCRIPTION, dbuf.data(), need, &need) && d->lpDescription) {
      r.description = d->lpDescription;
    }
    SERVICE_STATUS st{};
    if (QueryServiceStatus(svc, &st)) r.state = st.dwCurrentState;
    // A deleted service stays registered until its last handle is closed, so a handle left open
    // here would make the checks after Uninstall fail.
    CloseServiceHandle(svc);
  }
  CloseServiceHandle(scm);
  return r;
}

bool eventSourceKeyExists(const std::string& name) {
  HKEY k = nullptr;
  const std::wstring key = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + Widen(name).value;
  // Any failure counts as absent, not just a missing key.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

TEST(ServiceCommandLineTest, QuotedArgumentsSplitBackUnchanged) {
  // Each entry strains a quoting rule: an empty argument, blanks, a backslash before the closing
  // quote, inner quotes. Backslashes are special only before a quote, where they must be doubled:
  // end\"quote has to be written as end\\\"quote, while back\\slash stays as it is.
  const std::vector<std::wstring> args = {
      L"--service-child", L"", L"a b", L"C:\\Notas Fiscais\\S\u00e3o Paulo\\", L"say \"hi\"", L"back\\\\slash",
      L"tab\there", L"end\\\"quote"};
  const std::wstring program = L"C:\\Program Files\\Dorvane\\dorvane.exe";
  const std::wstring line = CommandLine(program, args);
  // Finding the text at position 0 makes this a prefix test: the program path contains a blank and
  // must be quoted.
  EXPECT_EQ(line.rfind(L"\"C:\\Program Files\\Dorvane\\dorvane.exe\" ", 0), 0u);
  int n = 0;
  wchar_t** argv = CommandLineToArgvW(line.c_str(), &n);
  ASSERT_NE(argv, nullptr);
  ASSERT_EQ(n, static_cast<int>(args.size()) + 1);
  EXPECT_EQ(std::wstring(argv[0]), program);
  for (size_t i = 0; i < args.size(); ++i) EXPECT_EQ(std::wstring(argv[i + 1]), args[i]) << i;
  LocalFree(argv);
}

// The whole life of a service under the control manager: the test program
// installs itself (run with "--service-child" it is the service, see
// main.cpp), starts, restarts, stops and removes it.
TEST(ServiceLifecycleTest, InstallStartRestartStopUninstall) {
  TempDir dir;
  const fs::path work = dir.path() / fs::path(u8"Notas Fiscais/São Paulo");
  fs::create_directories(work);
  const std::string workUtf8 = testing::Utf8(work);
  // Process id and tick count keep the name apart from parallel runs and from services an earlier
  // run left behind.
  const std::string name =
      "DorvaneTest" + std::to_string(GetCurrentProcessId()) + "x" + std::to_string(GetTickCount64() % 100000);
  const std::string display = reinterpret_cast<const char*>(u8"Dorvane Teste Serviço");

  nothing prg;
  // The arguments are separated by line breaks. With the program path in front they become the
  // four entries main checks for: the path, the switch, the name and the folder.
  auto [svc, err] = NewService(prg, ServiceConfig{name, display, "Dorvane test service for file synchronization",
                                                  {{"WorkingDirectory", workUtf8},
                                                   {"Arguments", "--service-child\n" + name + "\n" + workUtf8}}});
  ASSERT_FALSE(err) << err.Error();
  ASSERT_FALSE(svc->Install()) << "install";
  // A failed ASSERT returns from the test at once, and this still removes the service. Being
  // declared after dir and svc it is destroyed before them, so the service is told to stop before
  // its folder is deleted. On the normal path both calls fail harmlessly, the service being gone
  // already.
  struct cleanUp {
    Service& s;
    ~cleanUp() {
      (void)s.Stop();
      (void)s.Uninstall();
    }
  } guard{*svc};

  Registered reg = lookUp(name);
  ASSERT_FALSE(reg.command.empty()) << "not registered";
  EXPECT_EQ(Narrow(reg.display), display);
  EXPECT_EQ(reg.description, L"Dorvane test service for file synchronization");
  EXPECT_EQ(reg.type & SERVICE_WIN32_OWN_PROCESS, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
  EXPECT_EQ(reg.command.front(), L'"') << Narrow(reg.command);
  EXPECT_NE(reg.command.find(L"--service-child"), std::wstring::npos);
  EXPECT_TRUE(eventSourceKeyExists(name));

  error again = svc->Install();
  ASSERT_TRUE(again);
  EXPECT_NE(again.Error().find("already exists"), std::string::npos) << again.Error();

  const fs::path events = work / L"events.txt";
  error started = svc->Start();
  ASSERT_FALSE(started) << started.Error();
  ASSERT_TRUE(waitForText(events, "start")) << readAll(events);
  // Run as a service, in the working directory it was given.
  const std::string first = readAll(events);
  ASSERT_EQ(first.rfind("start service=1 cwd=", 0), 0u) << first;
  // The prefix "start service=1 cwd=" is 20 characters long, so the folder runs from there to the
  // line break.
  const std::string cwd = first.substr(20, first.find('\n') - 20);
  // Compares the folders themselves, not their spelling, as one folder can be written in several
  // ways.
  EXPECT_TRUE(fs::equivalent(Widen(cwd).value, work)) << cwd << " is not " << workUtf8;
  EXPECT_EQ(lookUp(name).state, static_cast<DWORD>(SERVICE_RUNNING));

  ASSERT_FALSE(svc->Restart()) << "restart";
  // The two lines must be neighbours: the old process recorded its stop before the new one
  // recorded its start.
  ASSERT_TRUE(waitForText(events, "stop\nstart")) << readAll(events);

  ASSERT_FALSE(svc->Stop()) << "stop";  // returns once stopped
  EXPECT_EQ(lookUp(name).state, static_cast<DWORD>(SERVICE_STOPPED));
  const std::string log = readAll(events);
  // Start and Restart give one start each, Restart and Stop one stop each.
  EXPECT_EQ(count(log, "start service=1"), 2u) << log;
  EXPECT_EQ(count(log, "stop\n"), 2u) << log;

  error stopped = svc->Stop();
  EXPECT_TRUE(stopped);  // not running: the system says so
  ASSERT_FALSE(svc->Uninstall()) << "uninstall";
  EXPECT_TRUE(lookUp(name).command.empty());
  EXPECT_FALSE(eventSourceKeyExists(name));
  error gone = svc->Uninstall();
  ASSERT_TRUE(gone);
  EXPECT_NE(gone.Error().find("is not installed"), std::string::npos) << gone.Error();
  EXPECT_TRUE(svc->Start());
}

TEST(ServiceLoggerTest, EventLogAcceptsTexts) {
  auto errs = std::make_shared<ErrorQueue>(5);
  auto [log, err] = NewEventLogger("DorvaneTestLog", errs);
  ASSERT_FALSE(err) << err.Error();
  EXPECT_FALSE(log->Info("Service started successfully"));
  // The accented argument goes through %v, so formatting and the event log both handle text beyond
  // ASCII.
  EXPECT_FALSE(log->Errorf("Failed to start service: %v", reinterpret_cast<const char*>(u8"pasta não encontrada")));
}

TEST(ServiceLoggerTest, InteractiveRunLogsToTheConsole) {
  EXPECT_FALSE(RunningAsService());
  nothing prg;
  auto [svc, err] = NewService(prg, ServiceConfig{"DorvaneTestConsole", "", "", {}});
  ASSERT_FALSE(err);
  // The logger is available without Install or Run.
  auto [log, lerr] = svc->Logger(std::make_shared<ErrorQueue>(5));
  ASSERT_FALSE(lerr) << lerr.Error();
  EXPECT_FALSE(log->Info(reinterpret_cast<const char*>(u8"registro de serviço (console)")));
}

// Interactively, Run starts the program, waits for Ctrl+C and stops it.
TEST(ServiceRunTest, InteractiveRunStopsOnCtrlC) {
  DWORD processes[2];
  // The call returns 0 when there is no console. With more than two processes attached it returns
  // the needed count, which is still not 0, so the small array is enough.
  SKIP_WITHOUT_CONSOLE(GetConsoleProcessList(processes, 2) != 0);
  class counting final : public ServiceProgram {
   public:
    // Atomic because Run works on another thread while the test reads the counts.
    std::atomic<int> starts{0}, stops{0};
    error Start() override {
      ++starts;
      return {};
    }
    error Stop() override {
      ++stops;
      return errors::New("stop result");
    }
  } prg;
  auto [svc, err] = NewService(prg, ServiceConfig{"DorvaneTestInteractive", "", "", {}});
  ASSERT_FALSE(err);
  auto running = std::async(std::launch::async, [&] { return svc->Run(); });
  // Waits at most 100 times 20 ms, two seconds, for Start to be called.
  for (int i = 0; i < 100 && prg.starts == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(prg.starts, 1);
  EXPECT_EQ(running.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  // Group 0 reaches every process on this console, this one included. Run's handler must be in
  // place by now, as the default handling would end the test program.
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
  ASSERT_EQ(running.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  error result = running.get();
  // What Stop returns becomes the result of Run.
  EXPECT_EQ(result.Error(), "stop result");
  EXPECT_EQ(prg.stops, 1);
}

TEST(ServiceTest, RefusesAServiceWithoutName) {
  nothing prg;
  auto [svc, err] = NewService(prg, ServiceConfig{});
  EXPECT_TRUE(err);
  EXPECT_EQ(svc, nullptr);
}

}  // namespace
}  // namespace dorvane::platform::windows

// The service manager layer on Windows: the service control manager for the
// control verbs and the service run, the event log for the service logger.
//
// Settings beyond name, display name and description, by option name:
//   "WorkingDirectory"  the folder the service runs in (the control manager
//                       itself starts services in the system folder)
//   "Arguments"         arguments given to the program when the control
//                       manager starts it, one per line
#include <windows.h>
#include <tlhelp32.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/service.hpp"
#include "platform/service_status.hpp"
#include "platform/windows/service_windows.hpp"
#include "platform/windows/wide.hpp"

namespace dorvane::platform {

using windows::LastError;
using windows::Narrow;
using windows::SystemError;
using windows::Widen;

namespace windows {

// Takes one snapshot of the process list, finds this process's own entry for its parent id, then
// compares the parent's file name without regard to case. A snapshot that fails gives false, and
// that answer is kept for the life of the process like any other.
bool RunningAsService() {
  static const bool answer = [] {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return false;
    const DWORD self = GetCurrentProcessId();
    DWORD parent = 0;
    std::vector<PROCESSENTRY32W> all;
    PROCESSENTRY32W e{};
    // Process32FirstW fails unless the structure's size is filled in beforehand.
    e.dwSize = sizeof e;
    for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e)) {
      if (e.th32ProcessID == self) parent = e.th32ParentProcessID;
      // The parent may be listed before this process, when its id is not known yet, so the entries
      // are kept for a second search.
      all.push_back(e);
    }
    CloseHandle(snap);
    for (const auto& p : all) {
      // A parent of 0 means no parent was found; without this check it would match the idle
      // process, whose id is 0.
      if (p.th32ProcessID == parent && parent != 0) {
        std::wstring exe = p.szExeFile;
        if (auto slash = exe.find_last_of(L"\\/"); slash != std::wstring::npos) exe = exe.substr(slash + 1);
        return _wcsicmp(exe.c_str(), L"services.exe") == 0;
      }
    }
    return false;
  }();
  return answer;
}

// Only arguments that need it are quoted: run stays run, while two words becomes "two words".
std::wstring CommandLine(const std::wstring& program, const std::vector<std::wstring>& args) {
  auto quote = [](const std::wstring& a) {
    // An empty argument needs its quotes, or it would vanish from the command line.
    if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) return a;
    // Backslashes are literal unless they precede a quote: then they are
    // doubled, and the quote is escaped.
    std::wstring out = L"\"";
    // Counts the backslashes read but not yet written, since how many to write depends on the
    // character after them.
    size_t slashes = 0;
    for (wchar_t c : a) {
      if (c == L'\\') {
        ++slashes;
        continue;
      }
      // One backslash before a quote becomes three: two stand for the backslash itself, the third
      // escapes the quote.
      if (c == L'"') out.append(slashes * 2 + 1, L'\\');
      else out.append(slashes, L'\\');
      slashes = 0;
      out += c;
    }
    out.append(slashes * 2, L'\\');
    return out + L"\"";
  };
  // The program's path always in quotes: unquoted, a path with blanks would
  // let the system try "C:\Program.exe" first.
  std::wstring line = L"\"" + program + L"\"";
  for (const auto& a : args) line += L" " + quote(a);
  return line;
}

}  // namespace windows

namespace {

// Closes a service control manager handle when it goes out of scope.
struct scHandle {
  SC_HANDLE h = nullptr;
  scHandle() = default;
  explicit scHandle(SC_HANDLE v) : h(v) {}
  // A copy would close the same handle a second time.
  scHandle(const scHandle&) = delete;
  scHandle& operator=(const scHandle&) = delete;
  ~scHandle() {
    if (h) CloseServiceHandle(h);
  }
  explicit operator bool() const { return h != nullptr; }
};

// Ends in a backslash because the service name is appended directly. Install and Uninstall must
// build the same key from it.
const wchar_t* const kEventLogKey = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";

// Owns the event source handle and gives it back in the destructor. The error queue may be null.
class eventLogger final : public ServiceLogger {
 public:
  eventLogger(HANDLE source, std::shared_ptr<ErrorQueue> errs) : source_(source), errs_(std::move(errs)) {}
  ~eventLogger() override { DeregisterEventSource(source_); }

  error Info(const std::string& text) override { return report(EVENTLOG_INFORMATION_TYPE, 1, text); }
  error Error(const std::string& text) override { return report(EVENTLOG_ERROR_TYPE, 3, text); }

 private:
  // A failure goes both to the caller and to the queue, so it is still noticed when the caller
  // drops the result.
  error report(WORD type, DWORD id, const std::string& text) {
    auto [wtext, err] = Widen(text);
    if (!err) {
      const wchar_t* strings[] = {wtext.c_str()};
      // The text is passed as the single insertion string, which the message file registered by
      // installEventSource puts out as it stands.
      if (!ReportEventW(source_, type, 0, id, nullptr, 1, 0, strings, nullptr)) err = LastError("ReportEvent");
    }
    if (err && errs_) errs_->Send(err);
    return err;
  }

  HANDLE source_;
  std::shared_ptr<ErrorQueue> errs_;
};

// Writes to standard error when no service manager started the process. Info and Error lines look
// the same here, as no level is added.
class consoleLogger final : public ServiceLogger {
 public:
  explicit consoleLogger(std::shared_ptr<ErrorQueue> errs) : errs_(std::move(errs)) {}

  error Info(const std::string& text) override { return write(text); }
  error Error(const std::string& text) override { return write(text); }

 private:
  error write(const std::string& text) {
    // One line may take several writes; the lock keeps lines from different threads from mixing.
    std::lock_guard lock(mu_);
    HANDLE out = GetStdHandle(STD_ERROR_HANDLE);
    error err;
    DWORD mode = 0;
    if (out == nullptr || out == INVALID_HANDLE_VALUE) {
      err = errors::New("write service log: no standard error");
    } else if (GetConsoleMode(out, &mode)) {
      // A console shows UTF-16; bytes would go through its code page.
      auto [wtext, werr] = Widen(text + "\n");
      err = werr;
      DWORD done = 0;
      for (size_t at = 0; !err && at < wtext.size(); at += done) {
        // A write may take only part of the text, so the loop goes on from there. Zero characters
        // written counts as a failure, or the loop would never end.
        if (!WriteConsoleW(out, wtext.data() + at, static_cast<DWORD>(wtext.size() - at), &done, nullptr) || done == 0) {
          err = LastError("write service log");
        }
      }
    } else {
      // GetConsoleMode fails for a file or a pipe, so redirected output gets the UTF-8 bytes
      // unchanged.
      const std::string line = text + "\n";
      DWORD done = 0;
      for (size_t at = 0; at < line.size(); at += done) {
        if (!WriteFile(out, line.data() + at, static_cast<DWORD>(line.size() - at), &done, nullptr) || done == 0) {
          err = LastError("write service log");
          break;
        }
      }
    }
    if (err && errs_) errs_->Send(err);
    return err;
  }

  std::mutex mu_;
  std::shared_ptr<ErrorQueue> errs_;
};

// What a run shares with the control handlers, which the system calls on
// threads of its own. One service runs per process.
struct runState {
  // Both events are manual-reset and stay set until Run resets them, so a stop asked for before
  // anyone waits is not lost.
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);      // a stop was asked for
  HANDLE finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);  // the program has stopped
  SERVICE_STATUS_HANDLE status = nullptr;
  // Not owned: Run points it at the program of the service object before any handler can need it.
  ServiceProgram* program = nullptr;
  std::wstring name;
  std::wstring workingDirectory;
  // Written by serviceMain and read by Run after the dispatcher has returned.
  error result;
};

runState& state() {
  static runState* s = new runState();  // the control handlers may run at exit
  return *s;
}

// Reports the state to the service manager. It is called from both the control handler and
// serviceMain, hence the atomic checkpoint. The status handle must be registered first.
void setStatus(DWORD current, DWORD exitCode = NO_ERROR, DWORD specific = 0) {
  static std::atomic<DWORD> checkpoint{0};
  SERVICE_STATUS st{};
  st.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  st.dwCurrentState = current;
  // Stop and shutdown are accepted only while running, so the manager sends neither during a start
  // or a stop in progress.
  st.dwControlsAccepted = current == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  st.dwWin32ExitCode = exitCode;
  st.dwServiceSpecificExitCode = specific;
  const bool pending = current == SERVICE_START_PENDING || current == SERVICE_STOP_PENDING;
  // The manager takes a growing checkpoint as a sign of progress; outside the pending states it
  // has to be 0.
  st.dwCheckPoint = pending ? ++checkpoint : 0;
  st.dwWaitHint = pending ? 30000 : 0;
  SetServiceStatus(state().status, &st);
}

// Only signals and returns, because the manager waits for the handler; the program itself is
// stopped by serviceMain, which waits on the event.
DWORD WINAPI serviceControl(DWORD control, DWORD, LPVOID, LPVOID) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      // Reported before the event is set: the other way round, serviceMain could already have
      // reported STOPPED and this would overwrite it.
      setStatus(SERVICE_STOP_PENDING);
      SetEvent(state().stop);
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

// Runs the service from start to stop on a thread of the dispatcher's. The arguments passed here
// are ignored; the program gets its own from the command line that Install registered.
void WINAPI serviceMain(DWORD, LPWSTR*) {
  runState& s = state();
  // Has to come first, as setStatus reports through this handle. Without it no state can be
  // reported, so the function just stores the error and returns.
  s.status = RegisterServiceCtrlHandlerExW(s.name.c_str(), serviceControl, nullptr);
  if (!s.status) {
    s.result = LastError("RegisterServiceCtrlHandlerEx");
    return;
  }
  setStatus(SERVICE_START_PENDING);
  // The program reports a folder it cannot enter when it starts.
  if (!s.workingDirectory.empty()) SetCurrentDirectoryW(s.workingDirectory.c_str());
  if (error err = s.program->Start(); err) {
    s.result = err;
    // ERROR_SERVICE_SPECIFIC_ERROR tells the manager to read the service's own code, here 1,
    // instead of a system error.
    setStatus(SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR, 1);
    return;
  }
  setStatus(SERVICE_RUNNING);
  WaitForSingleObject(s.stop, INFINITE);
  setStatus(SERVICE_STOP_PENDING);
  // The result is stored before STOPPED is reported, because the dispatcher may then return and
  // Run reads it. After that report the process may end at any moment, so nothing may follow it.
  s.result = s.program->Stop();
  SetEvent(s.finished);
  if (s.result) setStatus(SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR, 1);
  else setStatus(SERVICE_STOPPED);
}

// The system calls this on a separate thread while Run waits in console mode. Returning TRUE keeps
// the default handler from ending the process at once.
BOOL WINAPI consoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      SetEvent(state().stop);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The process ends when this returns: give the program the few
      // seconds the system allows to stop in order.
      SetEvent(state().stop);
      // Returns as soon as Run has finished stopping the program, after 4.5 seconds at the latest.
      WaitForSingleObject(state().finished, 4500);
      return TRUE;
    default:
      return FALSE;
  }
}

// Keeps a reference to the program, which must outlive this object, and its own copy of the
// configuration.
class scmService final : public Service {
 public:
  scmService(ServiceProgram& program, ServiceConfig config) : program_(program), config_(std::move(config)) {}

  // Converts all texts before it opens the manager, so a text that is not UTF-8 fails with nothing
  // changed on the system.
  error Install() override {
    auto [name, nerr] = Widen(config_.Name);
    if (nerr) return nerr;
    auto [display, derr] = Widen(config_.DisplayName.empty() ? config_.Name : config_.DisplayName);
    if (derr) return derr;
    auto [description, serr] = Widen(config_.Description);
    if (serr) return serr;
    auto [exe, eerr] = executablePath();
    if (eerr) return eerr;
    std::vector<std::wstring> args;
    if (auto it = config_.Option.find("Arguments"); it != config_.Option.end()) {
      size_t at = 0;
      // Splits at line breaks: "a\n\nb" gives a, an empty argument and b, while a break at the
      // very end adds no further argument.
      while (at < it->second.size()) {
        size_t end = it->second.find('\n', at);
        if (end == std::string::npos) end = it->second.size();
        auto [a, aerr] = Widen(std::string_view(it->second).substr(at, end - at));
        if (aerr) return aerr;
        args.push_back(std::move(a));
        at = end + 1;
      }
    }
    const std::wstring commandLine = windows::CommandLine(exe, args);

    scHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
    if (!scm) return LastError("OpenSCManager");
    // Asked beforehand only to give a clearer message than CreateService would.
    if (scHandle existing(OpenServiceW(scm.h, name.c_str(), SERVICE_QUERY_STATUS)); existing) {
      return errors::Errorf("service %s already exists", config_.Name);
    }
    // Starts with the system and, as no account is given, runs as LocalSystem.
    scHandle svc(CreateServiceW(scm.h, name.c_str(), display.c_str(), SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, commandLine.c_str(), nullptr, nullptr,
                                nullptr, nullptr, nullptr));
    if (!svc) return LastError("CreateService " + config_.Name);
    error err;
    if (!description.empty()) {
      SERVICE_DESCRIPTIONW d{description.data()};
      if (!ChangeServiceConfig2W(svc.h, SERVICE_CONFIG_DESCRIPTION, &d)) err = LastError("ChangeServiceConfig2");
    }
    if (!err) err = installEventSource(name);
    if (err) {
      // Half an installation would only refuse the next attempt.
      DeleteService(svc.h);
      return err;
    }
    return {};
  }

  // Removes the service first and its event source second. A source that is already gone is no
  // error.
  error Uninstall() override {
    auto [name, nerr] = Widen(config_.Name);
    if (nerr) return nerr;
    scHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!scm) return LastError("OpenSCManager");
    scHandle svc(OpenServiceW(scm.h, name.c_str(), DELETE));
    if (!svc) {
      if (GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) return errors::Errorf("service %s is not installed", config_.Name);
      return LastError("OpenService " + config_.Name);
    }
    // Only marks the service for deletion; it disappears once it has stopped and all handles to it
    // are closed.
    if (!DeleteService(svc.h)) return LastError("DeleteService " + config_.Name);
    const std::wstring key = std::wstring(kEventLogKey) + name;
    LSTATUS rc = RegDeleteKeyW(HKEY_LOCAL_MACHINE, key.c_str());
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return SystemError("remove event log source", rc);
    return {};
  }

  // Returns when the manager has accepted the start, without waiting for the service to report
  // that it runs.
  error Start() override {
    auto [svc, err] = open(SERVICE_START);
    if (err) return err;
    if (!StartServiceW(svc->h, 0, nullptr)) return LastError("StartService " + config_.Name);
    return {};
  }

  error Stop() override { return stop(false); }

  error Restart() override {
    // Waits for STOPPED, since starting a service that is still stopping would fail.
    if (auto err = stop(true); err) return err;
    return Start();
  }

  // Blocks until the program has stopped, under the service manager or on a console, and returns
  // the error of its start or stop.
  error Run() override {
    runState& s = state();
    // An earlier run in this process leaves the events set, which would end this one at once.
    ResetEvent(s.stop);
    ResetEvent(s.finished);
    s.program = &program_;
    s.result = {};
    if (windows::RunningAsService()) {
      auto [name, nerr] = Widen(config_.Name);
      if (nerr) return nerr;
      s.name = name;
      if (auto it = config_.Option.find("WorkingDirectory"); it != config_.Option.end()) {
        auto [dir, derr] = Widen(it->second);
        if (derr) return derr;
        s.workingDirectory = dir;
      }
      // The empty entry marks the end of the table. The name lives in the shared state because
      // serviceMain needs it too.
      SERVICE_TABLE_ENTRYW table[] = {{s.name.data(), serviceMain}, {nullptr, nullptr}};
      // Returns once the service has reported that it stopped.
      if (!StartServiceCtrlDispatcherW(table)) return LastError("StartServiceCtrlDispatcher");
      return s.result;
    }

    // Installed before the start, so that Ctrl+C during Start sets the event and the wait below
    // returns at once.
    SetConsoleCtrlHandler(consoleControl, TRUE);
    if (error err = program_.Start(); err) {
      SetConsoleCtrlHandler(consoleControl, FALSE);
      return err;
    }
    WaitForSingleObject(s.stop, INFINITE);
    error err = program_.Stop();
    // Releases consoleControl, which may be holding the process open for this.
    SetEvent(s.finished);
    SetConsoleCtrlHandler(consoleControl, FALSE);
    return err;
  }

  errors::Result<std::shared_ptr<ServiceLogger>> Logger(std::shared_ptr<ErrorQueue> errs) override {
    if (windows::RunningAsService()) return windows::NewEventLogger(config_.Name, std::move(errs));
    return {std::make_shared<consoleLogger>(std::move(errs)), {}};
  }

 private:
  static errors::Result<std::wstring> executablePath() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
      DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
      if (n == 0) return {{}, LastError("GetModuleFileName")};
      // A result equal to the buffer size means the path was cut off. The buffer then doubles,
      // from 260 to 520 characters and so on, until the path fits.
      if (n < buf.size()) {
        buf.resize(n);
        return {std::move(buf), {}};
      }
      buf.resize(buf.size() * 2);
    }
  }

  // Lets the event log show the service's texts: the source takes its
  // messages from EventCreate.exe, whose message is the text itself.
  static error installEventSource(const std::wstring& name) {
    const std::wstring key = std::wstring(kEventLogKey) + name;
    HKEY k = nullptr;
    LSTATUS rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                                 nullptr, &k, nullptr);
    // Registry functions return their error code instead of setting the last error, hence
    // SystemError with rc.
    if (rc != ERROR_SUCCESS) return SystemError("register event log source", rc);
    const wchar_t file[] = L"%SystemRoot%\\System32\\EventCreate.exe";
    const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
    // The size includes the closing zero, which a registry string needs. Whoever reads the value
    // expands %SystemRoot%.
    rc = RegSetValueExW(k, L"EventMessageFile", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(file), sizeof file);
    if (rc == ERROR_SUCCESS) {
      rc = RegSetValueExW(k, L"TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types), sizeof types);
    }
    RegCloseKey(k);
    if (rc != ERROR_SUCCESS) {
      RegDeleteKeyW(HKEY_LOCAL_MACHINE, key.c_str());
      return SystemError("register event log source", rc);
    }
    return {};
  }

  // A service handle together with the manager's handle it came from.
  struct opened {
    scHandle scm;
    SC_HANDLE h = nullptr;
    opened() = default;
    opened(const opened&) = delete;
    opened& operator=(const opened&) = delete;
    // Closes the service handle first; the manager's handle follows when the member scm is
    // destroyed.
    ~opened() {
      if (h) CloseServiceHandle(h);
    }
  };

  // Opens the configured service with just the rights asked for. Start and stop share it, and with
  // it the message for a service that is not installed.
  errors::Result<std::unique_ptr<opened>> open(DWORD access) {
    auto [name, nerr] = Widen(config_.Name);
    if (nerr) return {nullptr, nerr};
    auto svc = std::make_unique<opened>();
    svc->scm.h = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!svc->scm) return {nullptr, LastError("OpenSCManager")};
    svc->h = OpenServiceW(svc->scm.h, name.c_str(), access);
    if (!svc->h) {
      if (GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) {
        return {nullptr, errors::Errorf("service %s is not installed", config_.Name)};
      }
      return {nullptr, LastError("OpenService " + config_.Name)};
    }
    return {std::move(svc), {}};
  }

  // Asks the service to stop and waits until it has. With `quietIfStopped`
  // a service that does not run counts as stopped.
  error stop(bool quietIfStopped) {
    auto [svc, err] = open(SERVICE_STOP | SERVICE_QUERY_STATUS);
    if (err) return err;
    SERVICE_STATUS st{};
    if (!ControlService(svc->h, SERVICE_CONTROL_STOP, &st)) {
      const DWORD code = GetLastError();
      if (code == ERROR_SERVICE_NOT_ACTIVE && quietIfStopped) return {};
      return SystemError("ControlService " + config_.Name, code);
    }
    // As long as the service's own stop may take, and a little more.
    const ULONGLONG deadline = GetTickCount64() + 35000;
    for (;;) {
      if (!QueryServiceStatus(svc->h, &st)) return LastError("QueryServiceStatus " + config_.Name);
      if (st.dwCurrentState == SERVICE_STOPPED) return {};
      if (GetTickCount64() > deadline) return errors::Errorf("service %s did not stop in time", config_.Name);
      Sleep(100);
    }
  }

  ServiceProgram& program_;
  ServiceConfig config_;
};

}  // namespace

namespace windows {

// The logger takes over the source handle. The name should be the one Install registered, or the
// event viewer finds no message text for the entries.
errors::Result<std::shared_ptr<ServiceLogger>> NewEventLogger(const std::string& name,
                                                              std::shared_ptr<ErrorQueue> errs) {
  auto [wname, err] = Widen(name);
  if (err) return {nullptr, err};
  HANDLE source = RegisterEventSourceW(nullptr, wname.c_str());
  if (!source) return {nullptr, LastError("RegisterEventSource " + name)};
  return {std::make_shared<eventLogger>(source, std::move(errs)), {}};
}

}  // namespace windows

errors::Result<std::unique_ptr<Service>> NewService(ServiceProgram& program, const ServiceConfig& config) {
  if (config.Name.empty()) return {nullptr, errors::New("no service name")};
  return {std::make_unique<scmService>(program, config), {}};
}

// A service that does not exist is an answer, not an error. Needs only the rights to connect and
// to query.
errors::Result<ServiceState> QueryService(const std::string& name) {
  ServiceState st;
  auto [wname, werr] = windows::Widen(name);
  if (werr) return {st, werr};
  scHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!scm) return {st, windows::LastError("OpenSCManager")};
  scHandle svc(OpenServiceW(scm.h, wname.c_str(), SERVICE_QUERY_STATUS));
  if (!svc) {
    if (GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) return {st, {}};
    return {st, windows::LastError("OpenService")};
  }
  // Set before the status query, so a failure there still tells the caller that the service is
  // installed.
  st.Installed = true;
  SERVICE_STATUS status{};
  if (!QueryServiceStatus(svc.h, &status)) return {st, windows::LastError("QueryServiceStatus")};
  // A service that is still starting or stopping does not count as running.
  st.Running = status.dwCurrentState == SERVICE_RUNNING;
  return {st, {}};
}

// The service control manager has no confinement to widen.
errors::Result<FoldersDropInResult> WriteFoldersDropIn(const std::string&, const std::vector<std::string>&,
                                                       const ServiceManagerPaths&) {
  return {{}, {}};
}

}  // namespace dorvane::platform

/*
 * Acts as the installed service when the test program is started by the control manager.
 * RunServiceChild hands a recorder to NewService and blocks in Run, which drives its Start and
 * Stop; each appends a line to events.txt, which the test process reads.
 */
#include "service_child.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/service.hpp"
#include "platform/windows/service_windows.hpp"
#include "platform/windows/wide.hpp"
#include "support.hpp"

namespace dorvane::platform::windows::testing {

namespace {

class recorder final : public ServiceProgram {
 public:
  explicit recorder(std::filesystem::path file) : file_(std::move(file)) {}
  error Start() override {
    write("start service=" + std::string(RunningAsService() ? "1" : "0") + " cwd=" +
          Utf8(std::filesystem::current_path()));
    return {};
  }
  error Stop() override {
    write("stop");
    return {};
  }

 private:
  // The file is opened and closed for each line, so another process can read it at once, and
  // append mode keeps the lines from before a restart.
  void write(const std::string& line) {
    std::lock_guard lock(mu_);
    std::ofstream out(file_, std::ios::app | std::ios::binary);
    out << line << "\n";
  }

  std::mutex mu_;
  std::filesystem::path file_;
};

}  // namespace

// Returns 2 when the setup fails, 1 when Run reports an error and 0 otherwise; a missing logger
// does not stop the service.
int RunServiceChild(const std::string& name, const std::string& folder) {
  auto [wfolder, err] = Widen(folder);
  if (err) return 2;
  recorder prg(std::filesystem::path(wfolder) / L"events.txt");
  auto [svc, serr] = NewService(prg, ServiceConfig{name, name, "", {{"WorkingDirectory", folder}}});
  if (serr) return 2;
  auto [log, lerr] = svc->Logger(nullptr);
  if (!lerr) (void)log->Info("service child running");
  return svc->Run() ? 1 : 0;
}

}  // namespace dorvane::platform::windows::testing

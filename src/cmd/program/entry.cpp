// The program's entry: a control verb, or the service run until it stops.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <thread>

#include "cmd/program/program.hpp"
#include "impl/clients/http/http.hpp"
#include "internal/pkg/servicepaths/servicepaths.hpp"
#include "platform/platform.hpp"
#include "internal/pkg/taskgroup/taskgroup.hpp"
#include "storage/config/loader.hpp"

namespace dorvane::cmd::program {

namespace servicepaths = internal::pkg::servicepaths;

platform::ServiceConfig serviceConfig(const std::string& rootDir) {
  return platform::ServiceConfig{"PeloraDorvane",
                                 "Pelora Dorvane",
                                 "Pelora Dorvane service for file synchronization and processing",
                                 {{"WorkingDirectory", rootDir}}};
}

int Main(int argc, char** argv) {
  // Before any thread starts.
  impl::clients::http::GlobalInit();
  std::vector<std::string> args = platform::CommandLineArgs(argc, argv);
  // Every configuration read takes the flags given to the program.
  storage::config::SetProcessArgs(args);

  if (isStatusCommand(args)) return statusCommand(args, stdout, stderr);

  const bool verb = !args.empty() && isControlVerb(args[0]);
  if (!verb) {
    storage::config::Config probe;
    storage::config::LoaderOptions help{std::nullopt, args, [](const std::string&) { return std::nullopt; }, &std::cout};
    if (storage::config::Load(probe, help) == storage::config::ErrHelp) return 0;
  }

  // Lives until the process ends: the service object and the logger error
  // drain refer to it.
  static program* prg = new program();
  auto [svc, err] = platform::NewService(*prg, serviceConfig(servicepaths::RootDir()));
  if (err) {
    logging::WithField("error", err).Fatal("Cannot create service");
    return 1;
  }
  auto errs = std::make_shared<platform::ErrorQueue>(5);
  auto [svcLog, lerr] = svc->Logger(errs);
  if (lerr) {
    logging::WithField("error", lerr).Fatal("Cannot create service logger");
    return 1;
  }
  prg->setServiceLogger(svcLog);
  std::thread([errs] {
    internal::pkg::taskgroup::RunGuarded("service logger errors", [&] {
      for (;;) {
        error e = errs->Receive();
        if (e) logging::Error(e.Error());
      }
    }, logging::ReportTaskFailure);
  }).detach();

  if (verb) return controlVerb(*svc, *svcLog, args[0], stdout);

  if (auto rerr = svc->Run(); rerr) {
    (void)svcLog->Errorf("Service failed: %v", rerr);
    logging::WithField("error", rerr).Fatal("Service failed");
    return 1;
  }
  if (!prg->stoppedCleanly()) {
    // Threads still run: no static destructors under their feet.
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return 0;
}

}  // namespace dorvane::cmd::program

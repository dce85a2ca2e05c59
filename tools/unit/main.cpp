// dorvane-unit: prints the systemd unit of the Debian package (built only,
// never installed). The unit is the one "dorvane install" writes, made for
// the program in /usr/bin and the system's root folder, and it starts only
// once dorvane-setup has written config.json there: the package enables it
// before any configuration exists.
//
//   dorvane-unit [-exe PATH] [-root DIR]
#include <cstdio>
#include <string>

#include "cmd/program/program.hpp"
#include "internal/pkg/servicepaths/servicepaths.hpp"
#include "platform/service.hpp"

int main(int argc, char** argv) {
  namespace servicepaths = dorvane::internal::pkg::servicepaths;
  std::string exe = "/usr/bin/dorvane";
  std::string root = servicepaths::RootDirFor("linux", "");
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "-exe" || a == "-root") && i + 1 < argc) {
      (a == "-exe" ? exe : root) = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [-exe PATH] [-root DIR]\n", argv[0]);
      return 2;
    }
  }
  const auto config = dorvane::cmd::program::serviceConfig(root);
  dorvane::platform::SystemdUnit unit;
  unit.Description = config.Description;
  unit.Executable = exe;
  unit.Root = root;
  unit.Writable = {root};
  unit.ConditionPath = servicepaths::AbsoluteFrom(root, "config.json");
  auto [text, err] = dorvane::platform::SystemdUnitText(unit);
  if (err) {
    std::fprintf(stderr, "dorvane-unit: %s\n", err.Error().c_str());
    return 1;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

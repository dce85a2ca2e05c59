#include <ostream>

#include "cmd/setup/setup.hpp"
#include "internal/pkg/servicepaths/servicepaths.hpp"

namespace dorvane::cmd::setup {

namespace servicepaths = internal::pkg::servicepaths;

errors::Result<bool> grantServiceFolders(const values& v, console& c, const platform::ServiceManagerPaths& paths) {
  // The packaged unit runs in the system's root folder and reads the
  // config.json there; a file written elsewhere is not the service's.
  if (servicepaths::Absolute(v.dataDir) != servicepaths::RootDirFor("linux", "")) return {false, {}};
  std::vector<std::string> folders;
  for (const auto* f : {&v.uploadDir, &v.downloadDir}) {
    if (!f->empty()) folders.push_back(*f);
  }
  auto [res, err] = platform::WriteFoldersDropIn(kServiceName, folders, paths);
  if (err) return {false, errors::Errorf("erro ao liberar as pastas para o serviço: %w", err)};
  if (res.Path.empty()) return {false, {}};
  c.out << "✓ Pastas liberadas para o serviço em: " << res.Path << "\n" << std::flush;
  if (res.ReloadErr) {
    c.err << "Aviso: o systemd não recarregou as unidades (" << res.ReloadErr.Error()
          << "); execute: sudo systemctl daemon-reload\n"
          << std::flush;
  }
  return {true, {}};
}

}  // namespace dorvane::cmd::setup

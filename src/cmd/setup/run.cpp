/*
 * Runs the setup steps in order and turns the first failure into an exit status. Later steps rely
 * on earlier ones: the login needs the completed values, and config.json is written only after a
 * login succeeded.
 */
#include <ctime>
#include <ostream>

#include "cmd/setup/setup.hpp"
#include "internal/pkg/servicepaths/servicepaths.hpp"
#include "util/timestamp.hpp"

namespace dorvane::cmd::setup {

namespace {

// One failure line on standard error behind the local date and time.
int fail(console& c, const error& err) {
  // This error carries only a status; saveConfig has already had the failure reported, so no
  // second line is printed.
  if (const auto* end = dynamic_cast<const programEnd*>(err.get())) return end->Status();
  std::tm local{};
  util::LocalCalendar(static_cast<int64_t>(std::time(nullptr)), local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  c.out << std::flush;
  c.err << stamp << err.Error() << "\n" << std::flush;
  return 1;
}

}  // namespace

int run(const std::vector<std::string>& args, console& c) {
  auto [v, exitStatus] = parseFlags(args, internal::pkg::servicepaths::RootDir(), c.out, c.err);
  if (exitStatus) return *exitStatus;
  if (auto err = passwordFromInput(v, c); err) return fail(c, err);
  if (!v.nonInteractive) {
    auto [answered, err] = collectInteractive(v, c);
    if (err) return fail(c, err);
    v = std::move(answered);
  }
  // Follows the dialogue, which may bring in relative folders, and precedes validate, so the
  // folders created and tested are the ones saved.
  if (auto err = absoluteFolders(v); err) return fail(c, err);
  if (auto err = validate(v); err) return fail(c, err);
  if (auto err = authenticate(v, c); err) return fail(c, err);
  if (auto err = saveConfig(v, c); err) return fail(c, err);
  auto [packaged, gerr] = grantServiceFolders(v, c);
  if (gerr) return fail(c, gerr);
  c.out << "✓ Configuração concluída com sucesso!\n" << std::flush;
  if (packaged) c.out << "Para iniciar o serviço: sudo systemctl start " << kServiceName << "\n" << std::flush;
  return 0;
}

}  // namespace dorvane::cmd::setup

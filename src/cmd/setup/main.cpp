// dorvane-setup: prepares a machine for the service and writes its
// config.json.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "cmd/setup/setup.hpp"
#include "impl/clients/http/http.hpp"
#include "platform/platform.hpp"

// Sets up HTTP before any client is built, gathers the arguments, standard streams and password
// reader into a console, and hands both to run, whose result becomes the process exit status.
int main(int argc, char** argv) {
  dorvane::impl::clients::http::GlobalInit();
  std::vector<std::string> args = dorvane::platform::CommandLineArgs(argc, argv);
  dorvane::cmd::setup::console c{std::cin, std::cout, std::cerr, [] { return dorvane::platform::ReadPassword(0); },
                                 ::isatty(0) == 1};
  return dorvane::cmd::setup::run(args, c);
}

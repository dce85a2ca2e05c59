// dorvane-devserver: the local stand-in for the remote document service and
// the log collector, for demos and end-to-end tests. Loopback only.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "devserver/server.hpp"

namespace {

void Usage() {
  std::cerr <<
      "usage: dorvane-devserver -data DIR (-account EMAIL:PASSWORD | -accounts FILE) [options]\n"
      "  -listen HOST:PORT   loopback address or name to listen on (default 127.0.0.1:0, 0 = a free port);\n"
      "                      a name must resolve to loopback addresses only\n"
      "  -account E:P        an account (repeatable); may upload and download\n"
      "  -accounts FILE      accounts as JSON: {\"accounts\":[{\"email\":..,\"password\":..,\n"
      "                      \"canUpload\":true,\"canDownload\":true,\"accountId\":1,\"accountantId\":2}]}\n"
      "  -data DIR           where received uploads and reports are stored\n"
      "  -samples DIR        documents queued for download for every account at start\n"
      "  -config FILE        JSON object answered as the remote configuration's \"Data\"\n"
      "  -trigger-report     ask clients for their error report\n"
      "  -port-file FILE     write the port chosen to FILE once listening\n"
      "Admin: GET /admin/state; POST /admin/queue, /admin/fault, /admin/report, /admin/config (JSON)\n"
      "       with the header \"X-Dorvane-Admin: 1\" (a web page on another site cannot send it).\n";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace dorvane::tools::devserver;
  Options opt;
  std::string portFile;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Drops one dash, so --data and -data are the same option.
    if (a.rfind("--", 0) == 0) a.erase(0, 1);
    // Takes the argument after the current option and moves the loop's own index past it, so it
    // must be called once per option that has a value. With nothing left it ends the program with
    // status 2, the status used for command-line errors.
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "missing value for " << a << "\n";
        Usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "-listen") {
      std::string v = next();
      // The last colon separates the port, because an IPv6 address has colons of its own:
      // "[::1]:8080" splits into "[::1]" and "8080".
      size_t colon = v.rfind(':');
      if (colon == std::string::npos) {
        std::cerr << "-listen wants HOST:PORT\n";
        return 2;
      }
      opt.host = v.substr(0, colon);
      // Brackets are removed from such an address, so "[::1]" becomes "::1".
      if (opt.host.size() > 2 && opt.host.front() == '[') opt.host = opt.host.substr(1, opt.host.size() - 2);
      try {
        // stoi throws on text that does not start with a number and on values beyond int; both end
        // in the message below.
        opt.port = std::stoi(v.substr(colon + 1));
      } catch (...) {
        std::cerr << "-listen: bad port\n";
        return 2;
      }
    } else if (a == "-account") {
      std::string v = next();
      // The first colon separates here, so a password may contain colons: "a@b:x:y" gives "a@b"
      // and "x:y".
      size_t colon = v.find(':');
      if (colon == std::string::npos || colon == 0 || colon + 1 == v.size()) {
        std::cerr << "-account wants EMAIL:PASSWORD\n";
        return 2;
      }
      opt.accounts.push_back(Account{v.substr(0, colon), v.substr(colon + 1)});
    } else if (a == "-accounts") {
      if (auto err = LoadAccounts(next(), opt.accounts); !err.empty()) {
        std::cerr << err << "\n";
        return 2;
      }
    } else if (a == "-data") {
      opt.dataDir = next();
    } else if (a == "-samples") {
      opt.samplesDir = next();
    } else if (a == "-config") {
      std::string path = next();
      std::ifstream in(path, std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      // With exceptions off, bad JSON becomes a discarded value that is not an object. Malformed
      // text, an array and a file that could not be opened therefore share one message.
      opt.remoteConfig = nlohmann::json::parse(ss.str(), nullptr, false);
      if (!in || !opt.remoteConfig.is_object()) {
        std::cerr << "-config: " << path << " is not a readable JSON object\n";
        return 2;
      }
    } else if (a == "-trigger-report") {
      opt.triggerReport = true;
    } else if (a == "-port-file") {
      portFile = next();
    } else if (a == "-h" || a == "-help") {
      Usage();
      return 0;
    } else {
      // Shows the argument as it was typed, before a leading dash was dropped.
      std::cerr << "unknown option " << argv[i] << "\n";
      Usage();
      return 2;
    }
  }

  // Signals are taken by sigwait below, not by whichever thread they hit.
  // A shell starts background jobs with SIGINT ignored; take it back.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // This has to precede the server's start: new threads inherit the signal mask, and a thread
  // without it could take SIGINT or SIGTERM and end the process before Stop runs.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // Writing to a connection the client has closed then fails with an error instead of ending the
  // process.
  std::signal(SIGPIPE, SIG_IGN);

  Server srv(opt);
  if (auto err = srv.Start(); !err.empty()) {
    std::cerr << "dorvane-devserver: " << err << "\n";
    // The usage text is added only when accounts or the data directory are missing; for another
    // failure, such as a port in use, it would not help.
    if (opt.accounts.empty() || opt.dataDir.empty()) Usage();
    return 1;
  }
  if (!portFile.empty()) {
    // The port goes to a temporary name first and is renamed into place, so a script waiting for
    // the file does not find it empty or half written. The unnamed stream closes at the end of its
    // statement, which flushes the port before the rename.
    std::string tmp = portFile + ".tmp";
    std::ofstream(tmp) << srv.Port() << "\n";
    std::rename(tmp.c_str(), portFile.c_str());
  }
  // endl flushes, so a parent reading through a pipe sees the address at once.
  std::cout << "dorvane-devserver: listening on " << srv.URL("/") << std::endl;
  int sig = 0;
  // Sleeps until one of the two signals arrives. Both must already be blocked, as they are above,
  // for sigwait to receive them.
  sigwait(&set, &sig);
  srv.Stop();
  std::cout << "dorvane-devserver: stopped" << std::endl;
  return 0;
}

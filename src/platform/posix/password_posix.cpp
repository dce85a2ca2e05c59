/*
 * Reads one line from a terminal with echo off. The old settings are held in a local for the
 * normal return and in file-level variables for a signal handler, which puts them back before the
 * signal takes its default action. The earlier signal handlers return once the read is over.
 */
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/platform.hpp"

namespace dorvane::platform {

namespace {

// What an interrupt during the read must put back. Only one password read
// runs at a time (the setup program's dialogue).
int gSavedFd = -1;
struct termios gSaved;
struct sigaction gOldInt, gOldTerm, gOldHup, gOldQuit;

void restoreAndReraise(int sig) {
  if (gSavedFd >= 0) tcsetattr(gSavedFd, TCSANOW, &gSaved);
  // The signal is blocked while its handler runs, so the raised one takes effect on return.
  signal(sig, SIG_DFL);
  raise(sig);
}

void installRestoreHandlers() {
  struct sigaction sa {};
  sa.sa_handler = restoreAndReraise;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, &gOldInt);
  sigaction(SIGTERM, &sa, &gOldTerm);
  sigaction(SIGHUP, &sa, &gOldHup);
  sigaction(SIGQUIT, &sa, &gOldQuit);
}

void removeRestoreHandlers() {
  sigaction(SIGINT, &gOldInt, nullptr);
  sigaction(SIGTERM, &gOldTerm, nullptr);
  sigaction(SIGHUP, &gOldHup, nullptr);
  sigaction(SIGQUIT, &gOldQuit, nullptr);
}

}  // namespace

errors::Result<std::string> ReadPassword(int fd) {
  struct termios old {};
  if (tcgetattr(fd, &old) != 0) return {{}, errors::New(std::strerror(errno))};
  struct termios quiet = old;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ICANON | ISIG;
  quiet.c_iflag |= ICRNL;

  // Filled before the handlers go in, so that an early signal finds settings to restore.
  gSaved = old;
  gSavedFd = fd;
  installRestoreHandlers();
  if (tcsetattr(fd, TCSANOW, &quiet) != 0) {
    int e = errno;
    removeRestoreHandlers();
    gSavedFd = -1;
    return {{}, errors::New(std::strerror(e))};
  }

  std::string line;
  error err;
  bool any = false;
  for (;;) {
    char c = 0;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errors::New(std::strerror(errno));
      break;
    }
    if (n == 0) {
      // Input that ends after some characters still counts as a line.
      if (!any) err = errors::New("EOF");
      break;
    }
    any = true;
    if (c == '\n') break;
    line += c;
  }
  // Terminal first, handlers second: a signal in between still meets restoreAndReraise.
  tcsetattr(fd, TCSANOW, &old);
  removeRestoreHandlers();
  gSavedFd = -1;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (err) {
    std::fill(line.begin(), line.end(), '\0');
    return {{}, err};
  }
  return {std::move(line), {}};
}

}  // namespace dorvane::platform

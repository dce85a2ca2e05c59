// The few socket calls of the tests' bare loopback listeners, over BSD
// sockets on POSIX and Winsock on Windows (where a socket is a handle, not a
// file descriptor, and the library must be started once per process).
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstddef>

namespace dorvane::testing::sock {

#ifdef _WIN32
using Socket = SOCKET;
inline const Socket kNone = INVALID_SOCKET;
using PollEntry = WSAPOLLFD;
#else
using Socket = int;
inline constexpr Socket kNone = -1;
using PollEntry = pollfd;
#endif

// A TCP socket, not inherited by child processes; kNone on failure.
inline Socket OpenTCP() {
#ifdef _WIN32
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) return kNone;
  Socket s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s != kNone) SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return s;
#else
  return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#endif
}

inline void Close(Socket s) {
#ifdef _WIN32
  ::closesocket(s);
#else
  ::close(s);
#endif
}

// Binds s to a free port of 127.0.0.1 and listens; the port, or 0 on failure.
inline int ListenLoopback(Socket s, int backlog) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, backlog) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return 0;
  }
  return ntohs(addr.sin_port);
}

// Waits up to ms (-1: without end) for s to become readable (or, for a
// listener, to have a connection waiting).
inline bool WaitReadable(Socket s, int ms) {
  PollEntry p{};
  p.fd = s;
  p.events = POLLIN;
#ifdef _WIN32
  return ::WSAPoll(&p, 1, ms) == 1;
#else
  return ::poll(&p, 1, ms) == 1;
#endif
}

inline long Recv(Socket s, char* buf, size_t n) {
#ifdef _WIN32
  return static_cast<long>(::recv(s, buf, static_cast<int>(n), 0));
#else
  return static_cast<long>(::recv(s, buf, n, 0));
#endif
}

// A send to a peer that has gone fails instead of raising SIGPIPE.
inline long Send(Socket s, const char* data, size_t n) {
#ifdef _WIN32
  return static_cast<long>(::send(s, data, static_cast<int>(n), 0));
#else
  return static_cast<long>(::send(s, data, n, MSG_NOSIGNAL));
#endif
}

inline void ShutdownBoth(Socket s) {
#ifdef _WIN32
  ::shutdown(s, SD_BOTH);
#else
  ::shutdown(s, SHUT_RDWR);
#endif
}

// Closes s so that the peer sees a reset, not an orderly end.
inline void Reset(Socket s) {
  linger lg{};
  lg.l_onoff = 1;
  lg.l_linger = 0;
  ::setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&lg), sizeof lg);
  Close(s);
}

}  // namespace dorvane::testing::sock

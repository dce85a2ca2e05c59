// The raw head of one HTTP request, as it arrived on the wire. The loopback
// test server drops headers with an empty value while parsing; this one-shot
// listener shows them ("Authorization-Token:" with nothing after it).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>

namespace dorvane::testing {

// Calls call(url) with a URL of a listener that reads one request head,
// answers with `answer` (a whole HTTP response) and closes. Returns the head.
inline std::string CaptureRequestHead(const std::function<void(const std::string& url)>& call,
                                      const std::string& answer = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n") {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) ::close(fd);
    return "";
  }
  std::string head;
  std::thread server([&] {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) return;  // the client never came
    int c = ::accept(fd, nullptr, nullptr);
    if (c < 0) return;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    head = head.substr(0, head.find("\r\n\r\n") + 2);
    (void)::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::shutdown(c, SHUT_RDWR);
    ::close(c);
  });
  call("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/");
  server.join();
  ::close(fd);
  return head;
}

}  // namespace dorvane::testing

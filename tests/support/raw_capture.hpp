// The raw head of one HTTP request, as it arrived on the wire. The loopback
// test server drops headers with an empty value while parsing; this one-shot
// listener shows them ("Authorization-Token:" with nothing after it).
#pragma once

#include <functional>
#include <string>
#include <thread>

#include "support/sockets.hpp"

namespace dorvane::testing {

// Calls call(url) with a URL of a listener that reads one request head,
// answers with `answer` (a whole HTTP response) and closes. Returns the head.
inline std::string CaptureRequestHead(const std::function<void(const std::string& url)>& call,
                                      const std::string& answer = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n") {
  sock::Socket fd = sock::OpenTCP();
  if (fd == sock::kNone) return "";
  const int port = sock::ListenLoopback(fd, 1);
  if (port == 0) {
    sock::Close(fd);
    return "";
  }
  std::string head;
  std::thread server([&] {
    if (!sock::WaitReadable(fd, 10000)) return;  // the client never came
    sock::Socket c = ::accept(fd, nullptr, nullptr);
    if (c == sock::kNone) return;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      long n = sock::Recv(c, buf, sizeof buf);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    head = head.substr(0, head.find("\r\n\r\n") + 2);
    (void)sock::Send(c, answer.data(), answer.size());
    sock::ShutdownBoth(c);
    sock::Close(c);
  });
  call("http://127.0.0.1:" + std::to_string(port) + "/");
  server.join();
  sock::Close(fd);
  return head;
}

}  // namespace dorvane::testing

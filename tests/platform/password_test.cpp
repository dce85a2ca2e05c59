#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <future>

#include <gtest/gtest.h>

#include "platform/platform.hpp"

namespace dorvane::platform {
namespace {

// A pseudo-terminal: the test types on the master side, the program reads
// the slave side as its console.
struct Pty {
  int master = -1, slave = -1;
  Pty() { EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0); }
  ~Pty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
  void type(const std::string& s) const { ASSERT_EQ(write(master, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
  // What the terminal shows (the echo), waiting up to `ms` for it.
  std::string shown(int ms = 200) const {
    std::string out;
    pollfd p{master, POLLIN, 0};
    while (poll(&p, 1, ms) > 0) {
      char buf[256];
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
      ms = 50;
    }
    return out;
  }
};

TEST(ReadPassword, ReadsALineWithoutEchoAndRestoresTheTerminal) {
  Pty pty;
  termios before{};
  ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
  ASSERT_TRUE(before.c_lflag & ECHO);
  auto reading = std::async(std::launch::async, [&] { return ReadPassword(pty.slave); });
  // Wait until the echo is off before typing, as a user would be answering
  // the prompt.
  for (int i = 0; i < 200; ++i) {
    termios now{};
    tcgetattr(pty.slave, &now);
    if (!(now.c_lflag & ECHO)) break;
    usleep(5000);
  }
  pty.type(" s3cr et \r");
  auto [password, err] = reading.get();
  ASSERT_FALSE(err) << err.Error();
  EXPECT_EQ(password, " s3cr et ");
  EXPECT_EQ(pty.shown().find("s3cr"), std::string::npos);
  termios after{};
  ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
}

TEST(ReadPassword, FailsWhenTheInputIsNotAConsole) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "pw\n", 3), 3);
  auto [password, err] = ReadPassword(fds[0]);
  EXPECT_TRUE(err);
  EXPECT_TRUE(password.empty());
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace dorvane::platform

// The serial port: open, close, plain reads and writes, descriptor 0.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "clock.h"
#include "pty_pair.h"
#include "serial.h"

namespace {

int OpenDescriptors() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return -1;
  while (readdir(d)) ++n;
  closedir(d);
  return n;
}

using test_support::Pty;

// What the port wrote, as the far end of the line reads it.
std::string ReadMaster(const Pty& pty, size_t want) {
  return test_support::ReadFor(pty.master(), want, 1000);
}

TEST(SerialPort, NewPortIsClosedWithEmptyStore) {
  CSerialA port;
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(port.m_fd, -1);
  EXPECT_EQ(port.m_statusLen, 0);
  EXPECT_EQ(port.m_seen07, 0);
  EXPECT_EQ(port.m_seen08, 0);
}

TEST(SerialPort, MissingDeviceDoesNotOpen) {
  CSerialA port;
  EXPECT_FALSE(port.Open("/nonexistent/ttyFP0"));
  EXPECT_FALSE(port.IsOpen());
  EXPECT_FALSE(port.Open(nullptr));
}

TEST(SerialPort, ReopeningClosesTheFirstDescriptor) {
  Pty pty;
  ASSERT_FALSE(pty.Path().empty());
  CSerialA port;
  ASSERT_TRUE(port.Open(pty.Path().c_str()));
  int afterFirst = OpenDescriptors();
  ASSERT_TRUE(port.Open(pty.Path().c_str()));
  EXPECT_EQ(OpenDescriptors(), afterFirst);
  port.Close();
  EXPECT_EQ(OpenDescriptors(), afterFirst - 1);
  EXPECT_FALSE(port.IsOpen());
  // A failed open of an open port still lets the old descriptor go.
  ASSERT_TRUE(port.Open(pty.Path().c_str()));
  EXPECT_FALSE(port.Open("/nonexistent/ttyFP0"));
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(OpenDescriptors(), afterFirst - 1);
}

TEST(SerialPort, ReadNeverBlocksAndWriteSendsBytes) {
  Pty pty;
  CSerialA port;
  ASSERT_TRUE(port.Open(pty.Path().c_str()));
  char buf[16];
  unsigned count = 99;
  EXPECT_FALSE(port.Read(buf, sizeof buf, &count));
  EXPECT_EQ(count, 0u);

  EXPECT_TRUE(port.Write("\x03\x04", 2));
  EXPECT_EQ(ReadMaster(pty, 2), "\x03\x04");

  ASSERT_EQ(write(pty.master(), "ab", 2), 2);
  bool got = false;
  for (int i = 0; i < 200 && !got; ++i) {
    got = port.Read(buf, sizeof buf, &count);
    if (!got) usleep(5000);
  }
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(buf, count), "ab");
}

TEST(SerialPort, OpeningDiscardsWhatWasWaiting) {
  Pty pty;
  ASSERT_EQ(write(pty.master(), "stale", 5), 5);
  usleep(20000);
  CSerialA port;
  ASSERT_TRUE(port.Open(pty.Path().c_str()));
  char buf[16];
  unsigned count = 0;
  EXPECT_FALSE(port.Read(buf, sizeof buf, &count));
}

TEST(SerialPort, WriteTakenOnlyInPartIsAFailure) {
  Pty pty;
  CSerialA port;
  ASSERT_TRUE(port.Open(pty.Path().c_str()));
  // Nobody reads the master: the line fills and a big write goes out in part.
  std::vector<char> big(1 << 20, 'x');
  EXPECT_FALSE(port.Write(big.data(), static_cast<int>(big.size())));
}

TEST(SerialPort, ClosedPortNeitherReadsNorWrites) {
  CSerialA port;
  char buf[4];
  unsigned count = 5;
  EXPECT_FALSE(port.Write("a", 1));
  EXPECT_FALSE(port.Read(buf, 4, &count));
  EXPECT_EQ(count, 0u);
  port.FlushInput();
  port.FlushOutput();
  port.Close();
  EXPECT_FALSE(port.IsOpen());
}

TEST(SerialPort, OpeningLeavesLineSettingsAlone) {
  Pty pty;
  struct termios before;
  tcgetattr(pty.slave(), &before);
  cfsetispeed(&before, B9600);
  cfsetospeed(&before, B9600);
  before.c_cflag |= PARENB | CSTOPB;
  tcsetattr(pty.slave(), TCSANOW, &before);
  tcgetattr(pty.slave(), &before);
  {
    CSerialA port;
    ASSERT_TRUE(port.Open(pty.Path().c_str()));
    port.Close();
  }
  struct termios after;
  tcgetattr(pty.slave(), &after);
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
}

TEST(SerialPort, DescriptorZeroIsARealPort) {
  Pty pty;
  int savedStdin = dup(0);
  ASSERT_GE(savedStdin, 0);
  close(0);
  CSerialA port;
  bool opened = port.Open(pty.Path().c_str());
  int fd = port.m_fd;
  bool open = port.IsOpen();
  bool wrote = port.Write("\x03\x05", 2);
  port.Close();
  bool zeroClosed = fcntl(0, F_GETFD) == -1;
  dup2(savedStdin, 0);
  close(savedStdin);
  ASSERT_TRUE(opened);
  EXPECT_EQ(fd, 0);
  EXPECT_TRUE(open);
  EXPECT_TRUE(wrote);
  EXPECT_EQ(ReadMaster(pty, 2), "\x03\x05");
  EXPECT_TRUE(zeroClosed) << "descriptor 0 is closed like any other";
}

}  // namespace

namespace {

// The system clock, counting the driver's waits for input.
class CountingWaits : public LinkClock {
 public:
  CountingWaits() { previous_ = SetLinkClock(this); }
  ~CountingWaits() override { SetLinkClock(previous_); }
  uint32_t TickMs() override { return SystemClock().TickMs(); }
  void SleepMs(unsigned ms) override { SystemClock().SleepMs(ms); }
  bool WaitReadable(int fd, unsigned ms) override {
    ++waits;
    return SystemClock().WaitReadable(fd, ms);
  }
  int waits = 0;

 private:
  LinkClock* previous_ = nullptr;
};

double Ms(const timespec& a, const timespec& b) {
  return (b.tv_sec - a.tv_sec) * 1000.0 + (b.tv_nsec - a.tv_nsec) / 1e6;
}

// A printer unplugged mid-run (the far end of the line gone): every timed
// read ends at once with nothing, as its time-out would, and only the first
// waits on the port, so nothing spins on it either.
TEST(HungUpPort, EveryTimedReadEndsAtOnceAndTheFirstAloneWaits) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  CSerialA port;
  ASSERT_TRUE(port.Open(pty.Path().c_str()));
  pty.CloseMaster();
  CountingWaits clock;
  struct timespec cpu0, cpu1, wall0, wall1;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
  clock_gettime(CLOCK_MONOTONIC, &wall0);
  uint8_t b = 0;
  for (int i = 0; i < 20; ++i) EXPECT_EQ(0, port.ReadWithin(&b, 1, LinkWindow::ClosingAt(2000)));
  clock_gettime(CLOCK_MONOTONIC, &wall1);
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
  EXPECT_LT(Ms(wall0, wall1), 1000.0);
  EXPECT_LT(Ms(cpu0, cpu1), 100.0);
  EXPECT_EQ(1, clock.waits);
  EXPECT_TRUE(port.HungUp());
  // Opened again, it is a port like any other.
  Pty other;
  ASSERT_TRUE(port.Open(other.Path().c_str()));
  EXPECT_FALSE(port.HungUp());
}

// A live port set up with VMIN 0 and VTIME 0 reads 0 bytes when it has
// none: a wait that said ready with nothing to take (input flushed under
// it) must not make it count as hung up.
class OneFalseReady : public CountingWaits {
 public:
  bool WaitReadable(int fd, unsigned ms) override {
    if (waits++ == 0) return true;
    return SystemClock().WaitReadable(fd, ms);
  }
};

TEST(HungUpPort, AnEmptyReadOfALivePortIsNoHangUp) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  CSerialA port;
  ASSERT_TRUE(port.Open(pty.Path().c_str()));
  struct termios t;
  ASSERT_EQ(0, tcgetattr(port.m_fd, &t));
  cfmakeraw(&t);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  ASSERT_EQ(0, tcsetattr(port.m_fd, TCSANOW, &t));
  OneFalseReady clock;
  uint8_t b = 0;
  EXPECT_EQ(0, port.ReadWithin(&b, 1, LinkWindow::ClosingAt(50)));
  EXPECT_FALSE(port.HungUp());
  ASSERT_EQ(1, write(pty.master(), "\x06", 1));
  EXPECT_EQ(1, port.ReadWithin(&b, 1, LinkWindow::ClosingAt(2000)));
  EXPECT_EQ(0x06, b);
}

// A line hung up with bytes still to read (a pipe whose writer is gone
// here; a tty drops them) gives them up at once, then ends its reads at
// once.
TEST(HungUpPort, WhatItStillHoldsComesFirst) {
  int p[2];
  ASSERT_EQ(0, pipe(p));
  ASSERT_EQ(3, write(p[1], "abc", 3));
  close(p[1]);
  CSerialA port;
  port.m_fd = p[0];  // closed by the port
  struct timespec wall0, wall1;
  clock_gettime(CLOCK_MONOTONIC, &wall0);
  char buf[8] = {};
  EXPECT_EQ(3, port.ReadWithin(buf, sizeof buf, LinkWindow::ClosingAt(2000)));
  EXPECT_EQ("abc", std::string(buf, 3));
  EXPECT_FALSE(port.HungUp());
  EXPECT_EQ(0, port.ReadWithin(buf, sizeof buf, LinkWindow::ClosingAt(2000)));
  EXPECT_TRUE(port.HungUp());
  clock_gettime(CLOCK_MONOTONIC, &wall1);
  EXPECT_LT(Ms(wall0, wall1), 1000.0);
}

}  // namespace

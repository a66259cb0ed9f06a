/*
 * Opens a raw pseudo-terminal pair whose master is non-blocking, and provides reads and writes on
 * any descriptor that poll against a deadline. MsLeft turns the deadline into the remaining
 * milliseconds for poll, and reaching 0 ends each loop.
 */
#include "pty_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace test_support {
namespace {

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

Pty::Pty() {
  if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
    master_ = slave_ = -1;
    return;
  }
  struct termios t;
  if (tcgetattr(slave_, &t) == 0) {
    // Raw mode turns off echo and line editing, so bytes pass through the line unchanged and
    // without delay.
    cfmakeraw(&t);
    tcsetattr(slave_, TCSANOW, &t);
  }
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  const char* name = ptsname(master_);
  if (name) path_ = name;
}

Pty::~Pty() {
  CloseMaster();
  if (slave_ >= 0) close(slave_);
}

void Pty::CloseMaster() {
  if (master_ >= 0) close(master_);
  master_ = -1;
}

// O_NOCTTY keeps the opened terminal from becoming the test's controlling terminal.
int OpenLine(const std::string& path) { return open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK); }

bool Readable(int fd, int ms) {
  struct pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, ms) > 0 && (p.revents & POLLIN);
}

int Unread(int fd) {
  int n = 0;
  return ioctl(fd, FIONREAD, &n) == 0 ? n : 0;
}

std::vector<uint8_t> ReadBytesFor(int fd, size_t want, int ms) {
  std::vector<uint8_t> out;
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  while (out.size() < want) {
    const int left = MsLeft(until);
    if (left <= 0) break;
    // When poll times out, the loop goes back to MsLeft, which is 0 by then, and stops.
    if (!Readable(fd, left)) continue;
    uint8_t buf[512];
    // The read is capped so that no more than want bytes arrive: with want 1000 and 900 already
    // read, at most 100 are read.
    const size_t room = want - out.size() < sizeof buf ? want - out.size() : sizeof buf;
    const ssize_t r = read(fd, buf, room);
    if (r > 0) out.insert(out.end(), buf, buf + r);
  }
  return out;
}

std::string ReadFor(int fd, size_t want, int ms) {
  const std::vector<uint8_t> b = ReadBytesFor(fd, want, ms);
  return std::string(b.begin(), b.end());
}

void ReadWhileArriving(int fd, int gapMs, std::vector<uint8_t>* out) {
  while (Readable(fd, gapMs)) {
    uint8_t buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    // End-of-file or an error ends the collection, along with a gap of gapMs.
    if (n <= 0) return;
    out->insert(out->end(), buf, buf + n);
  }
}

bool WriteAll(int fd, const void* data, size_t n, int ms) {
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w > 0) {
      p += w;
      n -= static_cast<size_t>(w);
      continue;
    }
    // A zero write, EAGAIN or EINTR waits for POLLOUT until the deadline; any other error fails at
    // once.
    if (w < 0 && errno != EAGAIN && errno != EINTR) return false;
    struct pollfd q = {fd, POLLOUT, 0};
    const int left = MsLeft(until);
    if (left <= 0 || poll(&q, 1, left) <= 0) return false;
  }
  return true;
}

}  // namespace test_support

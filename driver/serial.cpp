#include "serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

namespace {

constexpr unsigned long long kBitsPerByte = 10;  // start, 8 data, stop
// The slowest speed in use, for a port that does not say its speed.
constexpr unsigned kFallbackBaud = 1200;

// The output speed of t in bits per second; 0 when it is none of these.
unsigned BaudOf(const struct termios& t) {
  static const struct {
    speed_t code;
    unsigned baud;
  } kSpeeds[] = {{B300, 300},       {B600, 600},       {B1200, 1200},     {B2400, 2400},
                 {B4800, 4800},     {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
                 {B57600, 57600},   {B115200, 115200}, {B230400, 230400}};
  const speed_t code = cfgetospeed(&t);
  for (const auto& s : kSpeeds)
    if (s.code == code) return s.baud;
  return 0;
}

// The port reports a hang-up or an error (a zero-time poll).
bool SaysHungUp(int fd) {
  struct pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)) != 0;
}

// Takes the port for this process, waiting on the link clock while another
// one holds it; false once kLockWaitMs passed without it.
bool LockPort(int fd) {
  const LinkWindow window = LinkWindow::ClosingAt(CSerialA::kLockWaitMs);
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    // A device that takes no locks is used without one.
    if (errno != EWOULDBLOCK) return true;
    const unsigned left = window.Left();
    if (left == 0) return false;
    SleepMs(left < CSerialA::kLockPollMs ? left : CSerialA::kLockPollMs);
  }
}

}  // namespace

CSerialA::CSerialA()
    : m_statusLen(0), m_seen07(0), m_seen08(0), m_fd(-1), m_inUse(false), m_hungUp(false),
      m_rxHead(0), m_rxEnd(0) {
  std::memset(m_statusBuf, 0, sizeof m_statusBuf);
  std::memset(&m_savedTermios, 0, sizeof m_savedTermios);
  std::memset(m_rxBuf, 0, sizeof m_rxBuf);
}

CSerialA::CSerialA(const char* path) : CSerialA() { Open(path); }

CSerialA::~CSerialA() { Close(); }

bool CSerialA::Open(const char* path) {
  Close();
  m_inUse = false;
  if (!path) return false;
  m_fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (m_fd < 0) {
    m_fd = -1;
    return false;
  }
  // Before any flush: the queues belong to the owner until it lets go.
  if (!LockPort(m_fd)) {
    close(m_fd);
    m_fd = -1;
    m_inUse = true;
    return false;
  }
  (void)fcntl(m_fd, F_SETFL, O_NONBLOCK);
  if (tcgetattr(m_fd, &m_savedTermios) != 0)
    std::memset(&m_savedTermios, 0, sizeof m_savedTermios);
  // Nothing sent or received before the open may take part in an exchange.
  tcflush(m_fd, TCOFLUSH);
  FlushInput();
  return true;
}

void CSerialA::Close() {
  // Descriptor 0 is a real port when the standard input was closed at start.
  if (m_fd >= 0) {
    tcflush(m_fd, TCIFLUSH);
    close(m_fd);
  }
  m_fd = -1;
  m_hungUp = false;
  DropBuffered();
}

bool CSerialA::Write(const void* bytes, int length) {
  if (m_fd < 0 || length < 0 || (!bytes && length > 0)) return false;
  ssize_t written = write(m_fd, bytes, static_cast<size_t>(length));
  return written == length;
}

int CSerialA::TakeBuffered(void* buffer, int maximum) {
  const int n = Pending() < maximum ? Pending() : maximum;
  if (n <= 0 || !buffer) return 0;
  std::memcpy(buffer, m_rxBuf + m_rxHead, static_cast<size_t>(n));
  m_rxHead += n;
  if (m_rxHead == m_rxEnd) m_rxHead = m_rxEnd = 0;
  return n;
}

void CSerialA::DropBuffered() { m_rxHead = m_rxEnd = 0; }

bool CSerialA::ReadDevice(bool ready) {
  if (m_fd < 0) return false;
  // New bytes go behind those a look ahead left buffered.
  if (m_rxHead > 0) {
    std::memmove(m_rxBuf, m_rxBuf + m_rxHead, static_cast<size_t>(Pending()));
    m_rxEnd -= m_rxHead;
    m_rxHead = 0;
  }
  if (m_rxEnd == kRxBufSize) return false;
  const ssize_t r = read(m_fd, m_rxBuf + m_rxEnd, static_cast<size_t>(kRxBufSize - m_rxEnd));
  if (r > 0) {
    m_rxEnd += static_cast<int32_t>(r);
    return true;
  }
  if (!ready) return false;
  // Nothing from a port the wait said a read would not block on: an error
  // such as EIO is a hang-up. An end of file is one only when the port says
  // so: a live tty set to VMIN 0 reads 0 bytes when its input was flushed
  // under the wait, and is ready again as soon as its next byte comes.
  if (r < 0 ? errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR : SaysHungUp(m_fd))
    m_hungUp = true;
  return false;
}

bool CSerialA::Read(void* buffer, int maximum, unsigned* count) {
  if (count) *count = 0;
  if (maximum <= 0 || !buffer) return false;
  if (Pending() == 0) ReadDevice(false);
  const int got = TakeBuffered(buffer, maximum);
  if (count) *count = static_cast<unsigned>(got);
  return got > 0;
}

bool CSerialA::FillWithin(const LinkWindow& window) {
  return Pending() > 0 || FillBeyond(0, window, window.Left());
}

bool CSerialA::FillBeyond(int have, const LinkWindow& window, unsigned leftNow) {
  unsigned left = leftNow;
  while (Pending() <= have && !m_hungUp) {
    // A closed window still takes what has arrived.
    if (left == 0) return ReadDevice(false) && Pending() > have;
    if (WaitReadable(m_fd, left)) ReadDevice(true);
    if (Pending() <= have) left = window.Left();
  }
  return Pending() > have;
}

int CSerialA::ReadWithin(void* buffer, int maximum, const LinkWindow& window) {
  if (maximum <= 0 || !buffer) return 0;
  return FillWithin(window) ? TakeBuffered(buffer, maximum) : 0;
}

int CSerialA::ReadFullWithin(uint8_t* buffer, int count, const LinkWindow& window) {
  int got = 0;
  while (got < count) {
    const int n = ReadWithin(buffer + got, count - got, window);
    if (n == 0) break;
    got += n;
  }
  return got;
}

int CSerialA::ReadUnlessSilent(void* buffer, int maximum, unsigned silenceMs) {
  if (maximum <= 0 || !buffer) return 0;
  if (Pending() > 0) return TakeBuffered(buffer, maximum);
  // Opened just now, the window is all left: the one look at the clock.
  const LinkWindow window = LinkWindow::ClosingAfter(silenceMs);
  return FillBeyond(0, window, window.ms) ? TakeBuffered(buffer, maximum) : 0;
}

bool CSerialA::ReadUntilQuiet(uint8_t* buffer, int maximum, const QuietEnd& end,
                              const LinkWindow& window, int* count) {
  int got = 0;
  uint32_t lastIn = 0;  // when the last bytes came, from the window's start
  bool quiet = false;
  // A full buffer takes no more: the reply is what it holds.
  while (got < maximum) {
    const LinkWindow wait =
        got < end.least ? window
                        : window.ClosingBy(std::max(lastIn + end.quietMs, end.notBeforeMs));
    const int n = ReadWithin(buffer + got, maximum - got, wait);
    if (n == 0) {
      quiet = got >= end.least && wait.ms < window.ms;
      break;
    }
    got += n;
    lastIn = window.Elapsed();
  }
  if (count) *count = got;
  return quiet || got == maximum;
}

int CSerialA::PeekWithin(uint8_t* out, int maximum, const LinkWindow& window, int end) {
  if (maximum > kRxBufSize) maximum = kRxBufSize;
  int seen = 0;
  while (seen < maximum) {
    if (seen == Pending() && !FillBeyond(seen, window, window.Left())) break;
    if (m_rxBuf[m_rxHead + seen++] == end) break;
  }
  if (seen > 0) std::memcpy(out, m_rxBuf + m_rxHead, static_cast<size_t>(seen));
  return seen;
}

int CSerialA::WriteWithin(const void* bytes, int length, const LinkWindow& window) {
  if (m_fd < 0 || length < 0 || (!bytes && length > 0)) return -1;
  if (length == 0) return 0;
  for (;;) {
    ssize_t written = write(m_fd, bytes, static_cast<size_t>(length));
    if (written > 0) return static_cast<int>(written);
    if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
    unsigned left = window.Left();
    if (left == 0) return 0;
    WaitWritable(m_fd, left);
  }
}

unsigned CSerialA::LineBaud() const {
  struct termios t;
  if (m_fd < 0 || tcgetattr(m_fd, &t) != 0) return 0;
  return BaudOf(t);
}

unsigned CSerialA::LineTimeMs(unsigned long long bytes, unsigned lineBaud) const {
  unsigned baud = LineBaud();
  if (baud == 0) baud = kFallbackBaud;
  if (lineBaud > 0 && lineBaud < baud) baud = lineBaud;
  const unsigned long long ms = (bytes * kBitsPerByte * 1000 + baud - 1) / baud;
  return ms > UINT_MAX ? UINT_MAX : static_cast<unsigned>(ms);
}

void CSerialA::FlushInput() {
  DropBuffered();
  if (m_fd >= 0) tcflush(m_fd, TCIFLUSH);
}

void CSerialA::FlushOutput() {
  if (m_fd >= 0) tcflush(m_fd, TCOFLUSH);
}

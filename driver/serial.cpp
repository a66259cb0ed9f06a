#include "serial.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Takes the port for this process, waiting on the link clock while another
// one holds it; false once kLockWaitMs passed without it.
bool LockPort(int fd) {
  const LinkWindow window = LinkWindow::Open(CSerialA::kLockWaitMs);
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    // A device that takes no locks is used as before.
    if (errno != EWOULDBLOCK) return true;
    const unsigned left = window.Left();
    if (left == 0) return false;
    SleepMs(left < CSerialA::kLockPollMs ? left : CSerialA::kLockPollMs);
  }
}

}  // namespace

CSerialA::CSerialA() : m_statusLen(0), m_seen07(0), m_seen08(0), m_fd(-1), m_inUse(false) {
  std::memset(m_statusBuf, 0, sizeof m_statusBuf);
  std::memset(&m_savedTermios, 0, sizeof m_savedTermios);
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
  (void)tcgetattr(m_fd, &m_savedTermios);
  // Nothing sent or received before the open may take part in an exchange.
  tcflush(m_fd, TCOFLUSH);
  tcflush(m_fd, TCIFLUSH);
  return true;
}

void CSerialA::Close() {
  // Descriptor 0 is a real port when the standard input was closed at start.
  if (m_fd >= 0) {
    tcflush(m_fd, TCIFLUSH);
    close(m_fd);
  }
  m_fd = -1;
}

bool CSerialA::Write(const void* bytes, int length) {
  if (m_fd < 0 || length < 0 || (!bytes && length > 0)) return false;
  ssize_t written = write(m_fd, bytes, static_cast<size_t>(length));
  return written == length;
}

bool CSerialA::Read(void* buffer, int maximum, unsigned* count) {
  if (count) *count = 0;
  if (m_fd < 0 || maximum <= 0 || !buffer) return false;
  ssize_t got = read(m_fd, buffer, static_cast<size_t>(maximum));
  if (got <= 0) return false;
  if (count) *count = static_cast<unsigned>(got);
  return true;
}

int CSerialA::ReadWithin(void* buffer, int maximum, const LinkWindow& window) {
  if (maximum <= 0 || !buffer) return 0;
  for (;;) {
    unsigned n = 0;
    if (Read(buffer, maximum, &n)) return static_cast<int>(n);
    unsigned left = window.Left();
    if (left == 0) return 0;
    WaitReadable(m_fd, left);
  }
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

void CSerialA::FlushInput() {
  if (m_fd >= 0) tcflush(m_fd, TCIFLUSH);
}

void CSerialA::FlushOutput() {
  if (m_fd >= 0) tcflush(m_fd, TCOFLUSH);
}

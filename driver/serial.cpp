#include "serial.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

CSerialA::CSerialA() : m_statusLen(0), m_seen07(0), m_seen08(0), m_fd(-1) {
  std::memset(m_statusBuf, 0, sizeof m_statusBuf);
  std::memset(&m_savedTermios, 0, sizeof m_savedTermios);
}

CSerialA::CSerialA(const char* path) : CSerialA() { Open(path); }

CSerialA::~CSerialA() { Close(); }

bool CSerialA::Open(const char* path) {
  Close();
  if (!path) return false;
  m_fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (m_fd < 0) {
    m_fd = -1;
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

void CSerialA::FlushInput() {
  if (m_fd >= 0) tcflush(m_fd, TCIFLUSH);
}

void CSerialA::FlushOutput() {
  if (m_fd >= 0) tcflush(m_fd, TCOFLUSH);
}

// The host's end of the emulated line, in raw bytes, for the emulator's own tests.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "pty_pair.h"

namespace fpemu_test {

using Bytes = std::vector<uint8_t>;

class HostPort {
 public:
  explicit HostPort(const std::string& path) : fd_(test_support::OpenLine(path)) {}
  ~HostPort() {
    if (fd_ >= 0) close(fd_);
  }
  HostPort(const HostPort&) = delete;
  HostPort& operator=(const HostPort&) = delete;
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void Write(const Bytes& b) { test_support::WriteAll(fd_, b); }
  // Reads until `n` bytes came or `ms` passed.
  Bytes Read(size_t n, int ms = 1000) { return test_support::ReadBytesFor(fd_, n, ms); }
  // Reads one answer: a single byte, a 7-byte short answer or a frame up to its LF.
  Bytes ReadAnswer(int ms = 1000) {
    Bytes first = Read(1, ms);
    if (first.empty()) return first;
    if (first[0] == 0x06) {
      Bytes rest = Read(6, ms);
      first.insert(first.end(), rest.begin(), rest.end());
    } else if (first[0] == 0x02) {
      for (;;) {
        Bytes b = Read(1, ms);
        if (b.empty()) break;
        first.push_back(b[0]);
        if (b[0] == 0x0A || first.size() > 300) break;
      }
    }
    return first;
  }
  // One read of ReadToLf: how many bytes it gave and when it returned.
  struct Arrival {
    size_t bytes;
    std::chrono::steady_clock::time_point at;
  };
  // Reads up to an LF (or 300 bytes) as the line hands the bytes over, one
  // read each time some are there; stops when none came for `ms`.
  Bytes ReadToLf(std::vector<Arrival>* reads, int ms = 2000) {
    Bytes all;
    while ((all.empty() || all.back() != 0x0A) && all.size() < 300) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, ms) != 1) break;
      uint8_t buf[512];
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      reads->push_back(Arrival{static_cast<size_t>(n), std::chrono::steady_clock::now()});
      all.insert(all.end(), buf, buf + n);
    }
    return all;
  }

 private:
  const int fd_;
};

// A request frame as the host builds it.
inline Bytes Frame(uint8_t seq, uint8_t cmd, const std::string& data) {
  Bytes f{0x02, static_cast<uint8_t>(data.size() + 0x23), seq, cmd};
  for (char c : data) f.push_back(static_cast<uint8_t>(c));
  uint8_t cs = 0;
  for (size_t i = 1; i < f.size(); ++i) cs ^= f[i];
  f.push_back(static_cast<uint8_t>(0x30 | (cs >> 4)));
  f.push_back(static_cast<uint8_t>(0x30 | (cs & 0x0F)));
  f.push_back(0x0A);
  return f;
}

// Status byte of a short answer, -1 when it is not one.
inline int ShortStatus(const Bytes& a) {
  if (a.size() != 7 || a[0] != 0x06 || a[6] != 0x0A) return -1;
  int h = a[2] > 0x40 ? a[2] - 0x37 : a[2];
  return ((h << 4) & 0xFF) | (a[3] & 0x0F);
}

// Data of a data answer (without checking it), empty when it is not one.
inline std::string AnswerData(const Bytes& a) {
  if (a.size() < 7 || a[0] != 0x02) return std::string();
  return std::string(a.begin() + 4, a.end() - 3);
}

}  // namespace fpemu_test

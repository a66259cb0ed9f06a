// A pseudo-terminal standing in for a serial line, and reads and writes on
// a line's end bounded in time. The one place the tests open a pty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

// A pty pair in raw mode. The slave is held open so the line stays raw and
// up between the opens of the port under test; the master is non-blocking.
class Pty {
 public:
  Pty();
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  bool ok() const { return master_ >= 0 && slave_ >= 0 && !path_.empty(); }
  int master() const { return master_; }
  int slave() const { return slave_; }
  const std::string& Path() const { return path_; }  // the slave: the port to open
  void CloseMaster();  // the slave side then reads as hung up

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

// The far end of a line opened by name (an emulator's link), non-blocking;
// -1 when it does not open.
int OpenLine(const std::string& path);
// Something to read on fd within ms.
bool Readable(int fd, int ms);
// Bytes the other side wrote to fd that nobody read yet.
int Unread(int fd);
// Reads until want bytes came or ms passed; never more than want.
std::string ReadFor(int fd, size_t want, int ms);
std::vector<uint8_t> ReadBytesFor(int fd, size_t want, int ms);
// Appends to out all that comes, until nothing has come for gapMs.
void ReadWhileArriving(int fd, int gapMs, std::vector<uint8_t>* out);
// Writes all of data, waiting up to ms for room on the line.
bool WriteAll(int fd, const void* data, size_t n, int ms = 2000);
inline bool WriteAll(int fd, const std::string& s) { return WriteAll(fd, s.data(), s.size()); }
inline bool WriteAll(int fd, const std::vector<uint8_t>& b) {
  return WriteAll(fd, b.data(), b.size());
}

}  // namespace test_support

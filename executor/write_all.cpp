// Writes to a file descriptor, and appends a line to a log.
#include "write_all.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "log_target.h"

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

namespace {

// Whether a write of size bytes to the pipe goes in whole or, when it would
// block, not at all; a longer one could leave the reader a piece of a line.
bool AtomicPipeWrite(int fifo, size_t size) {
  long whole = fpathconf(fifo, _PC_PIPE_BUF);
  if (whole < 0) whole = _POSIX_PIPE_BUF;
  return size <= static_cast<size_t>(whole);
}

}  // namespace

int AppendLine(const std::string& path, const std::string& line) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  struct stat st;
  const LogTarget target = fstat(fd, &st) == 0 ? LogTargetOf(st.st_mode) : LogTarget::kOther;
  // A device or FIFO write that would block drops the line.
  if (TakesLogLine(target) && (target != LogTarget::kFifo || AtomicPipeWrite(fd, line.size())))
    (void)WriteAll(fd, line);
  close(fd);
  return 0;
}

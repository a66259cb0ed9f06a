// Writing a file of the shop whole: temporary in the same folder, fsync, rename.
#include "whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <vector>

#include "custom_lib.h"

namespace {

constexpr int kMaxLinks = 40;         // links followed before the path counts as a loop
constexpr unsigned kTempTries = 100;  // temporary names tried before giving up
constexpr size_t kLinkSize = 4096;

// The file a chain of links ends in; a name that does not exist yet ends it too.
int follow(const std::string& path, std::string& target) {
  target = path;
  for (int i = 0; i < kMaxLinks; ++i) {
    struct stat st;
    if (lstat(target.c_str(), &st) != 0) return errno == ENOENT ? 0 : -1;
    if (!S_ISLNK(st.st_mode)) return 0;
    std::vector<char> buf(kLinkSize);
    ssize_t n = readlink(target.c_str(), buf.data(), buf.size());
    if (n < 0) return -1;
    if (static_cast<size_t>(n) == buf.size()) {
      errno = ENAMETOOLONG;
      return -1;
    }
    std::string next(buf.data(), static_cast<size_t>(n));
    if (next.empty()) {
      errno = ENOENT;
      return -1;
    }
    target = next[0] == '/' ? next : dir_of(target) + next;
  }
  errno = ELOOP;
  return -1;
}

// Created exclusively and never through a link, so a name planted in a shared folder
// cannot redirect the write; the mode goes through the umask like any new file's.
int open_temp(const std::string& folder, mode_t mode, std::string& name) {
  static unsigned counter = 0;
  for (unsigned i = 0; i < kTempTries; ++i) {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    unsigned long salt = static_cast<unsigned long>(ts.tv_nsec) ^
                         (static_cast<unsigned long>(getpid()) << 20) ^ ++counter * 2654435761u;
    char suffix[24];
    snprintf(suffix, sizeof suffix, "%08lx", salt & 0xffffffffUL);
    name = folder + ".pellin-" + suffix;
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

void sync_folder(const std::string& folder) {
  int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

bool write_all(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

int write_whole_file(const std::string& path, const std::function<bool(int fd)>& fill,
                     const WholeFileOptions& options) {
  std::string target = path;
  if (options.follow_links && follow(path, target) != 0) return -1;
  struct stat old {};
  bool kept = options.keep_mode && lstat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  const std::string folder = dir_of(target);
  std::string temp;
  int fd = open_temp(folder, options.mode, temp);
  if (fd < 0) return -1;
  bool ok = true;
  if (kept) {
    ok = fchmod(fd, old.st_mode & 07777) == 0;
    if (ok && fchown(fd, old.st_uid, old.st_gid) != 0 && geteuid() == 0) ok = false;
  } else if (options.exact_mode) {
    ok = fchmod(fd, options.mode) == 0;
  }
  ok = ok && fill(fd) && fsync(fd) == 0;
  int err = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok) {
    int placed = options.place ? options.place(temp, target) : rename(temp.c_str(), target.c_str());
    if (placed != 0) {
      ok = false;
      err = errno;
    }
  }
  if (!ok) {
    unlink(temp.c_str());
    errno = err;
    return -1;
  }
  sync_folder(folder);
  return 0;
}

int write_whole_file(const std::string& path, const std::string& text,
                     const WholeFileOptions& options) {
  return write_whole_file(
      path, [&text](int fd) { return write_all(fd, text.data(), text.size()); }, options);
}

// Files written whole, keeping their mode, owner, protection and links.
#include "replace_file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "write_all.h"

namespace {

constexpr int kMaxLinkHops = 40;  // as the kernel allows before ELOOP

// The file a write to path lands on: path itself, or the end of its chain
// of links, which may be a name not made yet.
bool ResolveTarget(std::string path, bool follow, std::string& target) {
  for (int hops = 0; hops <= kMaxLinkHops; ++hops) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      if (errno != ENOENT) return false;
      target = path;
      return true;
    }
    if (!S_ISLNK(st.st_mode)) {
      target = path;
      return true;
    }
    if (!follow) {
      errno = ELOOP;
      return false;
    }
    char buffer[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
    if (n < 0) return false;
    if (n == 0 || static_cast<size_t>(n) >= sizeof buffer) {
      errno = n == 0 ? ENOENT : ENAMETOOLONG;
      return false;
    }
    std::string link(buffer, static_cast<size_t>(n));
    if (link[0] != '/') {
      const size_t slash = path.rfind('/');
      if (slash != std::string::npos) link = path.substr(0, slash + 1) + link;
    }
    path = link;
  }
  errno = ELOOP;
  return false;
}

bool PWriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// At most n bytes from the start of fd.
bool ReadPrefix(int fd, size_t n, std::string& out) {
  out.resize(n);
  size_t done = 0;
  while (done < n) {
    const ssize_t got = pread(fd, &out[done], n - done, static_cast<off_t>(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  out.resize(done);
  return true;
}

// The folder's entries to disk, so that a rename in it survives a power
// cut. The file is in place already: a failure here is not the write's.
void SyncFolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)fsync(fd);
  close(fd);
}

void CloseKeepingErrno(int fd) {
  const int saved = errno;
  close(fd);
  errno = saved;
}

}  // namespace

FileReplacement::~FileReplacement() { Abort(); }

bool FileReplacement::Begin(const std::string& path, const ReplaceOptions& options) {
  Abort();
  sync_ = options.sync;
  if (!ResolveTarget(path, options.links == Links::kFollow, target_)) return false;
  struct stat st;
  const bool exists = lstat(target_.c_str(), &st) == 0;
  if (!exists && (options.mustExist || errno != ENOENT)) return false;

  int writable = -1;
  if (exists) {
    // Only a regular file can be replaced; a device or FIFO is not even
    // opened, as opening may already act on it.
    if (!S_ISREG(st.st_mode)) {
      errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
      return false;
    }
    // The open the in-place write would make, without cutting the file:
    // what it refuses (a read-only file, even for its owner) is refused.
    writable = open(target_.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (writable < 0) return false;
    if (fstat(writable, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(writable);
      errno = EINVAL;
      return false;
    }
  }

  mode_t mode;
  if (exists) {
    mode = st.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  if (options.fixedSuffix.empty()) {
    std::vector<char> name(target_.begin(), target_.end());
    for (char c : std::string(".XXXXXX")) name.push_back(c);
    name.push_back('\0');
    fd_ = mkstemp(name.data());
    if (fd_ >= 0) temp_ = name.data();
  } else {
    // A stale temporary file, or a link planted under its name, is removed;
    // the new one is made afresh and never through a link.
    const std::string name = target_ + options.fixedSuffix;
    unlink(name.c_str());
    fd_ = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ >= 0) temp_ = name;
  }
  if (fd_ < 0) {
    // A folder that takes no new file, beside a file that may be written.
    if (writable >= 0 && (errno == EACCES || errno == EPERM)) {
      inPlace_ = writable;
      return true;
    }
    if (writable >= 0) CloseKeepingErrno(writable);
    return false;
  }

  if (exists) {
    struct stat made;
    // A new file that cannot have the old one's owner and group would change
    // who may use it: the old file is written in place instead.
    if (fstat(fd_, &made) != 0 ||
        ((made.st_uid != st.st_uid || made.st_gid != st.st_gid) &&
         fchown(fd_, st.st_uid, st.st_gid) != 0)) {
      close(fd_);
      fd_ = -1;
      unlink(temp_.c_str());
      temp_.clear();
      inPlace_ = writable;
      return true;
    }
    close(writable);
  }
  if (fchmod(fd_, mode) != 0) {
    const int saved = errno;
    Abort();
    errno = saved;
    return false;
  }
  return true;
}

bool FileReplacement::CommitInPlace() {
  const int fd = inPlace_;
  inPlace_ = -1;
  // A write cut short by the size limit would leave a mixed file.
  struct rlimit rl;
  if (getrlimit(RLIMIT_FSIZE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY &&
      content_.size() > rl.rlim_cur) {
    close(fd);
    errno = EFBIG;
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    CloseKeepingErrno(fd);
    return false;
  }
  // The bytes about to be overwritten, put back when the write fails.
  std::string old;
  bool haveOld = false;
  const int readable = open(target_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (readable >= 0) {
    const size_t size = static_cast<size_t>(st.st_size);
    haveOld = ReadPrefix(readable, size < content_.size() ? size : content_.size(), old);
    close(readable);
  }
  bool ok = PWriteAll(fd, content_);
  if (ok) ok = ftruncate(fd, static_cast<off_t>(content_.size())) == 0;
  if (ok && sync_) ok = fsync(fd) == 0;
  int saved = errno;
  if (!ok && haveOld && PWriteAll(fd, old)) {
    const int cut = ftruncate(fd, st.st_size);
    (void)cut;
  }
  if (close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  errno = saved;
  return ok;
}

bool FileReplacement::Commit() {
  if (inPlace_ >= 0) {
    const bool ok = CommitInPlace();
    const int saved = errno;
    Abort();
    errno = saved;
    return ok;
  }
  if (fd_ < 0) return false;
  bool ok = WriteAll(fd_, content_);
  if (ok && sync_) ok = fsync(fd_) == 0;
  int saved = errno;
  if (close(fd_) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  fd_ = -1;
  if (ok && rename(temp_.c_str(), target_.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (ok) {
    temp_.clear();
    if (sync_) SyncFolderOf(target_);
  }
  Abort();
  errno = saved;
  return ok;
}

void FileReplacement::Abort() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (inPlace_ >= 0) close(inPlace_);
  inPlace_ = -1;
  if (!temp_.empty()) unlink(temp_.c_str());
  temp_.clear();
  content_.clear();
}

Replace ReplaceFile(const std::string& path, const std::string& content,
                    const ReplaceOptions& options) {
  FileReplacement file;
  if (!file.Begin(path, options)) return Replace::kNotOpened;
  file.Append(content);
  return file.Commit() ? Replace::kDone : Replace::kNotWritten;
}

Replace ReplaceFile(const std::string& path, const std::string& content, bool mustExist) {
  ReplaceOptions options;
  options.mustExist = mustExist;
  return ReplaceFile(path, content, options);
}

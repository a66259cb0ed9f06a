/*
 * Opens database files for reading only when they are regular files smaller than kMaxDatabaseFile
 * bytes, and keeps, for each of two config keys, whether such a file has been seen.
 * OpenDatabaseFile checks the path with stat, opens it non-blocking, checks the opened descriptor
 * again and then restores blocking mode before wrapping it in a FILE. SeenDatabaseFile marks its
 * file as seen when its configured path exists (Look) or when Open fails for any reason other than
 * the file being absent. Open reports a missing file as readable only while nothing has been seen.
 */
#include "database_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "config.h"
#include "paths.h"

FILE* OpenDatabaseFile(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return nullptr;
  int fd = -1;
  if (S_ISREG(st.st_mode)) fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  else errno = EINVAL;
  if (fd < 0) return nullptr;
  // Checked again on what was opened, which may have changed meanwhile.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size >= kMaxDatabaseFile ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    close(fd);
    errno = S_ISREG(st.st_mode) ? EFBIG : EINVAL;
    return nullptr;
  }
  FILE* file = fdopen(fd, "r");
  if (!file) close(fd);
  return file;
}

void SeenDatabaseFile::Look() {
  std::string setting;
  struct stat st;
  if (ConfigGet(DeviceSection(), fileKey_, setting, kPathSize) > 0 && stat(ExpandPath(setting).c_str(), &st) == 0)
    seen_ = true;
}

FILE* SeenDatabaseFile::Open(const std::string& path, bool* readable) {
  FILE* file = OpenDatabaseFile(path);
  const bool missing = file == nullptr && errno == ENOENT;
  *readable = file != nullptr || (missing && !seen_);
  // A file there but not readable is seen too: it may hold records.
  if (!missing) seen_ = true;
  return file;
}

SeenDatabaseFile& ItemFile() {
  static SeenDatabaseFile file("SyncItemDB");
  return file;
}

SeenDatabaseFile& ClientFile() {
  static SeenDatabaseFile file("SyncClientDB");
  return file;
}

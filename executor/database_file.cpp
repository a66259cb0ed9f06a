#include "database_file.h"

#include <sys/stat.h>

#include <cerrno>

#include "config.h"
#include "item_db.h"
#include "paths.h"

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

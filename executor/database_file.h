// The item and customer database files: how one is opened, and whether
// this run has seen it.
#pragma once

#include <cstdio>
#include <string>

// A database file larger than this is neither loaded nor rewritten.
constexpr long kMaxDatabaseFile = 50000000;

// A database file (path expanded) opened for reading: only a regular file
// below kMaxDatabaseFile bytes, so that no read is without bound; a device
// or FIFO is not even opened. nullptr with errno (ENOENT: missing).
FILE* OpenDatabaseFile(const std::string& path);

// Whether this run has seen a database file: one that was there at a look
// of the run and is gone later cannot be read. The records it held may be
// programmed ones, and taken as empty they would be programmed over. A file
// missing at every look holds no record.
class SeenDatabaseFile {
 public:
  explicit SeenDatabaseFile(const char* fileKey) : fileKey_(fileKey) {}
  // Looks whether the file its key names is there now: as the run starts,
  // and after the run wrote it.
  void Look();
  // The file at path (expanded) opened for reading as OpenDatabaseFile opens
  // it; else nullptr with *readable true only when the file is missing and
  // this run never saw it.
  FILE* Open(const std::string& path, bool* readable);
  // Not seen, as a new process starts.
  void Forget() { seen_ = false; }

 private:
  const char* fileKey_;
  bool seen_ = false;
};

SeenDatabaseFile& ItemFile();    // SyncItemDB
SeenDatabaseFile& ClientFile();  // SyncClientDB

// Whether this run has seen a database file: one that was there at a look
// of the run and is gone later cannot be read. The records it held may be
// programmed ones, and taken as empty they would be programmed over. A file
// missing at every look holds no record.
#pragma once

#include <cstdio>
#include <string>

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

// The item and customer lines of the database files: as a read writes
// them, as a programming takes them, and the files read line by line.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "database_file.h"
#include "item_records.h"

namespace sync_lines {

// The lines of a file, and the bytes after the lines read.
struct FileLines {
  std::vector<std::string> lines;  // without their LF
  std::vector<bool> lineFeed;      // the line ended with an LF
  std::vector<bool> carriageReturn;  // and had a CR before it
  std::string rest;
};

enum class FileRead { kRead, kMissing, kFailed };

// At most maxLines whole lines of the database file at path (expanded),
// then the rest as it stands.
FileRead ReadFileLines(const std::string& path, long maxLines, FileLines& out);
// The whole file for a refresh: false when it exists but cannot be read, is
// too large to hold, or is missing when this run saw it.
bool ReadRefreshFile(const std::string& path, SeenDatabaseFile& seen, std::string& content);
// The lines of a file with some of them replaced; each keeps its ending.
std::string Rebuilt(const FileLines& file, const std::vector<std::string>& replaced);

// Customer record as a read writes its line; wide: five-digit numbers.
std::string ClientLine(unsigned record, const ClientRecord& c, bool wide);
// Item record as a read writes its line; a code the printer did not give is
// kept from the item file.
std::string ItemLine(unsigned record, const ItemRecord& item);

// Where line n (from 1) starts and ends in content; a missing line starts
// at the end, after `pad` line feeds still to add.
void FindLine(const std::string& content, long n, size_t& start, size_t& end, long& pad);

// The first field of a line read as a decimal record number; 0 when none.
long RecordNumber(const char* field);
// Whether the line of the database file holds no record: an item without a
// price, a customer without a name.
bool IsFreeRecord(bool clients, const std::string& line);
// At most length bytes of text, up to its NUL.
std::string Cut(const char* text, size_t length);

}  // namespace sync_lines

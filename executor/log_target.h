// What can stand in a log's place, and which of these take a line.
#pragma once

#include <sys/types.h>

#include <string>

// What stands at a log's path. karvo appends its log line and its operation
// log by this one rule, and the console checks and reads back its log by it,
// so that the two programs never differ on a file.
enum class LogTarget {
  kMissing,  // nothing there (or nothing to be seen): appending creates a file
  kFile,     // a regular file: keeps its lines
  kDevice,   // a character device (/dev/null, a terminal): takes lines, keeps none
  kFifo,     // a FIFO: opens only while read; takes a whole line or none, keeps none
  kOther,    // a folder, a socket, a block device: takes no line
};

// What a file of this st_mode is.
LogTarget LogTargetOf(mode_t mode);
// What stands at path, links followed.
LogTarget LogTargetAt(const std::string& path);

// Whether karvo appends a line to it.
bool TakesLogLine(LogTarget target);
// Whether an appended line stays there to be read back: only in a file.
bool KeepsLogLines(LogTarget target);
// Whether the console takes it as its log. It reads the log back after each
// run, so besides taking karvo's line the log must keep it, or keep nothing
// by intent (a device: /dev/null is the log of a shop that keeps none). A
// FIFO hands the line to its reader, and the console would show nothing.
bool ServesAsConsoleLog(LogTarget target);

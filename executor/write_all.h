// Writes to a file descriptor, and appends a line to a log.
#pragma once

#include <string>

// Writes all of data to fd, going on after interruptions and partial writes.
bool WriteAll(int fd, const std::string& data);

// Appends line to the file at path in one write, so that lines of runs
// sharing the file do not interleave. Never waits: a FIFO put in a log's
// place would hold the run for good. Only a file (created when missing) or
// a character device (/dev/null, a terminal) takes the line. 0, or the
// errno of the open that failed (ENOENT: a folder of the path is missing).
int AppendLine(const std::string& path, const std::string& line);

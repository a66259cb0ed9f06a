// Writes to a file descriptor, and appends a line to a log.
#pragma once

#include <string>

// Writes all of data to fd, going on after interruptions and partial writes.
bool WriteAll(int fd, const std::string& data);

// Appends line to the file at path in one write, so that lines of runs
// sharing the file do not interleave. Never waits: a FIFO nobody reads, or
// one its reader has let fill up, would hold the run for good. What takes
// the line is TakesLogLine's; a file is created when missing. A FIFO gets a
// line whole or not at all: not one longer than the pipe writes whole. 0,
// or the errno of the open that failed (ENOENT: a folder of the path is
// missing; ENXIO: a FIFO that nobody reads).
int AppendLine(const std::string& path, const std::string& line);

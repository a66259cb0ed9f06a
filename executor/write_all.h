// Writes to a file descriptor.
#pragma once

#include <string>

// Writes all of data to fd, going on after interruptions and partial writes.
bool WriteAll(int fd, const std::string& data);

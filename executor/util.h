// Error text, bounded copies, path expansion and timestamps.
#pragma once

#include <ctime>
#include <string>

// Copies at most size - 1 bytes of src into dst (replacing it).
void CopyBounded(std::string& dst, const std::string& src, size_t size);

// Keeps the first error text of the run (511 characters); always prints the
// whole text and a line feed on standard error.
void SetErrorText(const std::string& text);

// Formats at most 511 characters with up to two text arguments.
void SetErrorTextFormat(const char* format, const std::string& a = std::string(),
                        const std::string& b = std::string());

// Expands a configured path like one shell word, command substitution off;
// anything but exactly one word gives the path as written. 511 characters;
// *cut (may be null) tells whether a longer result was cut to them.
std::string ExpandPath(const std::string& path, bool* cut = nullptr);

// Local time now into *tm; returns "%04d-%02d-%02dT%02d:%02d:%02d".
std::string MakeTimestamp(struct tm* tm = nullptr);

// Writes all of data to fd, going on after interruptions and partial writes.
bool WriteAll(int fd, const std::string& data);


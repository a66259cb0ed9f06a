// Error text, bounded copies, path expansion and timestamps.
#pragma once

#include <ctime>
#include <string>

#include "replace_file.h"  // files written whole

// Copies at most size - 1 bytes of src into dst (replacing it), never
// splitting a character of a UTF-8 text.
void CopyBounded(std::string& dst, const std::string& src, size_t size);

// Length of the well-formed UTF-8 character at text[pos] and its code point;
// 0 when none starts there.
size_t DecodeUtf8(const std::string& text, size_t pos, unsigned* codePoint);

// Whether text is well-formed UTF-8 (no overlong forms, no surrogates).
bool IsValidUtf8(const std::string& text);

// Keeps the first error text of the run (511 characters); always prints the
// whole text and a line feed on standard error.
void SetErrorText(const std::string& text);

// Formats at most 511 characters with up to two text arguments.
void SetErrorTextFormat(const char* format, const std::string& a = std::string(),
                        const std::string& b = std::string());

// Expands a path as a shell expands the word after ">": a leading "~",
// variables and quote removal, never a file-name pattern or a command;
// anything else (several words, a command, an unset variable) gives the path
// as written. 511 characters; *cut (may be null) tells whether a longer
// result was cut to them; *unset (may be null) names the variable that was
// not set, else is emptied.
std::string ExpandPath(const std::string& path, bool* cut = nullptr,
                       std::string* unset = nullptr);

// "<path>: Variable <name> is not set" when path names a variable that is not
// set (expanding it would give another file); empty otherwise.
std::string UnsetVariableText(const std::string& path);

// Local time now into *tm; returns "%04d-%02d-%02dT%02d:%02d:%02d".
std::string MakeTimestamp(struct tm* tm = nullptr);

// text with its TAB, CR and LF as blanks, so that it stays one field of a
// TAB-separated line.
std::string FieldText(std::string text);

// Writes all of data to fd, going on after interruptions and partial writes.
bool WriteAll(int fd, const std::string& data);



// The run's error text: the first one kept, every one on standard error.
#pragma once

#include <string>

// Keeps the first error text of the run (511 characters); always prints the
// whole text and a line feed on standard error.
void SetErrorText(const std::string& text);

// Formats at most 511 characters with up to two text arguments.
void SetErrorTextFormat(const char* format, const std::string& a = std::string(),
                        const std::string& b = std::string());

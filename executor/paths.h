// Path expansion as a shell expands the word after ">".
#pragma once

#include <cstddef>
#include <string>

#include "text_limits.h"

// Expands a path as a shell expands the word after ">": a leading "~",
// variables and quote removal, never a file-name pattern or a command;
// anything else (several words, a command, an unset variable) gives the path
// as written. size - 1 characters (karvo's 511 by default); *cut (may be
// null) tells whether a longer result was cut to them; *unset (may be null)
// names the variable that was not set, else is emptied. The console expands
// the paths of karvo.conf by this rule too, so that both mean the same files.
std::string ExpandPath(const std::string& path, bool* cut = nullptr,
                       std::string* unset = nullptr, size_t size = kPathSize);

// "<path>: Variable <name> is not set" when path names a variable that is not
// set (expanding it would give another file); empty otherwise.
std::string UnsetVariableText(const std::string& path);

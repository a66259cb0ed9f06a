// Path expansion as a shell expands the word after ">".
#pragma once

#include <cstddef>
#include <string>

#include "text_limits.h"

// The device, its section of karvo.conf and its stop file when none is named.
constexpr const char* kDefaultDeviceName = "KalvexFP";

// Expands a path as a shell expands the word after ">": a leading "~",
// variables and quote removal, never a file-name pattern or a command;
// anything else (several words, a command, an unset variable) gives the path
// as written. size - 1 characters (karvo's 511 by default); *cut (may be
// null) tells whether a longer result was cut to them; *unset (may be null)
// names the variable that was not set, else is emptied. The console expands
// the paths of karvo.conf by this rule too, so that both mean the same files.
std::string ExpandPath(const std::string& path, bool* cut = nullptr,
                       std::string* unset = nullptr, size_t size = kPathSize);

// A word that ExpandPath gives back as path itself: path as it stands when
// expansion leaves it so, else with a backslash before each character that
// expansion acts on. A program that expands what it is given (karvo's -l)
// then names the very file named here.
std::string EscapePath(const std::string& path);

// The stop file of a device: its StopSync value (empty when the key is
// missing or empty), else "/tmp/.stop_" and the device name ("KalvexFP" when
// none is given), expanded. 511 characters of StopSync are kept, 63 of the
// name and 511 of the expansion, as karvo keeps them. Both karvo and the
// console take it from here, so that Cancel always stops the run.
std::string StopFilePath(const std::string& stopSync, const std::string& deviceName);

// "<path>: Variable <name> is not set" when path names a variable that is not
// set (expanding it would give another file); empty otherwise.
std::string UnsetVariableText(const std::string& path);

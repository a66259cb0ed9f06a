// Path expansion as a shell expands the word after ">".
#include "paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "texts.h"
#include "text_limits.h"

namespace {

// Outside quotes these end a plain word, and the path is taken as written.
constexpr const char* kWordBreaks = " \t\n|&;<>(){}";
// Quotes, escapes and expansions.
constexpr const char* kWordQuotes = "\\'\"`$";

// A shell variable name: a letter or '_' first, digits allowed only after it.
bool IsNameStart(char c) { return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }

// The home folder of user (empty: the caller's own); false when unknown.
bool HomeFolder(const std::string& user, std::string& home) {
  // Only the caller's own home may come from HOME; a named user, or an unset HOME, is looked up in
  // the password database.
  if (user.empty()) {
    if (const char* env = getenv("HOME")) {
      home = env;
      return true;
    }
  }
  // The lookup fails when the entry does not fit this buffer, and the tilde is then copied as a
  // plain character.
  std::vector<char> buffer(16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  const int rc = user.empty() ? getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found)
                              : getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found);
  if (rc != 0 || found == nullptr || found->pw_dir == nullptr) return false;
  home = found->pw_dir;
  return true;
}

enum class Expansion { kDone, kAsWritten, kUnset };

// One shell word as a redirection takes it: a leading tilde, variables and
// quote removal; never a pattern matched against the folder, never a
// command. Anything beyond that leaves the path as written.
Expansion ExpandWord(const std::string& path, std::string& out, std::string& unset) {
  size_t i = 0;
  // The user name runs to the first '/': "~op/x" looks up op and "~/x" the caller. An odd name or
  // an unknown user leaves i at 0, so the '~' is kept as written.
  if (!path.empty() && path[0] == '~') {
    size_t end = path.find('/');
    if (end == std::string::npos) end = path.size();
    const std::string user = path.substr(1, end - 1);
    bool plain = true;
    for (char c : user) plain = plain && (IsNameChar(c) || c == '.' || c == '-');
    std::string home;
    if (plain && HomeFolder(user, home)) {
      out = home;
      i = end;
    }
  }
  bool inDouble = false;
  while (i < path.size()) {
    const char c = path[i];
    // Outside quotes a backslash keeps the next character literally; a trailing one has nothing to
    // escape, so the whole path stays as written.
    if (!inDouble && c == '\\') {
      if (i + 1 >= path.size()) return Expansion::kAsWritten;
      out += path[i + 1];
      i += 2;
    } else if (inDouble && c == '\\') {
      const char next = i + 1 < path.size() ? path[i + 1] : '\0';
      if (next == '$' || next == '`' || next == '"' || next == '\\') {
        out += next;
        i += 2;
      } else {
        out += c;
        ++i;
      }
    } else if (!inDouble && c == '\'') {
      const size_t close = path.find('\'', i + 1);
      if (close == std::string::npos) return Expansion::kAsWritten;
      out.append(path, i + 1, close - i - 1);
      i = close + 1;
    } else if (c == '"') {
      inDouble = !inDouble;
      ++i;
    } else if (c == '`') {
      return Expansion::kAsWritten;
    } else if (c == '$') {
      const char next = i + 1 < path.size() ? path[i + 1] : '\0';
      std::string name;
      // Braces must hold exactly one valid name: "${1}" or "${a:-b}" leave the path as written.
      if (next == '{') {
        const size_t close = path.find('}', i + 2);
        if (close == std::string::npos) return Expansion::kAsWritten;
        name = path.substr(i + 2, close - i - 2);
        if (name.empty() || !IsNameStart(name[0])) return Expansion::kAsWritten;
        for (char n : name)
          if (!IsNameChar(n)) return Expansion::kAsWritten;
        i = close + 1;
      } else if (IsNameStart(next)) {
        size_t end = i + 1;
        while (end < path.size() && IsNameChar(path[end])) ++end;
        name = path.substr(i + 1, end - i - 1);
        i = end;
      } else if (next == '(') {
        return Expansion::kAsWritten;
      } else {
        out += c;
        ++i;
        continue;
      }
      // An unset variable stops the expansion so that the caller can name it; a set but empty one
      // adds nothing.
      const char* value = getenv(name.c_str());
      if (value == nullptr) {
        unset = name;
        return Expansion::kUnset;
      }
      out += value;
    } else if (!inDouble && strchr(kWordBreaks, c) != nullptr) {
      return Expansion::kAsWritten;  // several words, or not a plain word
    } else {
      out += c;
      ++i;
    }
  }
  return inDouble ? Expansion::kAsWritten : Expansion::kDone;
}

}  // namespace

// Both kAsWritten and kUnset fall back to path. A whole of exactly size characters already counts
// as cut, while one of size - 1 does not.
std::string ExpandPath(const std::string& path, bool* cut, std::string* unsetName, size_t size) {
  std::string expanded, unset;
  const Expansion e = ExpandWord(path, expanded, unset);
  if (unsetName) *unsetName = e == Expansion::kUnset ? unset : std::string();
  const std::string& whole = e == Expansion::kDone ? expanded : path;
  std::string result;
  CopyBounded(result, whole, size);
  if (cut) *cut = whole.size() >= size;
  return result;
}

// Only the unset name is needed; the expanded text is thrown away.
std::string UnsetVariableText(const std::string& path) {
  std::string unset;
  ExpandPath(path, nullptr, &unset);
  return unset.empty() ? std::string() : path + ": Variable " + unset + " is not set";
}

std::string EscapePath(const std::string& path) {
  bool cut = false;
  // A path that expands to itself, uncut, needs no escapes.
  if (ExpandPath(path, &cut) == path && !cut) return path;
  std::string word;
  for (size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    // The '\0' test matters because strchr matches the terminator; the leading '~' is escaped so
    // the tilde branch leaves it alone. "$HOME/log" becomes "\$HOME/log", which the
    // unquoted-backslash branch turns back into "$HOME/log".
    const bool special = c != '\0' && (strchr(kWordQuotes, c) || strchr(kWordBreaks, c));
    if (special || (i == 0 && c == '~')) word += '\\';
    word += c;
  }
  return word;
}

std::string StopFilePath(const std::string& stopSync, const std::string& deviceName) {
  std::string path;
  if (!stopSync.empty()) {
    CopyBounded(path, stopSync, kPathSize);
  } else {
    std::string name;
    // The name is cut before the fixed folder is prefixed, and the whole path is expanded below,
    // so a device name holding '$' or quotes is expanded too.
    CopyBounded(name, deviceName.empty() ? std::string(kDefaultDeviceName) : deviceName,
                kDeviceNameSize);
    path = "/tmp/.stop_" + name;
  }
  return ExpandPath(path);
}

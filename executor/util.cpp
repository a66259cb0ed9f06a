// Error text, bounded copies, path expansion and timestamps.
#include "util.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <vector>

#include "run_state.h"

size_t DecodeUtf8(const std::string& text, size_t pos, unsigned* codePoint) {
  const unsigned c = static_cast<unsigned char>(text[pos]);
  if (c < 0x80) {
    *codePoint = c;
    return 1;
  }
  size_t n = 0;
  unsigned cp = 0, min = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
    min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
    min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
    min = 0x10000;
  }
  // This rejects a truncated multi-byte character at the end of text.
  if (n == 0 || text.size() - pos < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    const unsigned b = static_cast<unsigned char>(text[pos + i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // min rejects overlong forms, and the other tests reject surrogates and code points past
  // 0x10FFFF.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  *codePoint = cp;
  return n;
}

bool IsValidUtf8(const std::string& text) {
  unsigned cp;
  for (size_t pos = 0; pos < text.size();) {
    size_t n = DecodeUtf8(text, pos, &cp);
    if (n == 0) return false;
    pos += n;
  }
  return true;
}

namespace {

// The longest length up to limit at which text may be cut: in a UTF-8 text
// a character boundary; in a single-byte code page anywhere.
size_t CutLength(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text.size();
  size_t n = limit;
  if (IsValidUtf8(text))
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

}  // namespace

void CopyBounded(std::string& dst, const std::string& src, size_t size) {
  if (size == 0) {
    dst.clear();
    return;
  }
  dst.assign(src, 0, CutLength(src, size - 1));
}

void SetErrorText(const std::string& text) {
  // Only the first message is kept in g_errorText, at most 511 bytes. Every message, the first
  // included, still goes to stderr as one line.
  if (g_errorText.empty()) CopyBounded(g_errorText, text, kErrorTextSize);
  // One line per message, whatever a path or text inside it holds.
  const std::string line = FieldText(text);
  fwrite(line.data(), 1, line.size(), stderr);
  fputc('\n', stderr);
  fflush(stderr);
}

void SetErrorTextFormat(const char* format, const std::string& a, const std::string& b) {
  // Formatted whole first, so that the cut can keep characters whole.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int n = snprintf(nullptr, 0, format, a.c_str(), b.c_str());
  if (n < 0) return;
  std::string message(static_cast<size_t>(n) + 1, '\0');
  snprintf(&message[0], message.size(), format, a.c_str(), b.c_str());
#pragma GCC diagnostic pop
  message.resize(static_cast<size_t>(n));
  std::string kept;
  // The cut happens before SetErrorText, so the stderr line is bounded as well.
  CopyBounded(kept, message, kErrorTextSize);
  SetErrorText(kept);
}

namespace {

bool IsNameStart(char c) { return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }

// The home folder of user (empty: the caller's own); false when unknown.
bool HomeFolder(const std::string& user, std::string& home) {
  // HOME is used only for the caller's own folder. When it is unset, the password entry of getuid
  // is read instead.
  if (user.empty()) {
    if (const char* env = getenv("HOME")) {
      home = env;
      return true;
    }
  }
  // An entry that does not fit this buffer makes the lookup fail, and the function returns false.
  std::vector<char> buffer(16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  const int rc = user.empty() ? getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found)
                              : getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found);
  if (rc != 0 || found == nullptr || found->pw_dir == nullptr) return false;
  home = found->pw_dir;
  return true;
}

// kDone means the expansion is used, kAsWritten means the path is used unchanged, and kUnset means
// a variable has no value.
enum class Expansion { kDone, kAsWritten, kUnset };

// One shell word as a redirection takes it: a leading tilde, variables and
// quote removal; never a pattern matched against the folder, never a
// command. Anything beyond that leaves the path as written.
Expansion ExpandWord(const std::string& path, std::string& out, std::string& unset) {
  size_t i = 0;
  // The user name runs up to the first '/' and may hold only letters, digits, '_', '.' and '-'.
  // "~" gives the caller's home and "~bob/x" gives bob's home plus "/x". When the lookup fails, i
  // stays 0 and the loop copies the tilde literally.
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
    // Outside quotes a backslash makes the next character literal. A backslash at the very end
    // leaves the path as written.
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
      // Text in single quotes is copied as it is, and an unclosed quote leaves the path as
      // written.
      const size_t close = path.find('\'', i + 1);
      if (close == std::string::npos) return Expansion::kAsWritten;
      out.append(path, i + 1, close - i - 1);
      i = close + 1;
    } else if (c == '"') {
      // Variables still expand inside double quotes.
      inDouble = !inDouble;
      ++i;
    } else if (c == '`') {
      return Expansion::kAsWritten;
    } else if (c == '$') {
      const char next = i + 1 < path.size() ? path[i + 1] : '\0';
      std::string name;
      // The braces must hold a plain name, so "${1}" and "${a-b}" leave the path as written.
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
        // A '$' that starts no name, as in "$/" or at the end, is kept literally.
        out += c;
        ++i;
        continue;
      }
      // A variable set to an empty value expands to nothing. Only an unset one stops the expansion
      // and reports its name.
      const char* value = getenv(name.c_str());
      if (value == nullptr) {
        unset = name;
        return Expansion::kUnset;
      }
      out += value;
    } else if (!inDouble && strchr(" \t\n|&;<>(){}", c) != nullptr) {
      return Expansion::kAsWritten;  // several words, or not a plain word
    } else {
      out += c;
      ++i;
    }
  }
  // An unclosed double quote leaves the path as written.
  return inDouble ? Expansion::kAsWritten : Expansion::kDone;
}

}  // namespace

// The result is the expansion or the path as written, cut to at most 511 bytes without splitting a
// UTF-8 character. *cut is set when the text reached 512 bytes or more. For example, with HOME
// unset, "$HOME/x" comes back as written and *unsetName is "HOME".
std::string ExpandPath(const std::string& path, bool* cut, std::string* unsetName) {
  std::string expanded, unset;
  const Expansion e = ExpandWord(path, expanded, unset);
  if (unsetName) *unsetName = e == Expansion::kUnset ? unset : std::string();
  const std::string& whole = e == Expansion::kDone ? expanded : path;
  std::string result;
  CopyBounded(result, whole, kPathSize);
  if (cut) *cut = whole.size() >= kPathSize;
  return result;
}

// For example, "$DATA/items" with DATA unset gives "$DATA/items: Variable DATA is not set". The
// result is empty when nothing is unset.
std::string UnsetVariableText(const std::string& path) {
  std::string unset;
  ExpandPath(path, nullptr, &unset);
  return unset.empty() ? std::string() : path + ": Variable " + unset + " is not set";
}

std::string MakeTimestamp(struct tm* tm) {
  time_t now = time(nullptr);
  struct tm local {};
  // localtime_r fills a local struct, and the year and month are shifted from their tm origins of
  // 1900 and 0.
  localtime_r(&now, &local);
  if (tm) *tm = local;
  char text[64];
  snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900,
           local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

// The loop repeats write until all of data is done, because a write may take only part of it.
// EINTR retries the write, and any other error returns false.
bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// text is taken by value, so the caller's string is left unchanged.
std::string FieldText(std::string text) {
  for (char& c : text)
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  return text;
}

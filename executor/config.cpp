// karvo.conf: every line kept with its byte offsets, lookups in one section,
// and the store of one key's value.
#include "config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "error_text.h"
#include "paths.h"
#include "replace_file.h"
#include "run_state.h"
#include "texts.h"

namespace {

// A line is kept whole up to this length; only the tail beyond it is dropped,
// so it can never turn into a line of its own.
constexpr size_t kMaxStoredLine = 65536;
// Longest old value looked at when storing; the real extent comes from the offsets.
constexpr size_t kStoreOldValueSize = 256;
// Integer values are read from at most 31 characters.
constexpr size_t kIntValueSize = 32;
// Larger files are refused rather than held in memory.
constexpr size_t kMaxConfigFile = 16 * 1024 * 1024;

// The loaded file: the five vectors are parallel, with one entry per line, and path, size and
// mtime identify the file as it was read so that a store can tell whether it has changed since.
struct ConfigFile {
  std::vector<std::string> lines;
  std::vector<off_t> lineStart;  // first byte of each line
  std::vector<off_t> lineEnd;    // its line feed, or its last byte at the end of the file
  std::vector<bool> hasNewline;
  std::vector<size_t> fullLength;  // length on disk without the line feed
  std::string path;
  bool haveStatus = false;
  off_t size = 0;
  struct timespec mtime {};
};

ConfigFile g_config;

void KeepStatus(const struct stat& st) {
  g_config.haveStatus = true;
  g_config.size = st.st_size;
  g_config.mtime = st.st_mtim;
}

// True only when a status was kept and the size and the mtime to the nanosecond all match.
bool SameStatus(const struct stat& st) {
  return g_config.haveStatus && st.st_size == g_config.size &&
         st.st_mtim.tv_sec == g_config.mtime.tv_sec &&
         st.st_mtim.tv_nsec == g_config.mtime.tv_nsec;
}

// Puts errno's message after the path; callers that close a file first save and restore errno, so
// the message is the one from the failing read.
int SystemError(const std::string& path) {
  SetErrorTextFormat("%s: %s", path, strerror(errno));
  return EXIT_CONFIG_OR_PORT;
}

int CannotStore(const std::string& section, const std::string& key) {
  SetErrorTextFormat("Cannot store [%s] \"%s\" config key.", section, key);
  return EXIT_CONFIG_OR_PORT;
}

// With "ab\n" at offset 0, lineEnd is 2 (the line feed); with "ab" at the end of the file, it is 1
// (the last byte). The moved-from line is cleared for reuse.
void AddLine(std::string& line, off_t start, size_t length, bool newline) {
  g_config.lines.push_back(std::move(line));
  g_config.lineStart.push_back(start);
  g_config.lineEnd.push_back(start + static_cast<off_t>(length) - (newline ? 0 : 1));
  g_config.hasNewline.push_back(newline);
  g_config.fullLength.push_back(length);
  line.clear();
}

// Reads to the end of the file, retrying on EINTR; past 16 MiB it fails with errno set to EFBIG.
bool ReadWholeFile(int fd, std::string& content) {
  char chunk[65536];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    if (content.size() + static_cast<size_t>(n) > kMaxConfigFile) {
      errno = EFBIG;
      return false;
    }
    content.append(chunk, static_cast<size_t>(n));
  }
}

}  // namespace

void ConfigFree() {
  g_config = ConfigFile();
}

int ConfigLoad(const std::string& path) {
  ConfigFree();
  std::string expanded = ExpandPath(path);
  int fd = open(expanded.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SystemError(path);
  struct stat st;
  std::string content;
  if (fstat(fd, &st) != 0 || !ReadWholeFile(fd, content)) {
    int saved = errno;
    close(fd);
    errno = saved;
    return SystemError(path);
  }
  close(fd);

  std::string line;
  off_t start = 0;
  size_t pos = 0;
  while (pos < content.size()) {
    size_t nl = content.find('\n', pos);
    bool newline = nl != std::string::npos;
    size_t length = (newline ? nl : content.size()) - pos;
    // Only the kept text is cut; the offsets and fullLength keep the true length, so a store still
    // replaces the value's whole extent on disk.
    line.assign(content, pos, length < kMaxStoredLine ? length : kMaxStoredLine);
    AddLine(line, start, length, newline);
    // A final line with no line feed ends the loop, and a file ending in a line feed adds no empty
    // line after it.
    pos += length + (newline ? 1 : 0);
    start = static_cast<off_t>(pos);
  }
  KeepStatus(st);
  // The path is kept as given, not expanded; ConfigStore expands it again.
  CopyBounded(g_config.path, path, kPathSize);
  return 0;
}

int ConfigGet(const std::string& section, const std::string& key, std::string& value,
              size_t size, int* line) {
  if (g_config.lines.empty()) return -1;
  value.clear();
  bool inSection = false;
  const size_t klen = key.size();
  for (size_t i = 0; i < g_config.lines.size(); ++i) {
    const std::string& l = g_config.lines[i];
    // A line such as "[name]" opens a section, and the text between the brackets must equal
    // section exactly; "[]" is too short to count as a header.
    if (l.size() >= 3 && l.front() == '[' && l.back() == ']') {
      inSection = l.compare(1, l.size() - 2, section) == 0;
      continue;
    }
    // A key line must be "key=" followed by the value, with nothing between the key and "="; lines
    // starting with ";" or "#" are skipped. The first match wins, even when the section appears
    // more than once.
    if (!inSection || l.size() <= klen || l[klen] != '=' || l[0] == ';' || l[0] == '#') continue;
    if (l.compare(0, klen, key) != 0) continue;
    CopyBounded(value, l.substr(klen + 1), size);
    if (line) *line = static_cast<int>(i);
    return static_cast<int>(value.size());
  }
  return 0;
}

int ConfigGetInt(const std::string& section, const std::string& key, int defaultValue) {
  std::string value;
  if (ConfigGet(section, key, value, kIntValueSize) <= 0) return defaultValue;
  // Base 0 accepts hex and octal values; text after the number is ignored, and a value with no
  // number in it gives 0, not the default.
  long v = strtol(value.c_str(), nullptr, 0);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

int ConfigStore(const std::string& section, const std::string& key, const std::string& value) {
  const std::string path = g_config.path;
  const std::string expanded = ExpandPath(path);
  struct stat st;
  if (stat(expanded.c_str(), &st) != 0) return SystemError(path);
  // A file whose size or mtime has changed since loading is reloaded, so the offsets match what is
  // on disk.
  if (!SameStatus(st)) {
    int rc = ConfigLoad(path);
    if (rc != 0) return rc;
  }

  std::string old;
  int line = -1;
  // Only an existing key line can be rewritten: an absent key leaves line at -1 and is refused,
  // while an empty value still reports its line.
  if (ConfigGet(section, key, old, kStoreOldValueSize, &line) < 0 || line < 0)
    return CannotStore(section, key);

  // The value's extent on disk: from after "key=" to the end of the line.
  const size_t i = static_cast<size_t>(line);
  // For "Port=ab" starting at offset 10 with key "Port", valueStart is 15 and valueEnd is 17.
  const off_t valueStart = g_config.lineStart[i] + static_cast<off_t>(key.size()) + 1;
  const off_t valueEnd = g_config.lineStart[i] + static_cast<off_t>(g_config.fullLength[i]);
  const bool sameLength = static_cast<off_t>(value.size()) == valueEnd - valueStart;

  int fd = open(expanded.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SystemError(path);
  std::string content;
  bool readOk = ReadWholeFile(fd, content);
  close(fd);
  // The bytes read must still match the loaded size and reach valueEnd; otherwise nothing is
  // written.
  if (!readOk || static_cast<off_t>(content.size()) != g_config.size ||
      static_cast<off_t>(content.size()) < valueEnd)
    return CannotStore(section, key);

  std::string updated;
  updated.reserve(content.size() + value.size());
  updated.append(content, 0, static_cast<size_t>(valueStart));
  updated += value;
  updated.append(content, static_cast<size_t>(valueEnd), std::string::npos);

  // Cleared before the rewrite, so after a failed replace the next store reloads the file.
  g_config.haveStatus = false;
  Replace done = ReplaceFile(expanded, updated, true);
  if (done == Replace::kNotOpened) return SystemError(path);
  if (done == Replace::kNotWritten)
    return sameLength ? CannotStore(section, key) : SystemError(path);
  // Reloads so that the lines, offsets and status describe the rewritten file.
  return ConfigLoad(path);
}

std::string DeviceSection() {
  return g_deviceName.empty() ? std::string(kDefaultDeviceName) : g_deviceName;
}

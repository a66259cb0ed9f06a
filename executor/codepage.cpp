// Substitution of byte sequences by single printer code-page bytes, from a
// table file named after the XML encoding and the code page.
#include "codepage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "config.h"
#include "dispatch.h"
#include "run_state.h"
#include "util.h"

namespace {

constexpr size_t kRecordSize = 4;
constexpr off_t kMaxTableSize = 1048575;
constexpr size_t kConvertedTextSize = 2048;
constexpr size_t kEscapedTextSize = 2048;

std::vector<unsigned char> g_codePageTable;

// The encoding comes from the command file: it must name a file in the
// current folder and nothing else.
bool IsSafeEncodingName(const std::string& name) {
  if (name.empty() || name[0] == '.') return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool TableUsable() {
  return g_codePageTable.size() >= kRecordSize && g_codePageTable.size() % kRecordSize == 0;
}

}  // namespace

int LoadCodePageTable(const std::string& encoding) {
  FreeCodePageTable();
  unsigned codePage = static_cast<unsigned>(
      ConfigGetInt(DeviceSection(), "CodePage", IsCountryBG() ? 1251 : 1250));
  std::string fileName = encoding + "." + std::to_string(codePage);

  int fd = -1;
  if (IsSafeEncodingName(encoding) && fileName.size() < kPathSize)
    fd = open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    char message[kErrorTextSize];
    snprintf(message, sizeof message,
             "Missing file \"%s\". Cannot convert XML encoded in \"%s\" to code page %u.",
             fileName.c_str(), encoding.c_str(), codePage);
    SetErrorText(message);
    return 0;
  }

  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 1 ||
      st.st_size > kMaxTableSize) {
    close(fd);
    return 1;
  }
  g_codePageTable.assign(static_cast<size_t>(st.st_size), 0);
  size_t got = 0;
  while (got < g_codePageTable.size()) {
    ssize_t n = read(fd, g_codePageTable.data() + got, g_codePageTable.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  g_codePageTable.resize(got);
  close(fd);
  return 1;
}

void FreeCodePageTable() {
  g_codePageTable.clear();
  g_codePageTable.shrink_to_fit();
}

std::string ToPrinterCodePage(const char* text) {
  if (!text) return std::string();
  if (!TableUsable() || *text == '\0') return text;

  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  const size_t length = strlen(text);
  const unsigned char* table = g_codePageTable.data();
  const size_t records = g_codePageTable.size() / kRecordSize;
  std::string out;
  bool replaced = false;
  size_t pos = 0;
  while (pos < length && out.size() < kConvertedTextSize - 1) {
    unsigned char c = p[pos];
    size_t step = 1;
    unsigned char target = c;
    if (c >= 0x80) {
      for (size_t r = 0; r < records; ++r) {
        const unsigned char* rec = table + r * kRecordSize;
        size_t n = 0;
        while (n < 3 && rec[n] != 0) ++n;
        if (n == 0 || pos + n > length || memcmp(rec, p + pos, n) != 0) continue;
        target = rec[3];
        step = n;
        replaced = true;
        break;
      }
    }
    out.push_back(static_cast<char>(target));
    pos += step;
  }
  return replaced ? out : std::string(text);
}

std::string EscapeXml(const std::string& text, size_t size) {
  std::string out;
  if (size == 0) return out;
  const size_t limit = size - 1;
  for (unsigned char c : text) {
    const char* entity = nullptr;
    switch (c) {
      case '"': entity = "&quot;"; break;
      case '&': entity = "&amp;"; break;
      case '\'': entity = "&apos;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      // Kept as references: a literal one would be normalised away by a reader.
      case '\t': entity = "&#9;"; break;
      case '\n': entity = "&#10;"; break;
      case '\r': entity = "&#13;"; break;
      default: break;
    }
    if (!entity && (c < 0x20 || c == 0x7F)) continue;  // other control bytes are dropped
    size_t n = entity ? strlen(entity) : 1;
    if (out.size() + n > limit) break;
    if (entity) out += entity;
    else out.push_back(static_cast<char>(c));
  }
  return out;
}

std::string EscapeXml(const std::string& text) { return EscapeXml(text, kEscapedTextSize); }

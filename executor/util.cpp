// Error text, bounded copies, path expansion and timestamps.
#include "util.h"

#include <sys/stat.h>
#include <unistd.h>
#include <wordexp.h>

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
  if (n == 0 || text.size() - pos < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    const unsigned b = static_cast<unsigned char>(text[pos + i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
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
  if (g_errorText.empty()) CopyBounded(g_errorText, text, kErrorTextSize);
  fwrite(text.data(), 1, text.size(), stderr);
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
  CopyBounded(kept, message, kErrorTextSize);
  SetErrorText(kept);
}

std::string ExpandPath(const std::string& path, bool* cut) {
  std::string result;
  wordexp_t words;
  int rc = wordexp(path.c_str(), &words, WRDE_NOCMD);
  const bool one = rc == 0 && words.we_wordc == 1;
  const size_t whole = one ? strlen(words.we_wordv[0]) : path.size();
  if (one) CopyBounded(result, words.we_wordv[0], kPathSize);
  else CopyBounded(result, path, kPathSize);
  if (cut) *cut = whole >= kPathSize;
  // Only a success or a lack of space leaves words to free.
  if (rc == 0 || rc == WRDE_NOSPACE) wordfree(&words);
  return result;
}

std::string MakeTimestamp(struct tm* tm) {
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  if (tm) *tm = local;
  char text[64];
  snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900,
           local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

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

std::string FieldText(std::string text) {
  for (char& c : text)
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  return text;
}

// Error text, bounded copies, path expansion and timestamps.
#include "util.h"

#include <unistd.h>
#include <wordexp.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "run_state.h"

void CopyBounded(std::string& dst, const std::string& src, size_t size) {
  if (size == 0) {
    dst.clear();
    return;
  }
  dst.assign(src, 0, size - 1);
}

void SetErrorText(const std::string& text) {
  if (g_errorText.empty()) CopyBounded(g_errorText, text, kErrorTextSize);
  fwrite(text.data(), 1, text.size(), stderr);
  fputc('\n', stderr);
  fflush(stderr);
}

void SetErrorTextFormat(const char* format, const std::string& a, const std::string& b) {
  char message[kErrorTextSize];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  snprintf(message, sizeof message, format, a.c_str(), b.c_str());
#pragma GCC diagnostic pop
  SetErrorText(message);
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


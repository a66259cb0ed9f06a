// Error text, bounded copies, path expansion and timestamps.
#include "util.h"

#include <sys/stat.h>
#include <unistd.h>
#include <wordexp.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <vector>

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

std::string ExpandPath(const std::string& path) {
  std::string result;
  wordexp_t words;
  int rc = wordexp(path.c_str(), &words, WRDE_NOCMD);
  if (rc == 0 && words.we_wordc == 1) CopyBounded(result, words.we_wordv[0], kPathSize);
  else CopyBounded(result, path, kPathSize);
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


FileReplacement::~FileReplacement() { Abort(); }

bool FileReplacement::Begin(const std::string& path, bool mustExist) {
  Abort();
  target_ = path;
  struct stat st;
  bool exists = false;
  if (char* real = realpath(path.c_str(), nullptr)) {
    target_ = real;
    free(real);
    exists = stat(target_.c_str(), &st) == 0;
  }
  if (!exists && (mustExist || errno != ENOENT)) return false;
  mode_t mode;
  if (exists) {
    mode = st.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  std::vector<char> name(target_.begin(), target_.end());
  for (char c : std::string(".XXXXXX")) name.push_back(c);
  name.push_back('\0');
  fd_ = mkstemp(name.data());
  if (fd_ < 0) return false;
  temp_ = name.data();
  // Keeping the owner only works for root or the owner itself; the mode always.
  if (exists && fchown(fd_, st.st_uid, st.st_gid) != 0) {
  }
  if (fchmod(fd_, mode) != 0) {
    int saved = errno;
    Abort();
    errno = saved;
    return false;
  }
  return true;
}

bool FileReplacement::Commit() {
  if (fd_ < 0) return false;
  bool ok = WriteAll(fd_, content_);
  if (ok) ok = fsync(fd_) == 0;
  int saved = errno;
  if (close(fd_) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  fd_ = -1;
  if (ok && rename(temp_.c_str(), target_.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (ok) temp_.clear();
  Abort();
  errno = saved;
  return ok;
}

void FileReplacement::Abort() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temp_.empty()) unlink(temp_.c_str());
  temp_.clear();
  content_.clear();
}

Replace ReplaceFile(const std::string& path, const std::string& content, bool mustExist) {
  FileReplacement file;
  if (!file.Begin(path, mustExist)) return Replace::kNotOpened;
  file.Append(content);
  return file.Commit() ? Replace::kDone : Replace::kNotWritten;
}

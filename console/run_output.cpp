// Running karvo without GTK: argument vector, child process, output and log parsing.
#include "run_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <glib.h>

#include "log_target.h"
#include "paths.h"

namespace {

// Value of the digits in text, in order, ignoring everything else; at most maxDigits kept.
std::string collect_digits(const std::string& text, size_t begin, size_t end, size_t maxDigits) {
  std::string digits;
  for (size_t i = begin; i < end && i < text.size(); ++i)
    if (text[i] >= '0' && text[i] <= '9' && digits.size() < maxDigits - 1) digits += text[i];
  return digits;
}

// Closes every descriptor from 3 up; called in a child between fork and exec.
void close_inherited() {
#ifdef SYS_close_range
  if (syscall(SYS_close_range, 3U, ~0U, 0U) == 0) return;
#endif
  long max = sysconf(_SC_OPEN_MAX);
  if (max < 0 || max > 65536) max = 65536;
  for (int fd = 3; fd < max; ++fd) close(fd);
}

std::vector<char*> c_argv(const char* program, const std::vector<std::string>& args) {
  std::vector<char*> v;
  v.push_back(const_cast<char*>(program));
  for (const std::string& a : args) v.push_back(const_cast<char*>(a.c_str()));
  v.push_back(nullptr);
  return v;
}

}  // namespace

Args parse_args(int argc, char** argv) {
  Args a;
  for (int i = 0; i < argc; ++i) {
    if (strcmp(argv[i], "-h") == 0 || strcmp(argv[i], "--help") == 0) a.help = true;
    if (strcmp(argv[i], "-v") == 0) a.verbose = true;
  }
  if (argc > 2 && (strcmp(argv[1], "-d") == 0 || strcmp(argv[1], "--device") == 0)) {
    a.device_given = true;
    a.device = argv[2];
  }
  return a;
}

bool OutputParser::feed(char c) {
  if (c == '\0') return false;
  if (c == '\n') {
    first_done = true;
  } else if (!first_done) {
    ++counter_lf;
    if (first_row.size() < kFirstRowSize - 1) first_row += c;
  }
  if (c == '\r') {
    region_open = true;
    region.assign(1, '\r');
    return true;
  }
  if (region_open) {
    if (c == '[') {
      region_open = false;
      return false;
    }
    if (region.size() < kRegionSize) region += c;
    if (c == '%') count_mode = 0;
    return false;
  }
  std::string digits = collect_digits(region, 0, region.size(), kNumberDigits);
  value = digits.empty() ? 0 : strtod(digits.c_str(), nullptr);
  return false;
}

unsigned resume_point(const std::string& first_row, bool* found) {
  size_t open = first_row.find('{');
  if (found) *found = open != std::string::npos;
  if (open == std::string::npos) return 0;
  size_t close = first_row.find('}', open + 1);
  if (close == std::string::npos) close = first_row.size();
  std::string digits = collect_digits(first_row, open + 1, close, kResumeDigits);
  if (digits.empty()) return 0;
  errno = 0;
  unsigned long long v = strtoull(digits.c_str(), nullptr, 10);
  if (errno == ERANGE || v > UINT_MAX) return UINT_MAX;
  return static_cast<unsigned>(v);
}

RunOutcome classify_exit(int wait_status, const std::string& first_row) {
  if (!WIFEXITED(wait_status)) return RunOutcome::ToError;
  switch (WEXITSTATUS(wait_status)) {
    case 0:
      return RunOutcome::Success;
    case 39:
      return first_row.find('{') != std::string::npos ? RunOutcome::OfferRetry
                                                       : RunOutcome::ToError;
    case 127:
      return RunOutcome::NotStarted;
    default:
      return RunOutcome::ToError;
  }
}

void LogSplitter::feed(char c) {
  if (c == '\0') return;
  if (c == '\t') {
    ++field_;
    if (field_ < 4) text_[field_].assign(1, '\t');
    return;
  }
  if (field_ >= 4) return;
  if ((field_ == 0 || field_ == 3) && (c == '\r' || c == '\n')) ended_[field_] = true;
  if (ended_[field_]) return;
  // Fields after the first carry their tab, which is not shown.
  size_t limit = kLogFieldSize - 1 + (field_ > 0 ? 1 : 0);
  if (text_[field_].size() < limit) text_[field_] += c;
}

std::vector<std::string> LogSplitter::fields(const std::string& incoming) const {
  std::vector<std::string> f(text_, text_ + 4);
  for (int i = 1; i < 4; ++i)
    if (!f[i].empty() && f[i][0] == '\t') f[i].erase(0, 1);
  if (!incoming.empty() && f[2].compare(0, incoming.size(), incoming) == 0)
    f[2].erase(0, incoming.size());
  return f;
}

std::vector<std::string> build_karvo_argv(bool retry, unsigned breakAtRow, const Conf& c,
                                          const std::string& xmlName, const std::string& outName) {
  std::vector<std::string> args;
  if (retry) {
    args.push_back("-c");
    args.push_back(std::to_string(breakAtRow));
  }
  args.push_back("-d");
  args.push_back(c.device_name);
  args.push_back("-l");
  // karvo expands -l once more: it must come back as the file the console reads.
  args.push_back(EscapePath(c.log_file));
  args.push_back("-f");
  args.push_back(c.incoming_folder + xmlName);
  args.push_back("-o");
  args.push_back(c.incoming_folder + outName);
  return args;
}

std::string command_text(const char* program, const std::vector<std::string>& args) {
  std::string text = program;
  for (const std::string& a : args) text += " " + a;
  if (text.size() > kCommandTextSize - 1) text.resize(kCommandTextSize - 1);
  return text;
}

pid_t spawn_with_pipe(const char* program, const std::vector<std::string>& args, int* fd) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return -1;
  std::vector<char*> argv = c_argv(program, args);
  pid_t pid = fork();
  if (pid < 0) {
    int err = errno;
    close(p[0]);
    close(p[1]);
    errno = err;
    return -1;
  }
  if (pid == 0) {
    if (dup2(p[1], STDOUT_FILENO) < 0 || dup2(p[1], STDERR_FILENO) < 0) _exit(127);
    close_inherited();
    execv(program, argv.data());
    int err = errno;
    const char* text = strerror(err);
    ssize_t ignored = write(STDOUT_FILENO, program, strlen(program));
    ignored = write(STDOUT_FILENO, ": ", 2);
    ignored = write(STDOUT_FILENO, text, strlen(text));
    ignored = write(STDOUT_FILENO, "\n", 1);
    (void)ignored;
    _exit(127);
  }
  close(p[1]);
  *fd = p[0];
  return pid;
}

int run_and_wait(const char* program, const std::vector<std::string>& args) {
  std::vector<char*> argv = c_argv(program, args);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
    }
    close_inherited();
    execv(program, argv.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

long long log_file_length(const std::string& path, int* stage) {
  // Never waits on a FIFO put there since the check before the poll, and a terminal taken
  // as the log never becomes the console's own.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *stage = 0;
    return -1;
  }
  // Only a file keeps lines to read back. A device (/dev/null) reads as empty, and so does a
  // folder or FIFO put in the log's place, which the check before the next poll reports.
  struct stat st;
  if (fstat(fd, &st) == 0 && !KeepsLogLines(LogTargetOf(st.st_mode))) {
    close(fd);
    return 0;
  }
  off_t end = lseek(fd, 0, SEEK_END);
  if (end < 0) {
    int err = errno;
    close(fd);
    *stage = 1;
    errno = err;
    return -1;
  }
  close(fd);
  return static_cast<long long>(end);
}

std::string code_page_to_utf8(const std::string& text, int codePage) {
  // As the result files take it: karvo writes a text of a UTF-8 command file as it stands.
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  const std::string from = "CP" + std::to_string(codePage);
  GIConv cd = g_iconv_open("UTF-8", from.c_str());
  if (cd == reinterpret_cast<GIConv>(-1)) {
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out(valid);
    g_free(valid);
    return out;
  }
  g_iconv_close(cd);
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    gsize read = 0, written = 0;
    gchar* part = g_convert(text.data() + pos, static_cast<gssize>(text.size() - pos), "UTF-8",
                            from.c_str(), &read, &written, nullptr);
    if (part) {
      out.append(part, written);
      g_free(part);
      break;
    }
    // read stops at the byte that does not convert: what stands before it converts alone.
    if (read > 0) {
      gchar* head = g_convert(text.data() + pos, static_cast<gssize>(read), "UTF-8", from.c_str(),
                              nullptr, &written, nullptr);
      if (head) out.append(head, written);
      g_free(head);
    }
    out += "\xEF\xBF\xBD";
    pos += read + 1;
  }
  return out;
}

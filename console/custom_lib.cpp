// Folders, permissions, file moves and the small file helpers of the console.
#include "custom_lib.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "log_target.h"
#include "messages.h"
#include "whole_file.h"

namespace {

constexpr size_t kCopyChunk = 65536;

// Copies everything from in to out; false with errno on a failure.
bool copy_fd(int in, int out) {
  std::vector<char> buf(kCopyChunk);
  for (;;) {
    ssize_t n = read(in, buf.data(), buf.size());
    // An interrupted read is retried; any other failure ends the copy with the errno left by read
    // or write_all.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (!write_all(out, buf.data(), static_cast<size_t>(n))) return false;
  }
}

// Candidates grow with the attempt: for "a.xml" and stamp S, 0 gives "a.xml", 1 "S_a.xml", 2
// "S_1_a.xml" and 3 "S_2_a.xml", each with suffix appended.
std::string candidate_name(const std::string& name, const std::string& stamp, unsigned attempt,
                           const char* suffix) {
  if (attempt == 0) return name + suffix;
  if (attempt == 1) return stamp + "_" + name + suffix;
  return stamp + "_" + std::to_string(attempt - 1) + "_" + name + suffix;
}

bool vanished(const std::string& path) {
  struct stat st;
  // Only ENOENT counts as gone. A path that lstat fails on for another reason, such as EACCES, is
  // not gone, and a dangling link still exists for lstat.
  return lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// Copies src across file systems under a hidden temporary name in the target folder,
// then gives it the first free candidate name; the source goes only once the copy stands.
MoveOutcome move_by_copy(const std::string& src, const std::string& name, const std::string& to,
                         const std::string& stamp, unsigned firstAttempt) {
  MoveOutcome out;
  int in = open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) {
    out.error = errno;
    if (errno == ENOENT) out.result = MoveResult::Vanished;
    return out;
  }
  struct stat st;
  if (fstat(in, &st) != 0) {
    out.error = errno;
    close(in);
    return out;
  }
  // The copy gets the source's mode and is placed under the first free candidate name.
  WholeFileOptions whole;
  whole.follow_links = false;
  whole.mode = st.st_mode & 0777;
  whole.exact_mode = true;
  std::string placed;
  // Names are tried from firstAttempt, so numbering goes on where the rename loop stopped: an
  // EXDEV at attempt 2 places the copy as "S_1_a.xml" or later.
  whole.place = [&](const std::string& temp, const std::string&) {
    for (unsigned attempt = firstAttempt; attempt < kMaxNameTries; ++attempt) {
      std::string target = candidate_name(name, stamp, attempt, "");
      if (rename_no_replace(temp, to + target) == 0) {
        placed = target;
        return 0;
      }
      if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
  };
  int written = write_whole_file(to + name, [in](int fd) { return copy_fd(in, fd); }, whole);
  int err = errno;
  close(in);
  if (written != 0) {
    out.error = err;
    return out;
  }
  if (unlink(src.c_str()) != 0 && errno != ENOENT) {
    // Both copies stand; the incoming one must not be run again, so report the failure.
    out.error = errno;
    // With the copy removed, the source stays the only copy, under its incoming name.
    unlink((to + placed).c_str());
    return out;
  }
  out.result = MoveResult::Moved;
  out.target = placed;
  return out;
}

}  // namespace

std::string format_text(size_t size, const char* format, ...) {
  std::vector<char> buf(size);
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf.data(), size, format, ap);
  va_end(ap);
  return std::string(buf.data());
}

std::string get_current_time_string() {
  time_t now = time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  char text[kTimeStringSize] = {0};
  strftime(text, sizeof text, "%Y%m%d-%H%M%S", &tm);
  debug_print("%s\n", text);
  return text;
}

std::string get_time_string() {
  time_t now = time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  char text[kTimeStringSize] = {0};
  strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  debug_print("%s\n", text);
  return text;
}

int check_file_access(const std::string& path, int mode) { return access(path.c_str(), mode); }

int do_mkdir(const std::string& path, mode_t mode) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    // Any stat failure other than a missing path, such as EACCES, fails with that errno.
    if (errno != ENOENT) return -1;
    if (mkdir(path.c_str(), mode) == 0) return 0;
    // Another process may create the path between stat and mkdir; EEXIST counts as success only
    // when what stands there now is a folder.
    if (errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    return -1;
  }
  if (S_ISDIR(st.st_mode)) return 0;
  errno = ENOTDIR;
  return -1;
}

int mkpath(const std::string& path, mode_t mode) {
  // Makes each prefix that ends before a slash: "a/b/c" makes "a", "a/b", then "a/b/c". The root
  // of an absolute path is skipped, and for "a/b/" the final call finds the folder already made.
  for (size_t pos = path.find('/'); pos != std::string::npos; pos = path.find('/', pos + 1)) {
    if (pos == 0) continue;
    if (do_mkdir(path.substr(0, pos), mode) != 0) return -1;
  }
  return do_mkdir(path, mode);
}

std::string dir_of(const std::string& path) {
  size_t slash = path.rfind('/');
  // Keeps the trailing slash: "/var/log/k.log" gives "/var/log/", and a bare "k.log" gives "",
  // which check_permissions skips.
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

int check_filename_for_xml_extension(const char* name, int mode) {
  // Hidden names and names of four bytes or fewer are refused. Only the last three bytes are then
  // compared, so both "a.xml" and "abxml" pass. Mode 1 is case-sensitive; any other mode ignores
  // case.
  if (name[0] == '.') return -1;
  size_t len = strlen(name);
  if (len <= 4) return -1;
  const char* tail = name + len - 3;
  int diff = mode == 1 ? strcmp(tail, "xml") : strcasecmp(tail, "xml");
  return diff == 0 ? 0 : -1;
}

std::string out_filename_for(const std::string& name) {
  // The last three characters are replaced, whatever they are: "job.xml" gives "job.out", and a
  // name shorter than three gives "out".
  std::string out = name.size() >= 3 ? name.substr(0, name.size() - 3) + "out" : "out";
  debug_print("Out filename is %s\n", out.c_str());
  return out;
}

bool is_regular_entry(const std::string& folder, const char* name, unsigned char type) {
  // d_type answers without a system call. Where it is DT_UNKNOWN, lstat decides, and lstat does
  // not follow links, so a link to a file is skipped either way.
  if (type == DT_REG) return true;
  if (type != DT_UNKNOWN) return false;
  struct stat st;
  return lstat((folder + name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int pick_command_file(const std::string& folder, std::string& chosen) {
  chosen.clear();
  DIR* dir = opendir(folder.c_str());
  if (!dir) return -1;
  while (struct dirent* e = readdir(dir)) {
    if (check_filename_for_xml_extension(e->d_name, 0) != 0) continue;
    if (!is_regular_entry(folder, e->d_name, e->d_type)) continue;
    // The bytewise smallest eligible name wins in one pass, without sorting; an empty chosen with
    // 0 returned means no command file.
    if (chosen.empty() || strcmp(e->d_name, chosen.c_str()) < 0) chosen = e->d_name;
  }
  closedir(dir);
  return 0;
}

int list_prepared_files(const std::string& folder, std::vector<std::string>& names) {
  names.clear();
  DIR* dir = opendir(folder.c_str());
  if (!dir) return -1;
  while (struct dirent* e = readdir(dir)) {
    // The cap counts eligible names in directory order, so with more files the ones kept need not
    // be the smallest.
    if (names.size() >= kMaxPreparedFiles) break;
    if (check_filename_for_xml_extension(e->d_name, 0) != 0) continue;
    if (!is_regular_entry(folder, e->d_name, e->d_type)) continue;
    names.emplace_back(e->d_name);
  }
  closedir(dir);
  // Uses bytewise strcmp order, the same order pick_command_file chooses by, not the locale's.
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return strcmp(a.c_str(), b.c_str()) < 0; });
  return 0;
}

int copy_file(const std::string& src, const std::string& dst) {
  int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return -1;
  // The old destination is removed first so that O_EXCL can create it fresh. With O_EXCL, a link
  // put in its place makes the open fail instead of writing through it.
  if (unlink(dst.c_str()) != 0 && errno != ENOENT) {
    int err = errno;
    close(in);
    errno = err;
    return -1;
  }
  int out = open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (out < 0) {
    int err = errno;
    close(in);
    errno = err;
    return -1;
  }
  bool ok = copy_fd(in, out);
  int err = errno;
  close(in);
  if (close(out) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    unlink(dst.c_str());
    errno = err;
    return -1;
  }
  return 0;
}

PermResult check_permissions(const Conf& c, std::string& message) {
  const int rwx = R_OK | W_OK | X_OK;
  // The checks run in a fixed order and only the first failure is reported: incoming, success and
  // error folders, the stop file's folder, the log folder, the log's kind, then the log file
  // itself.
  if (check_file_access(c.incoming_folder, rwx) != 0) {
    message = format_text(kMessageSize, STR_INCOMING_WRONG_PERMISSIONS, c.incoming_folder.c_str());
    return PermResult::Incoming;
  }
  if (check_file_access(c.ok_folder, rwx) != 0) {
    message = format_text(kMessageSize, STR_SUCCESS_WRONG_PERMISSIONS, c.ok_folder.c_str());
    return PermResult::Success;
  }
  if (check_file_access(c.error_folder, rwx) != 0) {
    message = format_text(kMessageSize, STR_ERROR_WRONG_PERMISSIONS, c.error_folder.c_str());
    return PermResult::Error;
  }
  if (c.stop_sync) {
    std::string dir = dir_of(*c.stop_sync);
    if (!dir.empty() && check_file_access(dir, rwx) != 0) {
      message = format_text(kMessageSize, STR_STOPSYNC_WRONG_PERMISSIONS, dir.c_str());
      return PermResult::StopSync;
    }
  }
  std::string logDir = dir_of(c.log_file);
  if (!logDir.empty() && check_file_access(logDir, rwx) != 0) {
    message = format_text(kMessageSize, STR_LOGDIR_WRONG_PERMISSIONS, logDir.c_str());
    return PermResult::LogDir;
  }
  // Told apart without opening it: a FIFO's open may wait for its other end.
  if (!ServesAsConsoleLog(LogTargetAt(c.log_file))) {
    message = format_text(kMessageSize, STR_LOGFILE_NOT_REGULAR, c.log_file.c_str());
    return PermResult::LogNotFile;
  }
  // A log file that is missing, or not both readable and writable, is opened for append, which
  // creates it when missing; existing content stays.
  if (check_file_access(c.log_file, R_OK | W_OK) != 0) {
    // A terminal taken as the log never becomes the console's own.
    int fd = open(c.log_file.c_str(),
                  O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
      int err = errno;
      message = format_text(kMessageSize, STR_CANNOT_CREATE_LOGFILE, c.log_file.c_str(), err,
                            strerror(err));
      return PermResult::LogFile;
    }
    close(fd);
  }
  return PermResult::Ok;
}

int rename_no_replace(const std::string& src, const std::string& dst) {
  // With RENAME_NOREPLACE the rename fails with EEXIST instead of overwriting. Only the errors
  // that mean the flag is unsupported lead to the fallback.
  if (renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
  // File systems without RENAME_NOREPLACE: a hard link is just as exclusive.
  if (link(src.c_str(), dst.c_str()) != 0) return -1;
  // Until this unlink, both names refer to the file. If it fails, the new name is removed again,
  // leaving the file only at src.
  if (unlink(src.c_str()) != 0) {
    int err = errno;
    unlink(dst.c_str());
    errno = err;
    return -1;
  }
  return 0;
}

MoveOutcome move_into_folder(const std::string& from, const std::string& name,
                             const std::string& to, const std::string& stamp,
                             const std::string& source) {
  MoveOutcome out;
  // source, when given, is the file's current name in from, while name still builds the targets;
  // the filing helpers pass the hidden filing name there.
  const std::string src = from + (source.empty() ? name : source);
  if (vanished(src)) {
    out.result = MoveResult::Vanished;
    out.error = ENOENT;
    return out;
  }
  for (unsigned attempt = 0; attempt < kMaxNameTries; ++attempt) {
    std::string target = candidate_name(name, stamp, attempt, "");
    if (rename_no_replace(src, to + target) == 0) {
      out.result = MoveResult::Moved;
      out.target = target;
      return out;
    }
    int err = errno;
    if (err == EEXIST) {
      debug_print("The file \"%s\" exist.\n", (to + target).c_str());
      continue;
    }
    // rename cannot cross file systems, so the copy carries on from this attempt number.
    if (err == EXDEV) return move_by_copy(src, name, to, stamp, attempt);
    out.error = err;
    // ENOENT means Vanished only when the source is gone; a missing target folder also gives
    // ENOENT and stays a plain error.
    if (err == ENOENT && vanished(src)) out.result = MoveResult::Vanished;
    return out;
  }
  out.error = EEXIST;
  return out;
}

MoveOutcome rename_to_bak(const std::string& from, const std::string& name,
                          const std::string& stamp, const std::string& source) {
  MoveOutcome out;
  const std::string src = from + (source.empty() ? name : source);
  // Starts at attempt 1, so a backup always carries the stamp: "S_a.xml.bak", then
  // "S_1_a.xml.bak", and it stays in folder from.
  for (unsigned attempt = 1; attempt < kMaxNameTries; ++attempt) {
    std::string target = candidate_name(name, stamp, attempt, ".bak");
    if (rename_no_replace(src, from + target) == 0) {
      out.result = MoveResult::Moved;
      out.target = target;
      return out;
    }
    int err = errno;
    if (err == EEXIST) continue;
    out.error = err;
    if (err == ENOENT && vanished(src)) out.result = MoveResult::Vanished;
    return out;
  }
  out.error = EEXIST;
  return out;
}

int write_stop_file(const std::string& path) {
  // O_NOFOLLOW refuses a link at path, and O_NONBLOCK keeps a FIFO there from blocking the open.
  // The type check then refuses anything but a regular file with EINVAL.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  // The file is truncated, then one newline is written, so it ends as exactly one byte whatever it
  // held before.
  bool ok = ftruncate(fd, 0) == 0 && write_all(fd, "\n", 1);
  int err = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    errno = err;
    return -1;
  }
  return 0;
}

// Fields end in NUL: folder names may hold any other byte.
int write_run_record(const std::string& path, const RunRecord& r) {
  // Field order: incoming folder, name, error folder, process id (empty when unknown) and device,
  // then optionally dev, inode, size, modification seconds and nanoseconds, and the digest. That
  // makes five, ten or eleven fields.
  std::string text = r.incoming + '\0' + r.name + '\0' + r.error_folder + '\0';
  text += (r.pid > 0 ? std::to_string(r.pid) : std::string()) + '\0' + r.device + '\0';
  // After the fields of earlier records, which are read as they were.
  if (r.file) {
    for (const std::string& n :
         {std::to_string(r.file->dev), std::to_string(r.file->ino), std::to_string(r.file->size),
          std::to_string(r.file->mtime_sec), std::to_string(r.file->mtime_nsec)})
      text += n + '\0';
    if (r.file->digest) text += std::to_string(*r.file->digest) + '\0';
  }
  // Bounded by kRunRecordSize, the same limit read_run_record enforces, so every record written
  // can be read back.
  if (text.size() > kRunRecordSize) {
    errno = ENAMETOOLONG;
    return -1;
  }
  WholeFileOptions whole;
  whole.follow_links = false;  // the record is ours: a link planted there is replaced
  return write_whole_file(path, text, whole);
}

namespace {

// Up to size bytes of the file; false when it cannot be opened.
bool read_bounded(const std::string& path, size_t size, std::string& text) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<char> buf(size);
  size_t used = 0;
  for (;;) {
    ssize_t n = read(fd, buf.data() + used, buf.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    used += static_cast<size_t>(n);
    // A full buffer stops the reading, so a longer file is cut at size bytes; end of file or a
    // read error also ends it, keeping what was read.
    if (used == buf.size()) break;
  }
  close(fd);
  text.assign(buf.data(), used);
  return true;
}

std::vector<std::string> nul_fields(const std::string& text) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\0') continue;
    fields.emplace_back(text, start, i - start);
    start = i + 1;
  }
  // Text after the last NUL becomes a final field: "a\0b" and "a\0b\0" both give {"a", "b"}, and
  // "a\0\0" gives {"a", ""}.
  if (start != text.size()) fields.emplace_back(text, start);
  return fields;
}

// Decimal digits alone, and no more than max.
bool parse_unsigned(const std::string& t, unsigned long long max, unsigned long long& v) {
  // Twenty digits is the width of the largest 64-bit value. strtoull's ERANGE catches the rest,
  // and max narrows further, e.g. 999999999 for nanoseconds.
  if (t.empty() || t.size() > 20 || t.find_first_not_of("0123456789") != std::string::npos)
    return false;
  errno = 0;
  v = strtoull(t.c_str(), nullptr, 10);
  return errno != ERANGE && v <= max;
}

// A time before 1970 is negative.
bool parse_signed(const std::string& t, long long& v) {
  size_t from = t.compare(0, 1, "-") == 0 ? 1 : 0;
  if (t.size() == from || t.size() > 20 ||
      t.find_first_not_of("0123456789", from) != std::string::npos)
    return false;
  errno = 0;
  v = strtoll(t.c_str(), nullptr, 10);
  return errno != ERANGE;
}

// The five numbers of the file, and its digest when withDigest.
bool parse_identity(const std::string* f, bool withDigest, FileIdentity& id) {
  // f points at five or six consecutive fields: dev, inode, size, modification seconds,
  // nanoseconds, then the digest.
  unsigned long long size = 0, nsec = 0, digest = 0;
  if (!parse_unsigned(f[0], UINT64_MAX, id.dev) || !parse_unsigned(f[1], UINT64_MAX, id.ino) ||
      !parse_unsigned(f[2], INT64_MAX, size) || !parse_signed(f[3], id.mtime_sec) ||
      !parse_unsigned(f[4], 999999999, nsec) ||
      (withDigest && !parse_unsigned(f[5], UINT64_MAX, digest)))
    return false;
  id.size = static_cast<long long>(size);
  id.mtime_nsec = static_cast<long>(nsec);
  if (withDigest) id.digest = digest;
  return true;
}

// The 64-bit FNV-1a offset basis and prime, shared by content_digest and filing_name.
constexpr uint64_t kFnvOffset = 14695981039346656037ULL;
constexpr uint64_t kFnvPrime = 1099511628211ULL;

// FNV-1a of what fd reads to its end; false on a read error or past kDigestLimit bytes.
bool content_digest(int fd, uint64_t& digest) {
  std::vector<char> buf(kCopyChunk);
  uint64_t h = kFnvOffset;
  for (long long total = 0;;) {
    ssize_t n = read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    total += n;
    // Grown past the limit since it was looked at.
    if (total > kDigestLimit) return false;
    for (ssize_t i = 0; i < n; ++i) {
      h ^= static_cast<unsigned char>(buf[i]);
      h *= kFnvPrime;
    }
  }
  digest = h;
  return true;
}

FileIdentity identity_of(const struct stat& st) {
  return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

bool is_karvo_path(const std::string& arg) {
  size_t slash = arg.rfind('/');
  // Only the last path component is compared, and exactly: "/usr/bin/karvo" and "karvo" match,
  // "karvo2" does not.
  return arg.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos, "karvo") == 0;
}

}  // namespace

bool read_run_record(const std::string& path, RunRecord& r) {
  std::string text;
  if (!read_bounded(path, kRunRecordSize + 1, text) || text.size() > kRunRecordSize) return false;
  // Every field, the last one included, ends in NUL, so a record cut short is refused.
  if (text.empty() || text.back() != '\0') return false;
  std::vector<std::string> fields = nul_fields(text);
  // Accepted counts: three to five fields without file identity, ten with it, eleven with its
  // digest.
  if (fields.size() < 3 || (fields.size() > 5 && fields.size() != 10 && fields.size() != 11))
    return false;
  // The name must be a bare file name inside the incoming folder.
  if (fields[1].empty() || fields[1].find('/') != std::string::npos) return false;
  pid_t pid = 0;
  const bool withDevice = fields.size() >= 5;
  // Beside a device, the process id is empty until karvo is started.
  const bool withPid = fields.size() == 4 || (withDevice && !fields[3].empty());
  if (withPid) {
    const std::string& p = fields[3];
    if (p.empty() || p.size() > 10 || p.find_first_not_of("0123456789") != std::string::npos)
      return false;
    long long v = std::stoll(p);
    if (v <= 0 || v > INT32_MAX) return false;
    pid = static_cast<pid_t>(v);
  }
  std::optional<FileIdentity> file;
  if (fields.size() >= 10) {
    file.emplace();
    if (!parse_identity(&fields[5], fields.size() == 11, *file)) return false;
  }
  r = RunRecord{fields[0], fields[1], fields[2], pid, withDevice ? fields[4] : "", file};
  return true;
}

bool file_identity(const std::string& path, FileIdentity& id) {
  struct stat st;
  // lstat describes a link itself rather than its target; only a failed lstat gives false.
  if (lstat(path.c_str(), &st) != 0) return false;
  id = identity_of(st);
  if (!S_ISREG(st.st_mode)) return true;
  // The numbers and the digest of the one file opened, whatever comes under the name meanwhile.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return true;
  uint64_t digest = 0;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    id = identity_of(st);
    if (st.st_size <= kDigestLimit && content_digest(fd, digest)) id.digest = digest;
  }
  close(fd);
  return true;
}

bool recorded_file_is_there(const RunRecord& r) {
  FileIdentity now;
  if (!file_identity(r.incoming + r.name, now)) return false;
  // Without a recorded identity, the name only has to exist; with one, the present file must
  // compare equal to it.
  return !r.file || *r.file == now;
}

bool recorded_karvo_runs(const RunRecord& r) {
  if (r.pid <= 0) return false;
  std::string cmdline;
  // A zombie, reaped or not, has no argument vector any more.
  if (!read_bounded("/proc/" + std::to_string(r.pid) + "/cmdline", kCmdlineSize, cmdline))
    return false;
  std::vector<std::string> argv = nul_fields(cmdline);
  // A script's interpreter stands before it.
  bool karvo = (!argv.empty() && is_karvo_path(argv[0])) || (argv.size() > 1 && is_karvo_path(argv[1]));
  if (!karvo) return false;
  const std::string file = r.incoming + r.name;
  // The exact pair "-f" and incoming folder plus name must appear, so a karvo working on another
  // file, or an unrelated process reusing the id, does not count.
  for (size_t i = 0; i + 1 < argv.size(); ++i)
    if (argv[i] == "-f" && argv[i + 1] == file) return true;
  return false;
}

namespace {

// The file under src alone, whatever comes under that name meanwhile.
int take_file(const std::string& src, const std::string& dst) {
  if (renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
  // A link and an unlink would remove a file put under src in between. The filing name is
  // the console's own: a plain rename, once nothing stands there.
  struct stat st;
  // Without the flag a plain rename would overwrite, so an existing dst is reported as EEXIST
  // first, which sends file_command_file to its stale-file handling.
  if (lstat(dst.c_str(), &st) == 0) {
    errno = EEXIST;
    return -1;
  }
  return rename(src.c_str(), dst.c_str());
}

}  // namespace

std::string filing_name(const std::string& name) {
  uint64_t h = kFnvOffset;
  for (unsigned char c : name) {
    h ^= c;
    h *= kFnvPrime;
  }
  char text[40];
  // The same name always gives the same hidden name, 16 hex digits of its FNV-1a hash, so
  // file_taken_file can recompute it from name. The leading dot keeps the command-file scans from
  // picking it.
  snprintf(text, sizeof text, ".pellin-filing-%016llx", static_cast<unsigned long long>(h));
  return text;
}

FilingOutcome file_command_file(const std::string& from, const std::string& name,
                                const std::string& to, const std::string& stamp,
                                const std::optional<FileIdentity>& ran, const FilingHook& at) {
  const std::string taken = filing_name(name);
  std::string stale;
  // The file is first taken to its hidden name, so neither pick_command_file nor
  // list_prepared_files sees it while it is filed.
  int r = take_file(from + name, from + taken);
  if (r != 0 && errno == EEXIST) {
    // An earlier filing left a file there and no record of it: it may have been printed, so
    // it never runs again, and it makes way. The file under the name is still to be decided.
    MoveOutcome bak = rename_to_bak(from, name, stamp, taken);
    if (bak.result == MoveResult::Moved) {
      stale = bak.target;
      // Retried once after the stale file is set aside; stale names its backup for the caller.
      r = take_file(from + name, from + taken);
    } else {
      // A stale file that could not be set aside is reported as EEXIST, not as the backup's own
      // error.
      errno = EEXIST;
    }
  }
  if (r != 0) {
    FilingOutcome out;
    out.error = errno;
    out.result = out.error == ENOENT && vanished(from + name) ? FileResult::Vanished
                                                              : FileResult::Untouched;
    out.name = name;
    out.stale = stale;
    return out;
  }
  if (at) at(FilingPoint::Taken);
  FilingOutcome out = file_taken_file(from, name, to, stamp, ran, at);
  out.stale = stale;
  return out;
}

FilingOutcome file_taken_file(const std::string& from, const std::string& name,
                              const std::string& to, const std::string& stamp,
                              const std::optional<FileIdentity>& ran, const FilingHook& at) {
  FilingOutcome out;
  const std::string taken = filing_name(name);
  FileIdentity now;
  // Works from the hidden name alone, so it can also finish a filing that stopped after the take.
  const bool there = file_identity(from + taken, now);
  if (at) at(FilingPoint::Known);
  if (!there) {
    out.result = FileResult::Vanished;
    out.error = ENOENT;
    return out;
  }
  // A file that differs from what was run is not filed but returned to its incoming name.
  if (ran && !(now == *ran)) {
    // A put-back by a link and an unlink that a kill cut short: the name is the file already.
    struct stat a, b;
    // The same inode under both names means the link half of a put-back already happened; dropping
    // the hidden name completes it.
    if (lstat((from + taken).c_str(), &a) == 0 && lstat((from + name).c_str(), &b) == 0 &&
        a.st_dev == b.st_dev && a.st_ino == b.st_ino && unlink((from + taken).c_str()) == 0) {
      out.result = FileResult::PutBack;
      out.name = name;
      return out;
    }
    // Put back through move_into_folder into from itself, so a new file under name pushes it to a
    // stamped name rather than being overwritten.
    MoveOutcome back = move_into_folder(from, name, from, stamp, taken);
    out.error = back.error;
    out.result = back.result == MoveResult::Moved ? FileResult::PutBack : FileResult::NotPutBack;
    out.name = back.result == MoveResult::Moved ? back.target : taken;
    return out;
  }
  // An unchanged or unrecorded file goes to folder to, under name or its first free stamped
  // variant.
  MoveOutcome moved = move_into_folder(from, name, to, stamp, taken);
  if (at) at(FilingPoint::Moved);
  out.error = moved.error;
  if (moved.result == MoveResult::Moved) {
    out.result = FileResult::Filed;
    out.name = moved.target;
  } else {
    out.result = moved.result == MoveResult::Vanished ? FileResult::Vanished : FileResult::NotFiled;
    // Not filed: out.name reports the hidden name the file was taken to.
    out.name = taken;
  }
  return out;
}

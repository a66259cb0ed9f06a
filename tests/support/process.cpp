/*
 * Runs a program as a child and gathers its exit status, standard output and error, times and
 * read-call count. The constructor makes the pipes, starts the child by posix_spawn or by fork and
 * exec, and opens a pidfd on it. Pump polls the pidfd and both pipes and appends what comes to
 * result_, and ReadLine and Finish each call it until their own deadline. Reap then kills the
 * child when asked, reads /proc before reaping it, and collects its rusage. The destructor calls
 * Reap(true), so a child not yet finished is killed.
 */
#include "process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

namespace test_support {
namespace {

// What one run may leave in each captured stream; the rest is cut.
constexpr size_t kMaxCapture = 16u << 20;

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The child started as Child's fork would start it; -1 when it cannot be.
pid_t Spawn(const std::string& program, const std::vector<char*>& argv, const RunOptions& options,
            int out, int err) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDWR, 0);
  if (options.capture) {
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
  } else {
    posix_spawn_file_actions_adddup2(&actions, 0, 1);
    posix_spawn_file_actions_adddup2(&actions, 0, 2);
  }
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  if (options.defaultSignals) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGXFSZ);
    posix_spawnattr_setsigdefault(&attr, &set);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  }
  pid_t pid = -1;
  // posix_spawn returns an error number rather than setting errno, and a failed addchdir_np also
  // shows up here, so any nonzero result counts as no child.
  if (posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return pid;
}

double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// The read-type system calls of process pid ("syscr" of /proc/pid/io);
// -1 when the kernel does not say.
long ReadCalls(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/io";
  FILE* f = fopen(path.c_str(), "r");
  if (f == nullptr) return -1;
  long calls = -1;
  char line[128];
  while (fgets(line, sizeof line, f) != nullptr)
    if (sscanf(line, "syscr: %ld", &calls) == 1) break;
  fclose(f);
  return calls;
}

void CloseFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

constexpr uid_t kNobody = 65534;

}  // namespace

// As root the tests act as nobody so that permission refusals are real; otherwise the caller
// already has no special rights.
uid_t OrdinaryUser() { return geteuid() == 0 ? kNobody : geteuid(); }
gid_t OrdinaryGroup() { return geteuid() == 0 ? static_cast<gid_t>(kNobody) : getegid(); }

bool BecomeOrdinaryUser() {
  if (geteuid() != 0) return true;
  // The groups are dropped and the group is set before the user, because once the user is nobody
  // neither call is allowed any more; the last check confirms that the change took.
  return setgroups(0, nullptr) == 0 && setgid(OrdinaryGroup()) == 0 && setuid(kNobody) == 0 &&
         geteuid() == kNobody;
}

void GiveToOrdinaryUser(const std::string& path) {
  if (geteuid() != 0) return;
  if (lchown(path.c_str(), OrdinaryUser(), OrdinaryGroup()) != 0) return;
  std::error_code ec;
  // symlink_status keeps a link to a folder from being walked; the iterator does not follow links
  // below either, and the first failing lchown stops the walk.
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(path, ec))) return;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path, ec))
    if (lchown(entry.path().c_str(), OrdinaryUser(), OrdinaryGroup()) != 0) return;
}

Child::Child(const std::string& program, const std::vector<std::string>& args,
             const RunOptions& options)
    : options_(options) {
  int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
  // Pipes exist only for captured runs; when either pipe fails, pid_ stays -1 and ok() is false.
  if (options.capture && (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)) {
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
      if (fd >= 0) close(fd);
    return;
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  start_ = Now();
  // ordinaryUser and maxFileBytes need code run between fork and exec, which posix_spawn cannot
  // do, so those runs always fork.
  if (options.spawn && !options.ordinaryUser && options.maxFileBytes == RLIM_INFINITY) {
    pid_ = Spawn(program, argv, options, outPipe[1], errPipe[1]);
  } else {
    pid_ = fork();
  }
  // Only the forked child gets here; posix_spawn never sets pid_ to 0 in the parent.
  if (pid_ == 0) {
    const int null = open("/dev/null", O_RDWR);
    if (null < 0) _exit(126);
    dup2(null, 0);
    // dup2 copies the O_CLOEXEC pipe ends without that flag, so 1 and 2 survive exec while the
    // original descriptors close.
    dup2(options.capture ? outPipe[1] : null, 1);
    dup2(options.capture ? errPipe[1] : null, 2);
    // An ignored SIGXFSZ stays ignored across exec, as WithFileSizeLimit sets it; SIG_DFL makes a
    // write past the limit kill the child instead of failing with EFBIG.
    if (options.defaultSignals) signal(SIGXFSZ, SIG_DFL);
    if (options.maxFileBytes != RLIM_INFINITY) {
      const struct rlimit rl = {options.maxFileBytes, options.maxFileBytes};
      if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(126);
    }
    if (options.ordinaryUser && !BecomeOrdinaryUser()) _exit(126);
    // The change of folder comes after the change of user, so the folder must be enterable by that
    // user.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    execv(program.c_str(), argv.data());
    // 127 means exec failed, while 126 means a setup step before it failed.
    _exit(127);
  }
  // The parent closes its write ends so that a read returns end-of-file once the child and
  // anything it started have closed theirs.
  if (options.capture) {
    close(outPipe[1]);
    close(errPipe[1]);
    out_ = outPipe[0];
    err_ = errPipe[0];
  }
  if (pid_ < 0) {
    CloseFd(&out_);
    CloseFd(&err_);
    return;
  }
  // Its end shows on a pidfd, so a run without pipes can have a time-out too.
  pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
}

Child::~Child() { Reap(true); }

bool Child::Pump(int ms) {
  struct pollfd fds[3];
  int* owners[3];
  std::string* sinks[3] = {nullptr, &result_.out, &result_.err};
  nfds_t n = 0;
  for (int* fd : {&pidfd_, &out_, &err_}) {
    if (*fd < 0) continue;
    fds[n] = {*fd, POLLIN, 0};
    owners[n++] = fd;
  }
  // Nothing is left to wait on once the pidfd and both pipes are closed.
  if (n == 0) return false;
  const int got = poll(fds, n, ms);
  if (got < 0 && errno != EINTR) return false;
  for (nfds_t i = 0; i < n && got > 0; ++i) {
    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    // The pipes can stay open after the child ends if a child of its own still holds them, so they
    // are still read until they close.
    if (owners[i] == &pidfd_) {  // it ended: only its streams are left
      CloseFd(&pidfd_);
      continue;
    }
    std::string* sink = owners[i] == &out_ ? sinks[1] : sinks[2];
    char buf[4096];
    const ssize_t r = read(*owners[i], buf, sizeof buf);
    if (r > 0) {
      // Once a stream holds kMaxCapture bytes, room is 0 and later reads are drained and dropped,
      // which keeps the child from blocking on a full pipe.
      const size_t room = kMaxCapture - sink->size();
      sink->append(buf, static_cast<size_t>(r) < room ? static_cast<size_t>(r) : room);
    } else if (r == 0 || errno != EINTR) {
      CloseFd(owners[i]);
    }
  }
  return true;
}

std::string Child::ReadLine(int ms) {
  const double until = Now() + ms / 1e3;
  for (;;) {
    const size_t nl = result_.out.find('\n', lineStart_);
    if (nl != std::string::npos) {
      std::string line = result_.out.substr(lineStart_, nl - lineStart_);
      lineStart_ = nl + 1;
      return line;
    }
    const int left = static_cast<int>((until - Now()) * 1e3);
    // With the stream closed, the time up or nothing left to poll, the partial tail is returned:
    // for "ab\ncd" and then EOF, the calls give "ab", then "cd", then "".
    if (out_ < 0 || left <= 0 || !Pump(left)) break;
  }
  std::string rest = result_.out.substr(lineStart_);
  lineStart_ = result_.out.size();
  return rest;
}

void Child::Signal(int sig) {
  if (pid_ > 0) kill(pid_, sig);
}

RunResult Child::Finish() {
  // The time-out counts from the start of Finish, not from the start of the child; with the
  // default of 60000 the child is killed a minute later.
  const double until = Now() + options_.timeoutMs / 1e3;
  bool late = false;
  for (;;) {
    const int left = static_cast<int>((until - Now()) * 1e3);
    if (left <= 0) {
      late = true;
      break;
    }
    // Pump is false once all descriptors are closed, which means the child has ended and its
    // streams are done.
    if (!Pump(left)) break;
  }
  Reap(late);
  return result_;
}

void Child::Reap(bool killIt) {
  CloseFd(&pidfd_);
  CloseFd(&out_);
  CloseFd(&err_);
  if (pid_ <= 0) return;
  if (killIt) kill(pid_, SIGKILL);
  // Ended but not reaped yet, its read count can still be read.
  siginfo_t info{};
  // WNOWAIT waits for the exit but leaves the child unreaped, so /proc/pid/io still exists for
  // ReadCalls.
  int w;
  while ((w = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT)) < 0 &&
         errno == EINTR) {
  }
  // The end time is taken when the exit is seen, so reading /proc is not counted in wall.
  const double end = Now();
  if (w == 0) result_.readCalls = ReadCalls(pid_);
  int st = 0;
  struct rusage ru {};
  pid_t got;
  while ((got = wait4(pid_, &st, 0, &ru)) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  if (got < 0) return;
  result_.wall = end - start_;
  result_.user = Seconds(ru.ru_utime);
  result_.sys = Seconds(ru.ru_stime);
  result_.minorFaults = ru.ru_minflt;
  // A killed child or one ended by a signal gets -1, even if it had already exited before the
  // kill.
  result_.status = !killIt && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace test_support

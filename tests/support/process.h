// Running a program as a child: its exit status, what it wrote and what it
// cost. The one way the tests and the benchmarks start karvo or fpemu.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

namespace test_support {

struct RunResult {
  int status = -1;   // exit status; -1 when it did not start, was killed or timed out
  std::string out;   // standard output (captured runs)
  std::string err;   // standard error (captured runs)
  double wall = 0;   // seconds from start to end
  double user = 0;   // its CPU seconds, with any children it waited for
  double sys = 0;
  long minorFaults = 0;  // pages it touched for the first time
  long readCalls = -1;   // read-type system calls it made; -1 when unknown
  double cpu() const { return user + sys; }
};

struct RunOptions {
  std::string cwd;        // the folder it runs in; empty: ours
  bool capture = true;    // false: all its standard streams on /dev/null
  int timeoutMs = 60000;  // killed when it has not ended this long after Finish() began
  bool ordinaryUser = false;  // run as OrdinaryUser() (nobody when we are root)
  bool defaultSignals = false;  // SIGXFSZ as the system has it, not as we do
  rlim_t maxFileBytes = RLIM_INFINITY;  // its file-size limit
  // Started by posix_spawn, so that its CPU is its own and not also the
  // copying of a large parent's memory between fork and exec (benchmarks;
  // a program or folder that is not there makes no child: status -1).
  // Not with ordinaryUser or maxFileBytes.
  bool spawn = false;
};

// The user whose permissions a test means: nobody (65534) when the tests run
// as root, who may write any file, else the user running them.
uid_t OrdinaryUser();
gid_t OrdinaryGroup();
// Makes the calling process that user; false when it cannot.
bool BecomeOrdinaryUser();
// Hands path and everything below it (links themselves) to that user.
void GiveToOrdinaryUser(const std::string& path);

// Runs fn in a forked child as that user; fn's result (its exit status),
// -1 when the child did not exit or could not become the user.
template <typename Fn>
int AsOrdinaryUser(Fn fn) {
  const pid_t pid = fork();
  if (pid == 0) _exit(BecomeOrdinaryUser() ? fn() : 125);
  int ws = 0;
  if (pid < 0 || waitpid(pid, &ws, 0) != pid) return -1;
  return WIFEXITED(ws) && WEXITSTATUS(ws) != 125 ? WEXITSTATUS(ws) : -1;
}

// A started program. Its standard input is /dev/null.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args,
        const RunOptions& options = RunOptions());
  ~Child();  // kills and reaps it when still running
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool ok() const { return pid_ > 0; }
  // The next line of its standard output, without the newline; what came
  // when it closed the stream or ms passed first.
  std::string ReadLine(int ms);
  void Signal(int sig);
  // Collects its output until it ends and reaps it.
  RunResult Finish();

 private:
  bool Pump(int ms);  // reads what comes within ms; false when nothing is left to wait for
  void Reap(bool kill);

  RunOptions options_;
  pid_t pid_ = -1;
  int pidfd_ = -1;
  int out_ = -1;
  int err_ = -1;
  size_t lineStart_ = 0;  // ReadLine's place in result_.out
  double start_ = 0;
  RunResult result_;
};

inline RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options = RunOptions()) {
  return Child(program, args, options).Finish();
}

// Runs fn in a forked child whose files cannot grow beyond maxFileBytes;
// returns fn's result (its exit status), -1 when the child did not exit.
template <typename Fn>
int WithFileSizeLimit(rlim_t maxFileBytes, Fn fn) {
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
    struct rlimit rl = {maxFileBytes, maxFileBytes};
    setrlimit(RLIMIT_FSIZE, &rl);
    _exit(fn());
  }
  int ws = 0;
  if (pid < 0 || waitpid(pid, &ws, 0) != pid) return -1;
  return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
}

}  // namespace test_support

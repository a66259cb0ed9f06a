// Helpers of the benchmarks: CPU clocks, a scratch folder and a child
// program run there with its CPU time taken from the kernel.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace bench {

inline double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// User plus system time of RUSAGE_SELF, RUSAGE_THREAD or RUSAGE_CHILDREN.
inline double CpuSeconds(int who) {
  rusage ru{};
  getrusage(who, &ru);
  return Seconds(ru.ru_utime) + Seconds(ru.ru_stime);
}

inline double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A folder under /tmp, removed with its files.
class ScratchDir {
 public:
  ScratchDir() {
    char tmpl[] = "/tmp/karvo_bench_XXXXXX";
    const char* made = mkdtemp(tmpl);
    if (made) dir_ = made;
  }
  ~ScratchDir() {
    if (dir_.empty()) return;
    for (const std::string& f : files_) unlink(PathOf(f).c_str());
    rmdir(dir_.c_str());
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  bool ok() const { return !dir_.empty(); }
  const std::string& Dir() const { return dir_; }
  std::string PathOf(const std::string& name) const { return dir_ + "/" + name; }

  // Also marks name for removal (karvo's own outputs are passed here too).
  bool Write(const std::string& name, const std::string& content) {
    Own(name);
    std::ofstream f(PathOf(name), std::ios::binary | std::ios::trunc);
    f << content;
    return static_cast<bool>(f.flush());
  }
  void Own(const std::string& name) {
    for (const std::string& f : files_)
      if (f == name) return;
    files_.push_back(name);
  }
  std::string Read(const std::string& name) const {
    std::ifstream f(PathOf(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }

 private:
  std::string dir_;
  std::vector<std::string> files_;
};

// One run of a child program.
struct ChildRun {
  int status = -1;   // exit status; -1 when it did not start or was killed
  double wall = 0;   // from fork to its end, seconds
  double cpu = 0;    // its user plus system time, seconds
  double user = 0;
  double sys = 0;
  long minorFaults = 0;  // pages it touched for the first time
};

// Runs program with args in folder cwd, standard streams on /dev/null; its
// CPU time is the growth of RUSAGE_CHILDREN across the wait.
inline ChildRun RunChild(const std::string& program, const std::vector<std::string>& args,
                         const std::string& cwd) {
  ChildRun r;
  rusage before{};
  getrusage(RUSAGE_CHILDREN, &before);
  const double start = WallSeconds();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    if (null < 0 || chdir(cwd.c_str()) != 0) _exit(126);
    for (int fd = 0; fd <= 2; ++fd) dup2(null, fd);
    if (null > 2) close(null);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  if (pid < 0) return r;
  int st = 0;
  while (waitpid(pid, &st, 0) < 0) {
    if (errno != EINTR) return r;
  }
  r.wall = WallSeconds() - start;
  rusage after{};
  getrusage(RUSAGE_CHILDREN, &after);
  r.user = Seconds(after.ru_utime) - Seconds(before.ru_utime);
  r.sys = Seconds(after.ru_stime) - Seconds(before.ru_stime);
  r.cpu = r.user + r.sys;
  r.minorFaults = after.ru_minflt - before.ru_minflt;
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// The sample karvo.conf of the source tree; empty when it cannot be read.
inline std::string SampleConf() {
  std::ifstream f(std::string(SOURCE_DIR) + "/examples/karvo.conf", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace bench

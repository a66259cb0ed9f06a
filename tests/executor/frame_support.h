// Temporary folders, whole-file reads and writes, and running a program with
// its output captured, for the executor's tests.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace frame_test {

class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/karvo_test.XXXXXX";
    path_ = mkdtemp(name);
  }
  ~TempDir() {
    std::string cmd = "chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
    if (system(cmd.c_str()) != 0) {
    }
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// Changes the current folder for the lifetime of the object.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir) {
    char buf[4096];
    old_ = getcwd(buf, sizeof buf) ? buf : "/";
    if (chdir(dir.c_str()) != 0) {
    }
  }
  ~ScopedCwd() {
    if (chdir(old_.c_str()) != 0) {
    }
  }

 private:
  std::string old_;
};

// Runs fn in a child process whose files cannot grow beyond maxFileBytes;
// returns fn's result (its exit status), -1 when the child did not exit.
template <typename Fn>
int WithFileSizeLimit(rlim_t maxFileBytes, Fn fn) {
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
    struct rlimit rl = {maxFileBytes, maxFileBytes};
    setrlimit(RLIMIT_FSIZE, &rl);
    _exit(fn());
  }
  int ws = 0;
  waitpid(pid, &ws, 0);
  return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
}

struct RunResult {
  int status = -1;  // exit status, -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Runs program with args in folder dir; standard output and error apart.
inline RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& dir) {
  char outName[] = "/tmp/karvo_out.XXXXXX", errName[] = "/tmp/karvo_err.XXXXXX";
  int o = mkstemp(outName), e = mkstemp(errName);
  std::string outPath = outName, errPath = errName;
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    dup2(o, 1);
    dup2(e, 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(o);
  close(e);
  RunResult r;
  int ws = 0;
  waitpid(pid, &ws, 0);
  if (WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
  r.out = ReadFile(outPath);
  r.err = ReadFile(errPath);
  unlink(outPath.c_str());
  unlink(errPath.c_str());
  return r;
}

}  // namespace frame_test

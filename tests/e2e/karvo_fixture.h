// End-to-end helpers: a temp folder with karvo.conf and a command file, the
// karvo program run there as a child, and what it left behind.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "fp_emulator.h"

namespace karvo_test {

struct RunResult {
  int status = -1;   // exit status; -1 when killed by a signal or not started
  std::string out;   // standard output
  std::string err;   // standard error
};

class KarvoDir {
 public:
  KarvoDir() {
    char tmpl[] = "/tmp/karvo_e2e_XXXXXX";
    const char* made = mkdtemp(tmpl);
    dir_ = made ? made : "/tmp";
  }
  ~KarvoDir() {
    if (dir_ != "/tmp" && std::getenv("KARVO_KEEP_TMP") == nullptr) {
      std::string cmd = "rm -rf '" + dir_ + "'";
      if (std::system(cmd.c_str()) != 0) {
      }
    }
  }
  KarvoDir(const KarvoDir&) = delete;
  KarvoDir& operator=(const KarvoDir&) = delete;

  const std::string& Dir() const { return dir_; }
  std::string PathOf(const std::string& name) const { return dir_ + "/" + name; }

  void WriteFile(const std::string& name, const std::string& content) const {
    std::ofstream f(PathOf(name), std::ios::binary | std::ios::trunc);
    f << content;
  }
  bool Exists(const std::string& name) const {
    struct stat st;
    return stat(PathOf(name).c_str(), &st) == 0;
  }
  // Whole file; empty when missing.
  std::string ReadFile(const std::string& name) const {
    std::ifstream f(PathOf(name), std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  std::vector<std::string> ReadLines(const std::string& name) const {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(name));
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
  }

  // karvo.conf with one device section: Port, the operation log "op.log" in
  // this folder, and any further "Key=Value\n" lines.
  void WriteConf(const std::string& port, const std::string& extraKeys = std::string(),
                 const std::string& device = "KalvexFP") const {
    WriteFile("karvo.conf", "[" + device + "]\nPort=" + port + "\nOpLogFile=" + PathOf("op.log") +
                                "\n" + extraKeys);
  }

  // Runs KARVO_BIN with args in this folder (its cwd).
  RunResult Run(const std::vector<std::string>& args, int timeoutMs = 60000) const {
    RunResult r;
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0) return r;
    if (pipe(errPipe) != 0) {
      close(outPipe[0]);
      close(outPipe[1]);
      return r;
    }
    pid_t pid = fork();
    if (pid == 0) {
      dup2(outPipe[1], 1);
      dup2(errPipe[1], 2);
      close(outPipe[0]);
      close(outPipe[1]);
      close(errPipe[0]);
      close(errPipe[1]);
      if (chdir(dir_.c_str()) != 0) _exit(126);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(KARVO_BIN));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(KARVO_BIN, argv.data());
      _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    if (pid < 0) {
      close(outPipe[0]);
      close(errPipe[0]);
      return r;
    }
    struct pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open = 2;
    int waited = 0;
    while (open > 0 && waited < timeoutMs) {
      int n = poll(fds, 2, 100);
      if (n < 0 && errno != EINTR) break;
      if (n == 0) {
        waited += 100;
        continue;
      }
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[4096];
        ssize_t got = read(fds[i].fd, buf, sizeof buf);
        if (got > 0) {
          sinks[i]->append(buf, static_cast<size_t>(got));
        } else if (got == 0 || errno != EINTR) {
          close(fds[i].fd);
          fds[i].fd = -1;
          --open;
        }
      }
    }
    if (open > 0) kill(pid, SIGKILL);
    for (auto& f : fds)
      if (f.fd >= 0) close(f.fd);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
  }

  // Writes cmd.xml and runs karvo -f cmd.xml -o cmd.out -l karvo.log, then
  // the extra arguments (e.g. {"-c", "2"}).
  RunResult RunCommand(const std::string& xml,
                       const std::vector<std::string>& extraArgs = {}) const {
    WriteFile("cmd.xml", xml);
    std::vector<std::string> args = {"-f", "cmd.xml", "-o", "cmd.out", "-l", "karvo.log"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    return Run(args);
  }

  // Result file and logs of RunCommand.
  std::string ResultFile() const { return ReadFile("cmd.out"); }
  std::vector<std::string> LogLines() const { return ReadLines("karvo.log"); }
  // Operation log lines without their timestamp and device fields.
  std::vector<std::string> OpLogMessages() const {
    std::vector<std::string> out;
    for (const std::string& line : ReadLines("op.log")) {
      size_t a = line.find('\t');
      size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
      out.push_back(b == std::string::npos ? line : line.substr(b + 1));
    }
    return out;
  }

 private:
  std::string dir_;
};

// A command file: the root element with the given attributes and children.
inline std::string CommandXml(const std::string& rootAttributes, const std::string& children = "",
                              const std::string& declaration = "<?xml version=\"1.0\"?>\n") {
  return declaration + "<KalvexPellin " + rootAttributes + ">\n" + children + "</KalvexPellin>\n";
}

// The field of a log line (0 timestamp, 1 result text, 2 file, 3 device).
inline std::string LogField(const std::string& line, int field) {
  size_t start = 0;
  for (int i = 0; i < field; ++i) {
    start = line.find('\t', start);
    if (start == std::string::npos) return std::string();
    ++start;
  }
  size_t end = line.find('\t', start);
  return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// A test with the emulated printer started and karvo.conf pointing at it.
class KarvoE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(emu.Start());
    dir.WriteConf(emu.Path());
  }
  void TearDown() override { emu.Stop(); }
  fpemu::Emulator emu;
  KarvoDir dir;
};

// One request frame as command byte and data (STX LEN SEQ CMD DATA CS CS LF).
struct Frame {
  char cmd;
  std::string data;
  bool operator==(const Frame& o) const { return cmd == o.cmd && data == o.data; }
};

inline std::vector<Frame> Frames(const std::vector<std::vector<uint8_t>>& requests) {
  std::vector<Frame> frames;
  for (const std::vector<uint8_t>& r : requests) {
    if (r.size() < 7) continue;
    frames.push_back({static_cast<char>(r[3]), std::string(r.begin() + 4, r.end() - 3)});
  }
  return frames;
}

// Command bytes only, e.g. " .7;/" for status, open, text, cash, close.
inline std::string Commands(const std::vector<std::vector<uint8_t>>& requests) {
  std::string cmds;
  for (const Frame& f : Frames(requests)) cmds += f.cmd;
  return cmds;
}

// The printer answers the nth request of command cmd with status (not executing it).
inline fpemu::Fault StatusFault(char cmd, int nth, uint8_t status) {
  fpemu::Fault f{fpemu::FaultKind::Status};
  f.command = static_cast<uint8_t>(cmd);
  f.nth = nth;
  f.status = status;
  return f;
}

// The printer executes the nth request of command cmd and answers status
// instead of its answer (0x10: done, but the paper ran out).
inline fpemu::Fault ExecutedStatusFault(char cmd, int nth, uint8_t status) {
  fpemu::Fault f = StatusFault(cmd, nth, status);
  f.kind = fpemu::FaultKind::ExecutedStatus;
  return f;
}

inline std::ostream& operator<<(std::ostream& os, const Frame& f) {
  return os << "'" << f.cmd << "' \"" << f.data << "\"";
}

}  // namespace karvo_test
